// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

// Runs zond-x11: forks into the background behind a readiness handshake and, in the background child,
// hosts the modules of "zq6/zond-x11" until the event loop ends. Returns the exit status: 0 in the
// launching process once start-up is over, 1 on start-up failures, else the event loop's result.
int runDaemon(int &argc, char **argv);
