// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vkeystrokeshield.h"

#include "vqtprivatekeyhook.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWindow>

#include <algorithm>

namespace {

// Every shield, moved back in front just before the platform's next key is delivered: a listener that
// registered earlier in the same round of the event loop has put the bridge's filter ahead by then.
class KeyArrivalHandler : public VQtPrivateKeyHook
{
public:
    static void add(VKeystrokeShield *shield)
    {
        static KeyArrivalHandler handler;
        handler.install();
        // Each dialog brings a shield, and many go without a key typed: the list holds the living.
        handler.shields.removeAll(nullptr);
        handler.shields.append(shield);
    }

    void keyArriving() override
    {
        for (const QPointer<VKeystrokeShield> &shield : std::as_const(shields)) {
            if (shield)
                shield->moveToFront();
        }
    }

private:
    QList<QPointer<VKeystrokeShield>> shields;
};

// Keys that type something; Tab, Return, Backspace and the like have only control characters.
bool carriesText(QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const QString text = static_cast<QKeyEvent *>(event)->text();
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isPrint(); });
}

} // namespace

VKeystrokeShield::VKeystrokeShield(QLineEdit *line, QObject *parent)
    : QObject(parent)
    , line(line)
{
    moveToFront();
    KeyArrivalHandler::add(this);
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &VKeystrokeShield::moveToFront);
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &VKeystrokeShield::moveToFront);
    }
}

bool VKeystrokeShield::eventFilter(QObject *watched, QEvent *event)
{
    if (delivering)
        return false;
    const bool shield = event->spontaneous() && carriesText(event) && goesToHiddenLine(watched);
    if (shield) {
        delivering = true;
        QCoreApplication::sendEvent(watched, event);
        delivering = false;
    }
    return shield;
}

void VKeystrokeShield::moveToFront()
{
    QCoreApplication::instance()->installEventFilter(this);
}

// Keys go to the window, which hands them to the widget with the focus, or to that widget.
bool VKeystrokeShield::goesToHiddenLine(QObject *receiver) const
{
    return line && line->hasFocus() && line->echoMode() != QLineEdit::Normal
        && (receiver == line || receiver == line->window()->windowHandle());
}
