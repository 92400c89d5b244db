// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "askpassprogram.h"

#include "askfile.h"
#include "askpassoptions.h"
#include "lockedsecret.h"
#include "replysocket.h"
#include "uniquefd.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef BRISNA_VERSION
#define BRISNA_VERSION "unknown"
#endif

namespace {

using namespace std::chrono;

// The signals that end a run cleanly, the ask file and the socket removed first.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};

const char usage[] = "Usage: drevana-askpass [OPTION]... [PROMPT]\n"
                     "Ask the session's password agent for a password and print it.\n"
                     "\n"
                     "Made to be called as SSH_ASKPASS, SUDO_ASKPASS (sudo -A) and GIT_ASKPASS: the\n"
                     "question goes, through the password-agent protocol, to the agent of the user's\n"
                     "session (drevana in zond), which names the calling program in its dialog.\n"
                     "\n"
                     "  --timeout SECONDS  give up after SECONDS (default 90; 0 waits as long as the\n"
                     "                     caller does)\n"
                     "  --echo             show the answer as it is typed (always for a user name\n"
                     "                     and for ssh's yes/no questions)\n"
                     "  --icon NAME        the icon of the dialog (default dialog-password)\n"
                     "  --help             show this help and exit\n"
                     "  --version          show the version and exit\n"
                     "\n"
                     "Exit status: 0 with the answer and a newline on standard output; 1 when the\n"
                     "request was cancelled, timed out, got no answer or could not be made; 2 for a\n"
                     "bad command line.\n";

// Writes all of data to fd, normally in one call; false when fd does not take all of it.
bool writeAll(int fd, const char *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t count = ::write(fd, data, length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        data += count;
        length -= std::size_t(count);
    }
    return true;
}

// One line on standard error, in one write.
void say(const std::string &text)
{
    const std::string line = "drevana-askpass: " + text + "\n";
    (void)writeAll(STDERR_FILENO, line.data(), line.size());
}

AskpassProgram::Ending failure(const std::string &text)
{
    say(text);
    return {1, 0};
}

bool isOwnDirectory(const std::string &path)
{
    struct stat status;
    return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &status) == 0
        && S_ISDIR(status.st_mode) && status.st_uid == ::getuid();
}

// XDG_RUNTIME_DIR, or where systemd-logind makes it, when either is a directory of this user; empty
// otherwise.
std::string runtimeDirectory()
{
    const char *variable = std::getenv("XDG_RUNTIME_DIR");
    if (variable && isOwnDirectory(variable))
        return variable;
    const std::string fallback = "/run/user/" + std::to_string(::getuid());
    return !variable && isOwnDirectory(fallback) ? fallback : std::string();
}

// The ask directory of the runtime directory, made when missing as systemd makes it; 0 or a negative
// errno.
int prepareAskDirectory(const std::string &directory)
{
    const std::string parent = directory.substr(0, directory.rfind('/'));
    for (const std::string &path : {parent, directory}) {
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            return -errno;
    }
    return 0;
}

std::uint64_t monotonicMicroseconds()
{
    timespec now {};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
}

// The signals of endingSignals, blocked and readable from a signalfd, so that no handler runs in the
// middle of anything and each one ends the wait like any other event.
UniqueFd blockEndingSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signalNumber : endingSignals)
        sigaddset(&set, signalNumber);
    (void)::sigprocmask(SIG_BLOCK, &set, nullptr);
    return UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
}

int readSignal(int fd)
{
    signalfd_siginfo info {};
    return ::read(fd, &info, sizeof info) == ssize_t(sizeof info) ? int(info.ssi_signo) : 0;
}

// What one request came to.
struct Wait
{
    enum class Outcome { Answered, Cancelled, TimedOut, Signalled, CallerGone, Failed } outcome;
    // The signal of Signalled, the errno of Failed.
    int detail = 0;
};

// One request while it waits: what it waits on, and whether an agent has read its file.
struct PendingRequest
{
    ReplySocket socket;
    AskFile askFile;
    UniqueFd signals;
    // A pidfd of the caller; without one the caller is looked at once a second.
    UniqueFd caller;
    pid_t callerPid = 0;
    // Monotonic microseconds, 0 for none.
    std::uint64_t deadline = 0;
    bool seen = false;
    // The answer, and its length with its newline.
    LockedSecret password;
    std::size_t length = 0;
};

// Milliseconds for poll until the request's deadline, or until the next look at the caller.
int pollTimeout(const PendingRequest &request)
{
    int timeout = -1;
    if (request.deadline != 0) {
        const std::uint64_t now = monotonicMicroseconds();
        timeout = now >= request.deadline ? 0 : int((request.deadline - now + 999) / 1000);
    }
    if (!request.caller.isValid() && (timeout < 0 || timeout > 1000))
        timeout = 1000;
    return timeout;
}

