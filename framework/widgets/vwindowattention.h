// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class QWidget;
class VWaylandActivation;

// Asks the window system to show a top-level widget that a program in the background puts up. On X11
// it asks for activation (_NET_ACTIVE_WINDOW as an application, or the input focus itself where no
// window manager takes that request) and, whenever the shown window lacks the focus once the window
// manager has had time to give it, sets the urgency hint and _NET_WM_STATE_DEMANDS_ATTENTION, which
// it clears as the window gets the focus or is hidden. On Wayland it asks through xdg_activation_v1,
// with the session's XDG_ACTIVATION_TOKEN once and else with a token of its own, so that a
// compositor that keeps the window beneath others marks it urgent.
class VWindowAttention : public QObject
{
    Q_OBJECT

public:
    // Asks for window, a top-level widget that owns this object.
    explicit VWindowAttention(QWidget *window);
    ~VWindowAttention() override;

    // Asks now that the shown window be activated, and marks it as waiting while it lacks the focus.
    void request();

    // Whether the window carries the X11 marks of a window waiting for the user.
    bool isMarked() const { return marked; }

    // How long a window manager has to give the focus before the window is marked: one that grants
    // it does so as it maps the window, within a few frames, and a mark set sooner would flash in the
    // panel of every desktop that focuses the dialog at once.
    static constexpr int settleTimeMs = 500;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void settled();
    void askWayland();
    void updateMarks();
    void setMarked(bool on);

    QPointer<QWidget> window;
    QTimer settleTimer;
    std::unique_ptr<VWaylandActivation> wayland;
    // A request is out: the window asks as soon as it can be seen, and marks after the settling time.
    bool requested = false;
    bool settledSinceRequest = false;
    // The Wayland request waits for the window to be mapped, and asks once more with a token of its
    // own when the session's token brought no focus.
    bool waylandPending = false;
    bool usedSessionToken = false;
    bool marked = false;
};
