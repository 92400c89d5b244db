// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

#include <sys/types.h>

// What the system calls the process that asks for a password: the systemd service it runs in, or else
// (also in a scope) its program name, with its process id, and only for a process of the user who wrote the ask file. The
// name is whatever the requester or its manager chose, so it is kept only in a form that is safe to show
// as one line of plain text.
class RequesterName
{
public:
    // Longest name kept, in characters as the user sees them (grapheme clusters), the ellipsis
    // included.
    static constexpr qsizetype maximumLength = 48;

    // Where read() looks, and a seam for tests that runs after the reading and before the check that
    // the process is still alive.
    struct Sources
    {
        QByteArray procRoot = "/proc";
        std::function<void()> afterReading;
    };

    // Where the name comes from, which the line tells: a unit is a service, anything else a program.
    enum class Kind { Unit, Program };

    // No name: the line is left out.
    RequesterName() = default;

    // The name of the process that pidfd refers to, whose number was pid when the pidfd was opened, for
    // an ask file of the user owner; an empty result when nothing can be read, when the process's real
    // user is not owner (an ask file may name any process, and its name would vouch for a request that
    // process never made; a set-user-ID program that owner started, such as sudo, is theirs), or when
    // the process has exited by the end of the reading (its number may then name another process).
    static RequesterName read(int pid, int pidfd, uid_t owner);
    // The same, from the given sources.
    static RequesterName read(int pid, int pidfd, uid_t owner, const Sources &sources);
    // The same for an ask file of the user this process runs as.
    static RequesterName read(int pid, int pidfd);
    // The same, from the given sources.
    static RequesterName read(int pid, int pidfd, const Sources &sources);

    // The innermost ".service" or ".scope" unit named in the content of a /proc/PID/cgroup file (the
    // unified hierarchy first, then systemd's own legacy one), unescaped; empty when there is none.
    static QString unitFromCgroup(QByteArrayView content);

    // name as one line of plain text: control, bidirectional and other invisible formatting
    // characters each replaced by U+FFFD, cut to maximumLength characters with an ellipsis.
    static QString displayable(const QString &name);

    // Whether a name was read.
    bool isEmpty() const { return name.isEmpty(); }
    // The name, displayable; empty when none was read.
    QString text() const { return name; }
    // The process id the name was read for; 0 when none was read.
    int processId() const { return pid; }
    // Whether the name is a unit's or a program's; meaningless when none was read.
    Kind kind() const { return source; }

    // "Requested by the service UNIT (process PID)" or "Requested by the program NAME (process PID)" in
    // the user's language, the name isolated from the direction of the sentence around it; empty when
    // no name was read.
    QString line() const;
    // The same line in English and without direction marks, for the log.
    QString logLine() const;

private:
    RequesterName(int pid, const QString &name, Kind kind)
        : pid(pid)
        , name(name)
        , source(kind)
    { }

    int pid = 0;
    QString name;
    Kind source = Kind::Program;
};
