// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

// Spans the construction of the application object. Where Qt finds no platform it can start (no
// display, or one that refuses the connection), it logs a warning per platform tried and then aborts
// the process with advice to reinstall; under the guard, the process instead logs one line, the
// description given, and exits with status 1. Every other message is held while the guard lives (Qt's
// warnings of each platform tried among them) and passed on in order when it goes, so that a platform
// that does start loses nothing.
class PlatformFailureGuard
{
public:
    // description is the critical message logged in category on failure; beforeExit runs just before
    // the exit, if given.
    PlatformFailureGuard(const QLoggingCategory &category, QString description,
                         std::function<void()> beforeExit = {});
    PlatformFailureGuard(const PlatformFailureGuard &) = delete;
    PlatformFailureGuard &operator=(const PlatformFailureGuard &) = delete;
    // Puts the previous message handler back and passes the held warnings to it.
    ~PlatformFailureGuard();

    // The text of a variable for the description: NAME="value", or "NAME unset" when unset or empty.
    static QString describeVariable(const char *name);
};
