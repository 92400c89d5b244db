// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

// Runs zond-x11: forks into the background behind a readiness handshake and, in the background child,
// hosts the modules of "zq6/zond-x11" until the event loop ends; one child per user and X display.
// Returns the exit status: in the launching process 0 once the child is ready, 1 when the child ended
// before (with a word on how) or the fork failed, and the child's own status when it ended having said
// why (0 when another zond-x11 serves the display, 1 when the display cannot be used); in the child 1
// on start-up failures, else the event loop's result.
int runDaemon(int &argc, char **argv);
