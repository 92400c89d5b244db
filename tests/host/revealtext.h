// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

#include <sys/types.h>

class PrivateDisplay;

// Shows the typed text of the password dialog window on display as a user would, with Ctrl+H, once
// zond (process pid) holds the whole of password in its line. True once zond holds the second copy of
// password that text shown on screen is laid out from.
bool revealText(const PrivateDisplay &display, const QString &window, pid_t pid, const QString &password);
