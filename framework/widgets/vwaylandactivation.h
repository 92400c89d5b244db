// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

class QWindow;
struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_surface;
struct xdg_activation_v1;

// The compositor's activation protocol (xdg_activation_v1), spoken on Qt's own Wayland connection
// through a queue of its own: Qt 6.4 binds the global but never asks for a window that a program in
// the background shows. A compositor that grants the request focuses the window; one that does not
// marks it urgent, which its panel or bar shows.
class VWaylandActivation
{
public:
    // Binds the global on the connection of the running Wayland platform; isValid() is false on any
    // other platform and where the compositor has no activation protocol.
    VWaylandActivation();
    VWaylandActivation(const VWaylandActivation &) = delete;
    VWaylandActivation &operator=(const VWaylandActivation &) = delete;
    ~VWaylandActivation();

    bool isValid() const { return activation != nullptr; }

    // Asks the compositor to activate window with token, or, when token is empty, with a token it
    // makes for this window; false when nothing could be asked.
    bool activate(QWindow *window, const QByteArray &token);

private:
    QByteArray makeToken(wl_surface *surface);

    wl_display *display = nullptr;
    wl_event_queue *queue = nullptr;
    wl_registry *registry = nullptr;
    xdg_activation_v1 *activation = nullptr;
};
