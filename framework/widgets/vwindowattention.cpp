// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vwindowattention.h"

#include "vwaylandactivation.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool onWayland()
{
    return QGuiApplication::platformName() == QLatin1String("wayland");
}

// The session's token for this program's start, which a compositor honours once: the first window
// that asks takes it, and the environment no longer offers it to the programs this one starts.
QByteArray takeSessionToken()
{
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty())
        qunsetenv("XDG_ACTIVATION_TOKEN");
    return token;
}

// ICCCM's XUrgencyHint in the flags, the first of the nine words of WM_HINTS.
constexpr uint32_t urgencyHint = 1u << 8;
constexpr uint32_t wmHintsWords = 9;

// Sets or clears the urgency hint and keeps the rest of WM_HINTS as Qt wrote it.
void setUrgencyHint(xcb_connection_t *connection, xcb_window_t window, bool urgent)
{
    std::array<uint32_t, wmHintsWords> hints {};
    const xcb_get_property_cookie_t cookie
        = xcb_get_property(connection, 0, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, wmHintsWords);
    if (xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr)) {
        if (reply->format == 32 && reply->type == XCB_ATOM_WM_HINTS) {
            const int words = std::min<int>(xcb_get_property_value_length(reply) / 4, int(wmHintsWords));
            std::memcpy(hints.data(), xcb_get_property_value(reply), size_t(words) * 4);
        }
        std::free(reply);
    }
    hints[0] = urgent ? hints[0] | urgencyHint : hints[0] & ~urgencyHint;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        wmHintsWords, hints.data());
    xcb_flush(connection);
}

xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

VWindowAttention::VWindowAttention(QWidget *window)
    : QObject(window)
    , window(window)
{
    settleTimer.setSingleShot(true);
    settleTimer.setInterval(settleTimeMs);
    connect(&settleTimer, &QTimer::timeout, this, &VWindowAttention::settled);
    window->installEventFilter(this);
}

VWindowAttention::~VWindowAttention() = default;

void VWindowAttention::request()
{
    if (!window)
        return;
    // Qt asks on X11: _NET_ACTIVE_WINDOW as an application, or, where the window manager does not
    // take that message (twm, none at all), the input focus itself. On Wayland it asks nothing.
    window->activateWindow();
    requested = true;
    settledSinceRequest = false;
    settleTimer.start();
    if (!onWayland())
        return;
    waylandPending = true;
    if (QWindow *handle = window->windowHandle()) {
        handle->installEventFilter(this);
        if (handle->isExposed())
            QMetaObject::invokeMethod(this, &VWindowAttention::askWayland, Qt::QueuedConnection);
    }
}

// The compositor acts on a request only for a mapped surface: one that has shown a frame.
void VWindowAttention::askWayland()
{
    if (!waylandPending || !window || !window->windowHandle())
        return;
    waylandPending = false;
    if (!wayland)
        wayland = std::make_unique<VWaylandActivation>();
    const QByteArray token = takeSessionToken();
    usedSessionToken = !token.isEmpty();
    (void)wayland->activate(window->windowHandle(), token);
}

void VWindowAttention::settled()
{
    settledSinceRequest = true;
    // A token the session gave may have expired or belong to a start long past: then a token of the
    // window's own still gets it marked.
    if (onWayland() && usedSessionToken && window && !window->isActiveWindow()) {
        usedSessionToken = false;
        waylandPending = true;
        askWayland();
    }
    updateMarks();
}

void VWindowAttention::updateMarks()
{
    setMarked(requested && settledSinceRequest && window && window->isVisible() && !window->isActiveWindow());
}

void VWindowAttention::setMarked(bool on)
{
    if (on == marked || !onX11() || !window || !window->windowHandle())
        return;
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    marked = on;
    setUrgencyHint(connection, xcb_window_t(window->winId()), on);
    // Qt sends _NET_WM_STATE_DEMANDS_ATTENTION to the window manager, and takes it back itself as the
    // window gets the focus.
    if (on)
        window->windowHandle()->alert(0);
}

bool VWindowAttention::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window) {
        switch (event->type()) {
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            updateMarks();
            break;
        case QEvent::Hide:
            requested = false;
            waylandPending = false;
            settleTimer.stop();
            setMarked(false);
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::Expose && waylandPending && window
               && watched == window->windowHandle() && window->windowHandle()->isExposed()) {
        // After the widget has painted the frame that this exposure asks for.
        QMetaObject::invokeMethod(this, &VWindowAttention::askWayland, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}
