// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnawidgets_export.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

// Whether Caps Lock is on, from the keyboard state the windowing system reports, never from the
// text that is typed. On X11 the state is read from the XKB extension as soon as the watcher exists
// and followed through XKB's state notifications; elsewhere (Wayland) it is known from the first key
// event that reaches the application, through the modifier state the key event carries.
class BRISNA_WIDGETS_EXPORT VCapsLockWatcher : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Starts watching the keyboard of the running QGuiApplication; without one it learns nothing.
    explicit VCapsLockWatcher(QObject *parent = nullptr);
    ~VCapsLockWatcher() override;

    // Whether Caps Lock is on; false while that is not known yet.
    bool isOn() const { return on; }
    // Whether the state has been learnt, from the display server or from a key.
    bool isKnown() const { return known; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    // Emitted when Caps Lock goes on or off.
    void changed(bool on);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool watchX11();
    void update(bool capsLockOn);

    bool on = false;
    bool known = false;
    // XKB's first event code on the X connection, 0 when the state comes from key events.
    quint8 xkbFirstEvent = 0;
    // The state when the Caps Lock key went down: it toggles once the key is released.
    bool onWhenCapsLockPressed = false;
};
