// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

#include <uniquefd.h>

#include <sys/types.h>

// A lock that one process at a time holds on a file, so that a program runs once per folder; the
// kernel releases it when the holder ends, however it ends, so that a crash never leaves it stale.
// It is a POSIX record lock on the whole file, which the kernel reports with its holder's PID.
class InstanceLock
{
public:
    enum class Status {
        // This process holds the lock until the object goes.
        Held,
        // Another process holds it: holderPid() names it.
        HeldElsewhere,
        // The file could not be opened or locked: error() says why.
        Failed,
    };

    // Tries, without waiting, to take the lock on the file at path, creating the file when missing.
    static InstanceLock acquire(const QString &path);

    Status status() const { return lockStatus; }
    // The holder's PID when HeldElsewhere; 0 when the holder is outside this PID namespace.
    pid_t holderPid() const { return holder; }
    // A negative errno value when Failed, else 0.
    int error() const { return errorNumber; }

private:
    InstanceLock(Status status, UniqueFd fd, pid_t holder, int error);

    Status lockStatus;
    // Open while the lock is held: closing it releases the lock.
    UniqueFd file;
    pid_t holder;
    int errorNumber;
};