// Waits until an answer comes, a signal, the caller's exit or the deadline.
Wait waitForAnswer(PendingRequest &request)
{
    for (;;) {
        pollfd events[] = {{request.signals.get(), POLLIN, 0},
                           {request.caller.get(), POLLIN, 0},
                           {request.socket.fd(), POLLIN, 0},
                           {request.askFile.openNotifier(), POLLIN, 0}};
        if (::poll(events, 4, pollTimeout(request)) < 0 && errno != EINTR)
            return {Wait::Outcome::Failed, errno};
        if (request.askFile.takeOpened())
            request.seen = true;
        if (events[0].revents & POLLIN) {
            if (const int signalNumber = readSignal(request.signals.get()))
                return {Wait::Outcome::Signalled, signalNumber};
        }
        switch (request.socket.receive(request.password, request.length)) {
        case ReplySocket::Reply::Password:
            return {Wait::Outcome::Answered};
        case ReplySocket::Reply::Cancelled:
            return {Wait::Outcome::Cancelled};
        case ReplySocket::Reply::None:
            break;
        }
        if ((events[1].revents & (POLLIN | POLLHUP)) || ::getppid() != request.callerPid)
            return {Wait::Outcome::CallerGone};
        if (request.deadline != 0 && monotonicMicroseconds() >= request.deadline)
            return {Wait::Outcome::TimedOut};
    }
}

AskpassProgram::Ending ask(const AskpassOptions &options)
{
    // The refusals of ssh's other kinds of prompt: a yes/no confirmation, and a notice to show while
    // a security key waits for a touch.
    if (const char *kind = std::getenv("SSH_ASKPASS_PROMPT")) {
        if (std::strcmp(kind, "confirm") == 0)
            return failure("cannot ask for a confirmation: the password agent takes only text answers");
        if (std::strcmp(kind, "none") == 0)
            return failure("cannot show a notice: the password agent takes only text answers");
    }
    const std::string runtime = runtimeDirectory();
    if (runtime.empty())
        return failure("no runtime directory: XDG_RUNTIME_DIR is not a directory of this user");
    const std::string askDirectory = runtime + "/systemd/ask-password";
    if (const int error = prepareAskDirectory(askDirectory); error < 0)
        return failure("cannot make " + askDirectory + ": " + std::strerror(-error));

    PendingRequest request;
    request.signals = blockEndingSignals();
    if (!request.signals.isValid())
        return failure(std::string("cannot watch signals: ") + std::strerror(errno));
    // The caller is the one who asks: the agent names it, and the request ends when it goes.
    request.callerPid = ::getppid();
    request.caller.reset(int(::syscall(SYS_pidfd_open, request.callerPid, 0)));
    if (::getppid() != request.callerPid)
        return failure("the program that asked has exited");

    if (const int error = request.socket.create(runtime); error < 0)
        return failure("cannot make the reply socket in " + runtime + ": " + std::strerror(-error));
    if (options.timeout.count() != 0)
        request.deadline
            = monotonicMicroseconds() + std::uint64_t(duration_cast<microseconds>(options.timeout).count());
    AskFileFields fields;
    fields.pid = request.callerPid;
    fields.socketPath = request.socket.path();
    fields.message = options.prompt;
    fields.icon = options.icon;
    fields.echo = options.echo;
    fields.notAfter = request.deadline;
    if (const int error = request.askFile.publish(askDirectory, askFileContent(fields)); error < 0)
        return failure("cannot write an ask file into " + askDirectory + ": " + std::strerror(-error));

    const Wait wait = waitForAnswer(request);
    request.askFile.remove();
    request.socket.remove();
    switch (wait.outcome) {
    case Wait::Outcome::Answered:
        if (!writeAll(STDOUT_FILENO, request.password.data(), request.length))
            return failure(std::string("cannot write the answer: ") + std::strerror(errno));
        return {0, 0};
    case Wait::Outcome::Cancelled:
        return failure("the request was cancelled");
    case Wait::Outcome::TimedOut:
        return failure(request.seen ? "timed out waiting for an answer"
                                    : "no password agent answered (is zond running in this session?)");
    case Wait::Outcome::Signalled:
        return {1, wait.detail};
    case Wait::Outcome::CallerGone:
        return failure("the program that asked has exited");
    case Wait::Outcome::Failed:
        break;
    }
    return failure(std::string("waiting for the answer failed: ") + std::strerror(wait.detail));
}

} // namespace

namespace AskpassProgram {

Ending run(const std::vector<std::string> &arguments)
{
    // No core dump, and no other process of the user reads the password from memory.
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // A reader of standard output that has gone makes the write fail, instead of killing silently.
    (void)std::signal(SIGPIPE, SIG_IGN);

    const AskpassOptions options = AskpassOptions::parse(arguments);
    switch (options.action) {
    case AskpassOptions::Action::Help:
        (void)writeAll(STDOUT_FILENO, usage, sizeof usage - 1);
        return {0, 0};
    case AskpassOptions::Action::Version: {
        const std::string version = std::string("drevana-askpass ") + BRISNA_VERSION + "\n";
        (void)writeAll(STDOUT_FILENO, version.data(), version.size());
        return {0, 0};
    }
    case AskpassOptions::Action::UsageError:
        say(options.error + " (see drevana-askpass --help)");
        return {2, 0};
    case AskpassOptions::Action::Ask:
        break;
    }
    return ask(options);
}

void end(const Ending &ending)
{
    if (ending.signal == 0)
        std::exit(ending.status);
    (void)std::signal(ending.signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, ending.signal);
    (void)::raise(ending.signal);
    (void)::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::exit(128 + ending.signal);
}

} // namespace AskpassProgram
