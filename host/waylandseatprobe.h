// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

#include <optional>

// What a Wayland compositor offers for input, asked with libwayland-client over a short connection
// of its own: the seats it announces and their capabilities. Qt's own connection offers no way to ask
// this that is safe where no seat exists.
class WaylandSeatProbe
{
public:
    struct Input
    {
        int seats = 0;
        bool keyboard = false;
        bool pointer = false;
    };

    // The compositor's socket as a client finds it: WAYLAND_DISPLAY (absolute, or relative to
    // XDG_RUNTIME_DIR, "wayland-0" when unset); empty when neither can be had.
    static QString socketPath();

    // Connects to socketPath, lists the globals and asks each seat for its capabilities; nothing when
    // the compositor cannot be reached or does not answer within timeoutMs.
    static std::optional<Input> query(const QString &socketPath, int timeoutMs);

    WaylandSeatProbe() = delete;
};
