// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "namedprocess.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <grp.h>

#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Closes every descriptor from 3 on except first and second, in a child that has just been forked.
void closeAllBut(int first, int second)
{
    const unsigned low = unsigned(first < second ? first : second);
    const unsigned high = unsigned(first < second ? second : first);
    if (low > 3)
        (void)::syscall(SYS_close_range, 3u, low - 1, 0u);
    if (high > low + 1)
        (void)::syscall(SYS_close_range, low + 1, high - 1, 0u);
    (void)::syscall(SYS_close_range, high + 1, ~0u, 0u);
}

} // namespace

NamedProcess::NamedProcess(const QByteArray &comm)
    : NamedProcess(comm, ::getuid())
{ }

NamedProcess::NamedProcess(const QByteArray &comm, uid_t uid)
    : NamedProcess(comm, uid, uid)
{ }

NamedProcess::NamedProcess(const QByteArray &comm, uid_t uid, uid_t effectiveUid)
{
    const uid_t ownUid = ::getuid();
    int ready[2];
    int hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
        (void)::close(ready[0]);
        (void)::close(ready[1]);
        return;
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here: the test process has threads.
        closeAllBut(ready[1], hold[0]);
        if ((uid != ownUid || effectiveUid != ownUid)
            && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0
                || ::setresuid(uid, effectiveUid, effectiveUid) != 0))
            ::_exit(1);
        (void)::prctl(PR_SET_NAME, comm.constData(), 0, 0, 0);
        (void)::write(ready[1], "r", 1);
        char byte;
        // Returns once the test closes its end, or dies with it.
        while (::read(hold[0], &byte, 1) < 0) { }
        ::_exit(0);
    }

    (void)::close(ready[1]);
    (void)::close(hold[0]);
    holdFd = hold[1];
    char byte;
    ssize_t count;
    do
        count = ::read(ready[0], &byte, 1);
    while (count < 0 && errno == EINTR);
    (void)::close(ready[0]);
    processId = pid;
    if (pid > 0 && count != 1)
        exit();
}

NamedProcess::~NamedProcess()
{
    exit();
}

void NamedProcess::exit()
{
    if (holdFd >= 0)
        (void)::close(holdFd);
    holdFd = -1;
    if (processId <= 0)
        return;
    (void)::kill(processId, SIGKILL);
    (void)::waitpid(processId, nullptr, 0);
    processId = -1;
}
