// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QThread>

#include <signal.h>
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

// A running process as /proc shows it.
struct ProcessEntry
{
    pid_t pid = 0;
    pid_t parent = 0;
    QByteArray name;
};

// Every process of the machine that is running, not a zombie: what a test looks through for the
// children that a program it started left behind.
inline QList<ProcessEntry> runningProcesses()
{
    QList<ProcessEntry> entries;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : names) {
        bool numeric = false;
        const pid_t pid = entry.toInt(&numeric);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!numeric || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (open < 0 || close < open || fields.size() < 2 || fields.at(0) == "Z")
            continue;
        entries.append({pid, pid_t(fields.at(1).toInt()), line.mid(open + 1, close - open - 1)});
    }
    return entries;
}

// Every running child of program, and every running child of this process other than program, those
// in expected and those named in spared (the test's own servers): what program started, and what it
// started and abandoned (adopted by this subreaper), each as "name (pid)".
inline QByteArrayList strays(pid_t program, const QList<pid_t> &expected, const QByteArrayList &spared)
{
    QByteArrayList found;
    for (const ProcessEntry &entry : runningProcesses()) {
        const bool ours = entry.parent == ::getpid();
        if ((ours || entry.parent == program) && entry.pid != program && !expected.contains(entry.pid)
            && !(ours && spared.contains(entry.name)))
            found.append(entry.name + " (" + QByteArray::number(entry.pid) + ')');
    }
    return found;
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

// Kills and reaps every running child of this process but those named spared, over again until none
// is left, since a process ended here may leave children of its own to this subreaper: what a failed
// test left behind.
inline void killChildren(const QByteArray &spared = {})
{
    for (bool found = true; found;) {
        found = false;
        for (const ProcessEntry &entry : runningProcesses()) {
            if (entry.parent == ::getpid() && (spared.isEmpty() || entry.name != spared)) {
                found = true;
                (void)::kill(entry.pid, SIGKILL);
                (void)reapOrphan(entry.pid, 10000);
            }
        }
    }
}
