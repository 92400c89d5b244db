// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "requesterprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

// Runs a child process, optionally as another user, and gathers what it writes. setUser() only
// records the ids, which start() copies into the step that runs before exec. The output readers
// append what is new to a buffer and return everything so far, so a test can call them repeatedly
// while it polls.
RequesterProcess::~RequesterProcess()
{
    terminate();
    if (answerReadEnd >= 0)
        (void)::close(answerReadEnd);
}

void RequesterProcess::setUser(uid_t uid, gid_t gid)
{
    user = uid;
    group = gid;
}

bool RequesterProcess::start(const QString &program, const QStringList &arguments,
                             const QProcessEnvironment &environment, bool answerPipe)
{
    int ends[2] = {-1, -1};
    if (answerPipe && ::pipe2(ends, O_CLOEXEC) < 0)
        return false;
    const int writeEnd = answerPipe ? ends[1] : -1;
    // Runs in the child between fork and exec: the write end becomes descriptor 3, without
    // close-on-exec, and the child becomes the user asked for.
    process.setChildProcessModifier([writeEnd, uid = user, gid = group] {
        // A descriptor already numbered 3 only needs its close-on-exec flag cleared, since dup2()
        // onto itself would leave the flag set; any other is copied to 3 without it.
        if (writeEnd == 3)
            (void)::fcntl(3, F_SETFD, 0);
        else if (writeEnd >= 0)
            (void)::dup2(writeEnd, 3);
        // The groups change first, because after setuid() the child lacks the privilege to change
        // them.
        if (uid != uid_t(-1) && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(127);
    });
    process.setProcessEnvironment(environment);
    process.start(program, arguments, QIODevice::ReadOnly);
    const bool started = process.waitForStarted(10000);
    // While the parent kept its write end open, the pipe could never reach end of file.
    if (answerPipe) {
        (void)::close(ends[1]);
        answerReadEnd = ends[0];
        (void)::fcntl(answerReadEnd, F_SETFL, O_NONBLOCK);
    }
    return started;
}

bool RequesterProcess::waitForExit(int timeoutMs)
{
    return !isRunning() || process.waitForFinished(timeoutMs);
}

void RequesterProcess::terminate()
{
    if (!isRunning())
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        (void)process.waitForFinished(10000);
    }
}

QByteArray RequesterProcess::standardOutput()
{
    output += process.readAllStandardOutput();
    return output;
}

QByteArray RequesterProcess::standardError()
{
    errors += process.readAllStandardError();
    return errors;
}

QByteArray RequesterProcess::answer()
{
    char buffer[4096];
    ssize_t count;
    while (answerReadEnd >= 0 && (count = ::read(answerReadEnd, buffer, sizeof buffer)) > 0)
        answerBytes.append(buffer, count);
    return answerBytes;
}
