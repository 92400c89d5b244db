// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vinputguard.h"

#include "vkeystrokeshield.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

namespace {

// Modifiers and locks alone type and confirm nothing, and the Caps Lock warning follows them.
bool typesNothing(int key)
{
    return VKeystrokeShield::isModifier(key) || key == Qt::Key_CapsLock || key == Qt::Key_NumLock
        || key == Qt::Key_ScrollLock;
}

} // namespace

VInputGuard::VInputGuard(QWidget *window, const Delays &delays, QObject *parent)
    : QObject(parent)
    , window(window)
    , delays(delays)
{
    clock.start();
    // Ahead of the keystroke shield and of the accessibility bridge: a key that does not count reaches
    // neither the window nor a keystroke listener.
    VKeystrokeShield::keepInFront(this);
}

bool VInputGuard::mayConfirm() const
{
    return focused.isValid() && focused.elapsed() >= delays.enableMs;
}

bool VInputGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (!window)
        return false;
    switch (event->type()) {
    case QEvent::WindowActivate:
        if (watched == window)
            focusGained();
        return false;
    case QEvent::WindowDeactivate:
    case QEvent::Hide:
        if (watched == window)
            focusLost();
        return false;
    case QEvent::ShortcutOverride:
        // A key that will not count triggers no shortcut either (a button's mnemonic, say): the line
        // claims it, and then the key itself is refused.
        if (watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == window
            && wouldRefuse(*static_cast<QKeyEvent *>(event))) {
            event->accept();
            return true;
        }
        return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Each key the platform delivers comes to the window first, which hands it on.
        return event->spontaneous() && watched == window->windowHandle()
            && judge(*static_cast<QKeyEvent *>(event)) == Verdict::Refuse;
    default:
        return false;
    }
}

void VInputGuard::focusGained()
{
    // A burst that goes on across a change of focus is still the one burst, until its pause.
    focused.start();
    // A key counts only from its first press after the window got the keyboard.
    refusedDown.unite(pressedHere);
    pressedHere.clear();
}

void VInputGuard::focusLost()
{
    focused.invalidate();
}

VInputGuard::Verdict VInputGuard::judge(const QKeyEvent &key)
{
    if (typesNothing(key.key()))
        return Verdict::Admit;
    const quint32 id = keyId(key);
    const qint64 now = clock.elapsed();
    if (key.type() == QEvent::KeyRelease) {
        // A repeat's release, where the platform sends one, leaves the key down.
        if (key.isAutoRepeat())
            return pressedHere.contains(id) ? Verdict::Admit : Verdict::Refuse;
        if (pressedHere.remove(id))
            return Verdict::Admit;
        refusedDown.remove(id);
        refusedRelease = {id, key.timestamp()};
        if (discarding && continuesBurst(now))
            lastKeyAt = now;
        return Verdict::Refuse;
    }

    if (!wouldRefuse(key)) {
        discarding = false;
        pressedHere.insert(id);
        return Verdict::Admit;
    }
    refusedDown.insert(id);
    if (!focused.isValid())
        return Verdict::Refuse;
    const bool newBurst = !(discarding && continuesBurst(now));
    discarding = true;
    lastKeyAt = now;
    if (newBurst)
        Q_EMIT earlyTypingIgnored();
    return Verdict::Refuse;
}

bool VInputGuard::wouldRefuse(const QKeyEvent &key) const
{
    if (typesNothing(key.key()))
        return false;
    if (!focused.isValid())
        return true;
    const quint32 id = keyId(key);
    if (pressedHere.contains(id))
        return false;
    // Where the server repeats a key as a release and a press, both have the same time; Qt cannot tell
    // them from real ones when the press has not arrived yet as it reads the release.
    const bool repeatOfRefused = refusedRelease.id == id && key.timestamp() - refusedRelease.timestamp <= 1;
    return key.isAutoRepeat() || repeatOfRefused || refusedDown.contains(id)
        || focused.elapsed() < delays.settleMs || (discarding && continuesBurst(clock.elapsed()));
}

bool VInputGuard::continuesBurst(qint64 now) const
{
    return now - lastKeyAt < delays.pauseMs;
}

quint32 VInputGuard::keyId(const QKeyEvent &key)
{
    // The physical key where the platform tells it; a key without one by its code, apart from those.
    return key.nativeScanCode() ? key.nativeScanCode() : (quint32(key.key()) | 0x80000000u);
}
