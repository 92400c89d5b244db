// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// dbus-monitor recording every message on one bus (signals, method calls, their replies and errors) as
// text, in which each string argument appears as it was sent; it stops when the object goes.
class BusMonitor
{
public:
    BusMonitor() = default;
    BusMonitor(const BusMonitor &) = delete;
    BusMonitor &operator=(const BusMonitor &) = delete;
    ~BusMonitor();

    // Starts monitoring the bus at address and waits until the bus has made it a monitor; false when
    // that does not happen.
    bool start(const QString &address);
    // Everything recorded so far.
    QByteArray recorded();

private:
    QProcess monitor;
    QByteArray text;
};
