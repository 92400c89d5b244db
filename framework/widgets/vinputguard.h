// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnawidgets_export.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSet>

class QKeyEvent;
class QWidget;

// Keeps input that began elsewhere out of a window that pops up on its own, such as a password
// dialog: keys that were down when the window got the keyboard, and their repeats; a burst of typing
// that was going on as it came, up to the first pause; and a confirmation before the user can have
// seen what they confirm. Watches the keys the platform delivers to the window, ahead of every other
// filter of the application.
class BRISNA_WIDGETS_EXPORT VInputGuard : public QObject
{
    Q_OBJECT

public:
    // How long the guard waits, in milliseconds.
    struct Delays
    {
        // Keys that come this soon after the window got the keyboard were meant for another window.
        int settleMs;
        // A gap between keys this long ends a burst of typing.
        int pauseMs;
        // Confirming waits this long after the window got the keyboard.
        int enableMs;
    };

    // The delays of the programs, chosen from how people react and type; nothing changes them.
    //  - settleMs: someone who sees a window appear while typing needs a simple reaction time (about
    //    250 ms) to notice it and as long again to stop fingers already moving; a key within half a
    //    second of the window's focus was planned before it was there.
    //  - pauseMs: a person's gaps between keys stay well under a second while they type on (a slow
    //    typist's too); someone who stops, reads the dialog and starts afresh pauses longer. Held
    //    keys repeat every 25 to 40 ms after a first delay of 500 to 660 ms: no pause either.
    //  - enableMs: as browsers' security prompts (Firefox's security.dialog_enable_delay, 1000 ms):
    //    a press meant for what was there a moment ago cannot confirm what came since.
    static constexpr Delays humanDelays {500, 1000, 1000};

    // Guards window, whose keys go through this guard once it has a native window; goes with parent.
    VInputGuard(QWidget *window, const Delays &delays, QObject *parent);

    // True once the window has had the keyboard for the enable delay without losing it since.
    bool mayConfirm() const;

Q_SIGNALS:
    // A burst of typing that began before the window had the keyboard is being discarded: emitted
    // once per burst, at its first key.
    void earlyTypingIgnored();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Verdict { Admit, Refuse };
    void focusGained();
    void focusLost();
    Verdict judge(const QKeyEvent &key);
    bool wouldRefuse(const QKeyEvent &key) const;
    bool continuesBurst(qint64 now) const;
    static quint32 keyId(const QKeyEvent &key);

    QPointer<QWidget> window;
    Delays delays;
    // Runs while the window has the keyboard, from the moment it got it.
    QElapsedTimer focused;
    // Runs from the start, for the gaps between keys.
    QElapsedTimer clock;
    // Keys whose press counted, until their release.
    QSet<quint32> pressedHere;
    // Keys down that did not count (pressed elsewhere or discarded), until their release.
    QSet<quint32> refusedDown;
    bool discarding = false;
    qint64 lastKeyAt = 0;
    // The last release of a key that did not count, and its time as the platform gave it.
    struct
    {
        quint32 id = 0;
        quint64 timestamp = 0;
    } refusedRelease;
};
