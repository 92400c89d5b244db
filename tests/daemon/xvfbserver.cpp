// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "xvfbserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>

namespace {

QString socketPath(int number)
{
    return QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
}

QString lockPath(int number)
{
    return QStringLiteral("/tmp/.X%1-lock").arg(number);
}

// The X server writes its process id into the lock file; a socket is ours only when the lock says so.
qint64 lockOwner(int number)
{
    QFile lock(lockPath(number));
    if (!lock.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 pid = lock.readAll().trimmed().toLongLong(&ok);
    return ok ? pid : -1;
}

} // namespace

XvfbServer::XvfbServer(const QStringList &extraArguments)
    : arguments(extraArguments)
{
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
}

XvfbServer::~XvfbServer()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        (void)process.waitForFinished(30000);
    }
}

bool XvfbServer::start()
{
    // Spread parallel test processes over the numbers, then probe upwards.
    const int first = 200 + int(getpid() % 400) * 4;
    for (int number = first; number < first + 64; ++number) {
        if (QFileInfo::exists(socketPath(number)) || QFileInfo::exists(lockPath(number)))
            continue;
        if (tryDisplay(number))
            return true;
    }
    return false;
}

bool XvfbServer::tryDisplay(int number)
{
    const QString name = QStringLiteral(":%1").arg(number);
    process.start(QStringLiteral("Xvfb"),
                  QStringList {name, QStringLiteral("-nolisten"), QStringLiteral("tcp")} + arguments);
    if (!process.waitForStarted(30000))
        return false;
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (process.state() == QProcess::NotRunning)
            return false; // lost the race for this number to another server
        if (QFileInfo::exists(socketPath(number)) && lockOwner(number) == process.processId()) {
            displayName = name;
            return true;
        }
        QThread::msleep(20);
    }
    process.kill();
    (void)process.waitForFinished(30000);
    return false;
}

bool XvfbServer::isRunning() const
{
    return process.state() == QProcess::Running;
}

bool XvfbServer::waitForExit(int timeoutMs)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
}
