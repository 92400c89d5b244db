// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

#include <sys/types.h>

// A child of the test that names itself (its comm, as prctl(PR_SET_NAME) sets it) and then waits, so
// that a test can show a requester under any name, however hostile, without a program of that name.
class NamedProcess
{
public:
    // Forks the child and returns once it has taken the name (the kernel keeps 15 bytes of it).
    explicit NamedProcess(const QByteArray &comm);
    // The same, the child running as the given user and group of that number (which needs root for
    // another user than the test's); invalid when it cannot.
    NamedProcess(const QByteArray &comm, uid_t uid);
    // The same with realUid as the real user and effectiveUid as the effective and saved ones, as a
    // set-user-ID program runs (which needs root).
    NamedProcess(const QByteArray &comm, uid_t realUid, uid_t effectiveUid);
    // Ends and reaps the child if it still runs.
    ~NamedProcess();
    NamedProcess(const NamedProcess &) = delete;
    NamedProcess &operator=(const NamedProcess &) = delete;

    bool isValid() const { return processId > 0; }
    pid_t pid() const { return processId; }

    // Ends the child and reaps it, so that its number is free for another process.
    void exit();

private:
    pid_t processId = -1;
    int holdFd = -1;
};
