// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// stop-at-exit PID: holds a process at the moment it exits, with its memory still there, so that a
// test can look at what it leaves behind. Traces the process's main thread (which needs the right to
// trace it), prints "seized" once it does, and "exiting" when the process has begun to exit; it lets
// the process go when its standard input closes or a line arrives there.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int fail(const char *what)
{
    std::fprintf(stderr, "stop-at-exit: %s: %s\n", what, std::strerror(errno));
    return 2;
}

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void waitForGo()
{
    char line[16];
    (void)::read(STDIN_FILENO, line, sizeof line);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: stop-at-exit PID\n");
        return 2;
    }
    const pid_t pid = pid_t(std::atoi(argv[1]));
    if (::ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACEEXIT)) != 0)
        return fail("cannot trace the process");
    say("seized");

    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, __WALL) < 0)
            return fail("cannot wait for the process");
        if (WIFEXITED(status) || WIFSIGNALED(status))
            return 1;
        if (!WIFSTOPPED(status))
            continue;
        const int event = status >> 16;
        if (event == PTRACE_EVENT_EXIT) {
            say("exiting");
            waitForGo();
            (void)::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
            return 0;
        }
        // A signal on its way to the process goes on; any other stop just continues.
        const int signalNumber = event == 0 && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
        (void)::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(long(signalNumber)));
    }
}
