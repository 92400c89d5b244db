#pragma once

#include <QDeadlineTimer>
#include <QThread>

#include <sys/types.h>
#include <sys/wait.h>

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
