// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnacore_export.h"

// The user's session bus as zond and zond-x11 see it. Where the session has none, libdbus would
// start one on the first use of D-Bus ("autolaunch"): dbus-launch and a dbus-daemon of their own,
// which outlive the program, and dbus-launch is an X client that keeps an X server with -terminate
// running. Neither program starts a process by itself, so there D-Bus stays unavailable instead.
class BRISNA_CORE_EXPORT VSessionBus
{
public:
    // Whether libdbus finds a session bus without starting one: DBUS_SESSION_BUS_ADDRESS is set and not empty
    // (libdbus reads an empty one as unset), or
    // $XDG_RUNTIME_DIR/bus is a socket of this user's.
    static bool isReachable();

    // Where no session bus is reachable, makes the process's session bus a failed connection for good,
    // so that nothing in it ever autolaunches one; the environment is as before when it returns.
    // Call it before the application object, while the process has only the one thread. Returns
    // whether it did so.
    static bool keepFromAutolaunching();

    VSessionBus() = delete;
};
