// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "waylandseatprobe.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QList>

#include <cerrno>
#include <memory>

#include <poll.h>
#include <wayland-client.h>

namespace {

struct Listing
{
    QList<wl_seat *> seats;
    WaylandSeatProbe::Input input;
};

void addCapabilities(void *data, wl_seat *, uint32_t capabilities)
{
    WaylandSeatProbe::Input &input = static_cast<Listing *>(data)->input;
    input.keyboard = input.keyboard || (capabilities & WL_SEAT_CAPABILITY_KEYBOARD);
    input.pointer = input.pointer || (capabilities & WL_SEAT_CAPABILITY_POINTER);
}
const wl_seat_listener seatListener = {addCapabilities, [](void *, wl_seat *, const char *) {}};

// Binds each seat as it is announced; version 1 of wl_seat already sends its capabilities.
void addGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    if (qstrcmp(interface, wl_seat_interface.name) != 0)
        return;
    auto *seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    wl_seat_add_listener(seat, &seatListener, data);
    static_cast<Listing *>(data)->seats.append(seat);
}
const wl_registry_listener registryListener = {addGlobal, [](void *, wl_registry *, uint32_t) {}};
const wl_callback_listener doneListener
    = {[](void *done, wl_callback *, uint32_t) { *static_cast<bool *>(done) = true; }};

// wl_display_roundtrip() that gives up at the deadline, as a compositor may never answer.
bool roundtrip(wl_display *display, const QDeadlineTimer &deadline)
{
    bool done = false;
    wl_callback *sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &doneListener, &done);
    pollfd readable = {wl_display_get_fd(display), POLLIN, 0};
    while (!done && (wl_display_flush(display) >= 0 || errno == EAGAIN)) {
        int ready;
        do
            ready = ::poll(&readable, 1, int(deadline.remainingTime()));
        while (ready < 0 && errno == EINTR);
        if (ready <= 0 || wl_display_dispatch(display) < 0)
            break;
    }
    wl_callback_destroy(sync);
    return done;
}

} // namespace

QString WaylandSeatProbe::socketPath()
{
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    if (display.startsWith(u'/'))
        return display;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QString() : runtime + u'/' + display;
}

std::optional<WaylandSeatProbe::Input> WaylandSeatProbe::query(const QString &socketPath, int timeoutMs)
{
    // An absolute name is the socket itself, never looked up in XDG_RUNTIME_DIR.
    if (!socketPath.startsWith(u'/'))
        return std::nullopt;
    const std::unique_ptr<wl_display, decltype(&wl_display_disconnect)> display(
        wl_display_connect(QFile::encodeName(socketPath).constData()), wl_display_disconnect);
    if (!display)
        return std::nullopt;
    const QDeadlineTimer deadline(timeoutMs);
    Listing listing;
    wl_registry *registry = wl_display_get_registry(display.get());
    wl_registry_add_listener(registry, &registryListener, &listing);
    // The first answer lists the globals, the second the capabilities of the seats bound meanwhile.
    const bool answered = roundtrip(display.get(), deadline) && roundtrip(display.get(), deadline);
    for (wl_seat *seat : std::as_const(listing.seats))
        wl_seat_destroy(seat);
    wl_registry_destroy(registry);
    listing.input.seats = int(listing.seats.size());
    return answered ? std::optional(listing.input) : std::nullopt;
}
