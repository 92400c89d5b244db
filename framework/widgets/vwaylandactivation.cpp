// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vwaylandactivation.h"

#include "xdg-activation-v1-client-protocol.h"

#include "vqtprivatekeyhook.h"

#include <QWindow>

#include <wayland-client.h>

#include <cstring>

namespace {

void announceGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto **activation = static_cast<xdg_activation_v1 **>(data);
    if (!*activation && std::strcmp(interface, xdg_activation_v1_interface.name) == 0)
        *activation = static_cast<xdg_activation_v1 *>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

void removeGlobal(void *, wl_registry *, uint32_t) { }

const wl_registry_listener registryListener = {announceGlobal, removeGlobal};

void tokenDone(void *data, xdg_activation_token_v1 *, const char *token)
{
    *static_cast<QByteArray *>(data) = QByteArray(token);
}

const xdg_activation_token_v1_listener tokenListener = {tokenDone};

// A compositor answers a token's commit at once or soon after; a few round trips wait for one that
// answers a little later, and none waits for one that never does.
constexpr int tokenRoundTrips = 3;

} // namespace

VWaylandActivation::VWaylandActivation()
{
    display = static_cast<wl_display *>(VQtPrivateNative::waylandDisplay());
    if (!display)
        return;
    queue = wl_display_create_queue(display);
    // The registry, and everything made from it, delivers its events to this queue only, which Qt's
    // own dispatching never touches.
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
    registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &registryListener, &activation);
    if (wl_display_roundtrip_queue(display, queue) < 0 && activation) {
        xdg_activation_v1_destroy(activation);
        activation = nullptr;
    }
}

VWaylandActivation::~VWaylandActivation()
{
    if (activation)
        xdg_activation_v1_destroy(activation);
    if (registry)
        wl_registry_destroy(registry);
    if (queue)
        wl_event_queue_destroy(queue);
    if (display)
        wl_display_flush(display);
}

bool VWaylandActivation::activate(QWindow *window, const QByteArray &token)
{
    if (!activation || !window)
        return false;
    auto *surface = static_cast<wl_surface *>(VQtPrivateNative::waylandSurface(window));
    if (!surface)
        return false;
    const QByteArray used = token.isEmpty() ? makeToken(surface) : token;
    if (used.isEmpty())
        return false;
    xdg_activation_v1_activate(activation, used.constData(), surface);
    return wl_display_flush(display) >= 0;
}

// A token made without a seat and serial: the program asks on its own, not on a user's input, so a
// compositor that follows the protocol's advice does not hand it the focus but shows it as waiting.
QByteArray VWaylandActivation::makeToken(wl_surface *surface)
{
    QByteArray token;
    xdg_activation_token_v1 *request = xdg_activation_v1_get_activation_token(activation);
    xdg_activation_token_v1_add_listener(request, &tokenListener, &token);
    xdg_activation_token_v1_set_surface(request, surface);
    xdg_activation_token_v1_commit(request);
    for (int i = 0; i < tokenRoundTrips && token.isEmpty(); ++i) {
        if (wl_display_roundtrip_queue(display, queue) < 0)
            break;
    }
    xdg_activation_token_v1_destroy(request);
    return token;
}
