// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vkeystrokeshield.h"

#include "vqtprivatekeyhook.h"

#include <secretbytes.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStringView>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

// Longer than the bridge waits for the registry (100 ms) before it delivers a key anyway: a key that
// has not come back by then was taken by a listener, a screen reader's own command.
constexpr int heldKeyTimeoutMs = 300;

// Every filter kept in front, moved back there just before the platform's next key is delivered: a
// listener that registered earlier in the same round of the event loop has put the bridge's filter
// ahead by then.
class KeyArrivalHandler : public VQtPrivateKeyHook
{
public:
    static void add(QObject *filter)
    {
        static KeyArrivalHandler handler;
        handler.install();
        // Each dialog brings filters, and many go without a key typed: the list holds the living.
        handler.filters.removeAll(nullptr);
        handler.filters.append(filter);
    }

    void keyArriving() override
    {
        for (const QPointer<QObject> &filter : std::as_const(filters)) {
            if (filter)
                QCoreApplication::instance()->installEventFilter(filter);
        }
    }

private:
    QList<QPointer<QObject>> filters;
};

bool isKeyEvent(const QEvent *event)
{
    return event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
}

bool typesText(const QString &text)
{
    // Per code point: a character beyond the first plane is one, not two halves of a surrogate pair.
    const QList<uint> codePoints = QStringView(text).toUcs4();
    return std::any_of(codePoints.cbegin(), codePoints.cend(),
                       [](uint c) { return QChar::category(char32_t(c)) != QChar::Other_Control; });
}

bool editsOrMoves(int key)
{
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Clear:
    // Compose.
    case Qt::Key_Multi_key:
        return true;
    default:
        // Modifiers alone tell where capitals and symbols are.
        return VKeystrokeShield::isModifier(key)
            || (key >= Qt::Key_Dead_Grave && key <= Qt::Key_Dead_Longsolidusoverlay);
    }
}

} // namespace

// A key passed on to the bridge, as the bridge will deliver it: its copy keeps all but the timestamp.
struct VKeystrokeShield::HeldKey
{
    HeldKey(QObject *receiver, const QKeyEvent &key)
        : receiver(receiver)
        , type(key.type())
        , key(key.key())
        , modifiers(key.modifiers())
        , scanCode(key.nativeScanCode())
        , autoRepeat(key.isAutoRepeat())
    { }

    bool matches(const QObject *to, const QEvent *event) const
    {
        const auto *other = static_cast<const QKeyEvent *>(event);
        return to == receiver && other->type() == type && other->key() == key
            && other->modifiers() == modifiers && other->nativeScanCode() == scanCode
            && other->isAutoRepeat() == autoRepeat;
    }

    QPointer<QObject> receiver;
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers modifiers;
    quint32 scanCode;
    bool autoRepeat;
};

VKeystrokeShield::VKeystrokeShield(QLineEdit *line, QObject *parent)
    : QObject(parent)
    , line(line)
{
    keepInFront(this);
}

VKeystrokeShield::~VKeystrokeShield()
{
    delete held;
    for (auto &[receiver, event] : waiting)
        discard(event);
}

void VKeystrokeShield::keepInFront(QObject *filter)
{
    QCoreApplication::instance()->installEventFilter(filter);
    KeyArrivalHandler::add(filter);
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance()) {
        const auto toFront = [filter] { QCoreApplication::instance()->installEventFilter(filter); };
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, filter, toFront);
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, filter, toFront);
    }
}

void VKeystrokeShield::moveToFront()
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool VKeystrokeShield::isModifier(int key)
{
    // Caps Lock and Insert are no modifiers here: screen readers take them for their own.
    static constexpr int modifiers[]
        = {Qt::Key_Shift,   Qt::Key_Control, Qt::Key_Meta,    Qt::Key_Alt,    Qt::Key_AltGr,
           Qt::Key_Super_L, Qt::Key_Super_R, Qt::Key_Hyper_L, Qt::Key_Hyper_R};
    return std::find(std::begin(modifiers), std::end(modifiers), key) != std::end(modifiers);
}

bool VKeystrokeShield::lineUses(const QKeyEvent &key)
{
    // Ctrl with a letter selects, deletes to the end of the line, pastes and the like.
    const bool lineCommand
        = key.modifiers().testFlag(Qt::ControlModifier) && key.key() >= Qt::Key_A && key.key() <= Qt::Key_Z;
    return lineCommand || editsOrMoves(key.key()) || typesText(key.text());
}

bool VKeystrokeShield::eventFilter(QObject *watched, QEvent *event)
{
    if (delivering || !isKeyEvent(event))
        return false;
    // Installed on the receivers too: a key passed on that arrives there was not held back.
    if (held && event->spontaneous() && held->matches(watched, event)) {
        releaseHeldKey();
        return false;
    }
    if (isHeldKey(watched, event)) {
        deliver(watched, event);
        releaseHeldKey();
        return true;
    }
    if (!event->spontaneous() || !goesToHiddenLine(watched))
        return false;
    if (held) {
        waiting.append({watched, static_cast<QKeyEvent *>(event)->clone()});
        return true;
    }
    if (takesKey(*static_cast<QKeyEvent *>(event))) {
        deliver(watched, event);
        return true;
    }
    passToBridge(watched, event);
    return false;
}

// A key the line uses, and the release of every key whose press it took: a key's keymap may change
// while it is down (as when a tool binds a character to a spare key for one press), and a release
// alone still tells that a key was typed.
bool VKeystrokeShield::takesKey(const QKeyEvent &key)
{
    const quint32 id = key.nativeScanCode() ? key.nativeScanCode() : (quint32(key.key()) | 0x80000000u);
    if (key.type() == QEvent::KeyRelease && !key.isAutoRepeat() && takenDown.remove(id))
        return true;
    if (!lineUses(key))
        return false;
    if (key.type() == QEvent::KeyPress)
        takenDown.insert(id);
    return true;
}

void VKeystrokeShield::deliver(QObject *receiver, QEvent *event)
{
    delivering = true;
    QCoreApplication::sendEvent(receiver, event);
    delivering = false;
}

// Notes the key as held until it arrives at its receiver, straight on or back from the bridge.
void VKeystrokeShield::passToBridge(QObject *receiver, QEvent *event)
{
    receiver->removeEventFilter(this);
    receiver->installEventFilter(this);
    held = new HeldKey(receiver, *static_cast<QKeyEvent *>(event));
    QTimer::singleShot(heldKeyTimeoutMs, this, [this, serial = ++heldSerial] {
        if (held && serial == heldSerial)
            releaseHeldKey();
    });
}

bool VKeystrokeShield::isHeldKey(QObject *receiver, const QEvent *event) const
{
    return held && !event->spontaneous() && held->matches(receiver, event);
}

// The keys that waited go to the line in the order typed; none of them is held back again.
void VKeystrokeShield::releaseHeldKey()
{
    delete std::exchange(held, nullptr);
    while (!waiting.isEmpty()) {
        auto [receiver, event] = waiting.takeFirst();
        if (receiver)
            deliver(receiver, event);
        discard(event);
    }
}

// A copy of a key that typed a character of the password leaves nothing of it behind.
void VKeystrokeShield::discard(QEvent *event)
{
    QString text = static_cast<QKeyEvent *>(event)->text();
    delete event;
    SecretBytes::wipeStorage(text);
}

// Keys go to the window, which hands them to the widget with the focus, or to that widget.
bool VKeystrokeShield::goesToHiddenLine(QObject *receiver) const
{
    return line && line->hasFocus() && line->echoMode() != QLineEdit::Normal
        && (receiver == line || receiver == line->window()->windowHandle());
}
