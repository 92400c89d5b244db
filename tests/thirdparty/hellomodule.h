// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <zondmodule.h>

// A module that reports once which host named it, in which process and on which display; it writes
// the report to the file named by HELLO_X11_TRACE, since zond-x11 sends its own output to /dev/null.
class HelloModule : public ZONDModule
{
    Q_OBJECT

public:
    // Schedules the report for the first pass of the host's event loop, once the host has named it.
    explicit HelloModule(QObject *parent);
    ~HelloModule() override;

private:
    void report() const;
};
