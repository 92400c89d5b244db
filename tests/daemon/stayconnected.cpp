// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// A plain X client for the tests: connects, says so on standard output, and stays connected until
// its standard input ends.
#include <xcb/xcb.h>

#include <cstdio>
#include <unistd.h>

int main()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fputs("cannot connect\n", stderr);
        return 1;
    }
    std::fputs("connected\n", stdout);
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
    xcb_disconnect(connection);
    return 0;
}
