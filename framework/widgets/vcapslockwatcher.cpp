// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vcapslockwatcher.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>
// xkb.h names a member "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

namespace {

// The Lock modifier's bit, the same in X's core state and in the masks of an xkbcommon keymap
// (whose eight real modifiers come first, in X's order), which Wayland key events carry.
constexpr quint32 lockModifier = XCB_MOD_MASK_LOCK;

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};

} // namespace

VCapsLockWatcher::VCapsLockWatcher(QObject *parent)
    : QObject(parent)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (app && !watchX11())
        app->installEventFilter(this);
}

VCapsLockWatcher::~VCapsLockWatcher()
{
    if (QCoreApplication *app = QCoreApplication::instance(); app && xkbFirstEvent != 0)
        app->removeNativeEventFilter(this);
}

// Qt has set up XKB on its connection and asked for its state notifications already; asking again
// for every state notification changes nothing for Qt.
bool VCapsLockWatcher::watchX11()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const xcb_query_extension_reply_t *xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (!xkb || !xkb->present)
        return false;
    const std::unique_ptr<xcb_xkb_get_state_reply_t, FreeDeleter> state(
        xcb_xkb_get_state_reply(connection, xcb_xkb_get_state(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr));
    if (!state)
        return false;
    (void)xcb_xkb_select_events(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0,
                                XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, nullptr);
    xcb_flush(connection);
    xkbFirstEvent = xkb->first_event;
    QCoreApplication::instance()->installNativeEventFilter(this);
    update(state->lockedMods & lockModifier);
    return true;
}

bool VCapsLockWatcher::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    Q_UNUSED(result);
    if (xkbFirstEvent == 0 || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != xkbFirstEvent)
        return false;
    // Every XKB event shares the byte after the response type: which XKB event it is.
    if (event->pad0 != XCB_XKB_STATE_NOTIFY)
        return false;
    const auto *notify = static_cast<const xcb_xkb_state_notify_event_t *>(message);
    update(notify->lockedMods & lockModifier);
    // Qt follows the keyboard state from the same event.
    return false;
}

// A key event carries the modifiers as they were before that key. Caps Lock's own key changes the
// state when it is let go: the other state than when it went down.
bool VCapsLockWatcher::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<const QKeyEvent *>(event);
    const bool lockedBefore = key->nativeModifiers() & lockModifier;
    if (key->key() != Qt::Key_CapsLock)
        update(lockedBefore);
    else if (type == QEvent::KeyPress && !key->isAutoRepeat())
        onWhenCapsLockPressed = lockedBefore;
    else if (type == QEvent::KeyRelease && !key->isAutoRepeat())
        update(!onWhenCapsLockPressed);
    return QObject::eventFilter(watched, event);
}

void VCapsLockWatcher::update(bool capsLockOn)
{
    const bool wasKnown = known;
    known = true;
    if (capsLockOn == on && wasKnown)
        return;
    on = capsLockOn;
    Q_EMIT changed(on);
}
