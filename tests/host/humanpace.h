// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <vinputguard.h>

// How long a test waits, as a person would, between a dialog getting the keyboard and typing into
// it: keys sooner are taken for typing meant for another window, and Return does not confirm yet.
// The margin covers the dialog learning of its focus a little after the server has given it.
inline constexpr int typingDelayMs = VInputGuard::humanDelays.enableMs + 300;
// A pause after a discarded burst of typing that a new start needs.
inline constexpr int freshStartPauseMs = VInputGuard::humanDelays.pauseMs + 300;
