// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QThread>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// The children of this process, running or zombies, whose program name is name: as subreaper, the
// orphans it has adopted, such as the background part of a daemon whose launching process has exited.
inline QList<pid_t> adoptedChildrenNamed(const QByteArray &name)
{
    QList<pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, so split after its closing bracket.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == name && fields.size() > 1
            && fields.at(1).toInt() == getpid())
            children.append(pid);
    }
    return children;
}

// Waits up to timeoutMs for the exit of the orphan pid that this process has adopted as subreaper;
// true once it is reaped or is no child of ours (any more).
inline bool reapOrphan(pid_t pid, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        const pid_t result = ::waitpid(pid, nullptr, WNOHANG);
        if (result == pid || result < 0)
            return true;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}
