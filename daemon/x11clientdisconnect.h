// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

// Asks the X server of the application's own connection not to count this client as a reason to keep
// running; logs a warning when the server cannot, and does nothing without an X11 connection.
void applyClientDisconnectMode();

// The same on the given connection, which stays open and owned by the caller.
void applyClientDisconnectMode(xcb_connection_t *connection);

// True when the extension cache entry says the server has XFIXES.
bool xfixesPresent(const xcb_query_extension_reply_t *extension);

// True when the version reply is from a server that knows SetClientDisconnectMode (XFIXES 6 or later);
// a null reply (the query failed) is false.
bool clientDisconnectModeSupported(const xcb_xfixes_query_version_reply_t *version);
