// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A private Xvfb on a display number that no other server uses, stopped when the object goes.
class XvfbServer
{
public:
    // extraArguments go to Xvfb after ":N -nolisten tcp", such as "-terminate".
    explicit XvfbServer(const QStringList &extraArguments = {});
    ~XvfbServer();

    // Starts the server and waits until it listens; false when no display number could be had.
    bool start();
    // ":N" of the running server.
    QString display() const { return displayName; }
    bool isRunning() const;
    // True when the server exits by itself within timeoutMs.
    bool waitForExit(int timeoutMs);

private:
    bool tryDisplay(int number);

    QStringList arguments;
    QProcess process;
    QString displayName;
};
