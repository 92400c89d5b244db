// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "daemonstartup.h"

#include "x11clientdisconnect.h"
#include "zondx11logging.h"
#include "zondx11moduleloader.h"

#include <QGuiApplication>

#include <uniquefd.h>
#include <vsessionbus.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

// The launching process: blocks until the child reports readiness or is gone, whichever comes first.
void waitForReadiness(const UniqueFd &readEnd)
{
    char byte = 0;
    while (read(readEnd.get(), &byte, 1) < 0 && errno == EINTR) { }
}

// When the caller started us with two of its standard streams closed, pipe() hands out 0, 1 or 2 for
// the write end, and the redirection below would silently replace it with /dev/null: the launching
// process would then be released before any module exists. Keep it clear of the standard streams.
void keepClearOfStandardStreams(UniqueFd &fd)
{
    if (fd.get() > STDERR_FILENO)
        return;
    const int moved = fcntl(fd.get(), F_DUPFD, STDERR_FILENO + 1);
    if (moved >= 0)
        fd.reset(moved);
}

void redirectStandardStreamsToDevNull()
{
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull == -1) {
        qCWarning(ZONDX11, "Failed to redirect stdin, stdout, and stderr");
        return;
    }
    (void)dup2(devNull, STDIN_FILENO);
    (void)dup2(devNull, STDOUT_FILENO);
    (void)dup2(devNull, STDERR_FILENO);
    // A descriptor that opened as one of the standard streams is that stream now.
    if (devNull > STDERR_FILENO)
        (void)close(devNull);
}

// Releases the launching process. It may be gone already (interrupted from a terminal, say): the write
// then fails with EPIPE instead of raising SIGPIPE, which would end the daemon with no teardown and no
// word. Modules and the toolkit get the usual disposition back straight afterwards.
void reportReadiness(UniqueFd writeEnd)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    const bool ignoring = sigaction(SIGPIPE, &ignore, &previous) == 0;
    const char ready = 1;
    while (write(writeEnd.get(), &ready, 1) < 0 && errno == EINTR) { }
    if (ignoring)
        (void)sigaction(SIGPIPE, &previous, nullptr);
}

int runChild(int &argc, char **argv, UniqueFd writeEnd)
{
    keepClearOfStandardStreams(writeEnd);
    redirectStandardStreamsToDevNull();
    if (setsid() < 0) {
        qCWarning(ZONDX11, "Failed to take control of the new session");
        return 1;
    }

    // Without a session bus, D-Bus stays unavailable rather than starting a bus of its own, which would
    // also be an X client keeping the server up.
    VSessionBus::keepFromAutolaunching();
    // Modules here need the X connection, whatever platform the session prefers; the programs they
    // start get the session's choice back.
    const std::optional<QByteArray> sessionPlatform = qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
        ? std::optional<QByteArray>(qgetenv("QT_QPA_PLATFORM"))
        : std::nullopt;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QCoreApplication::setAttribute(Qt::AA_DisableSessionManager, true);
    QGuiApplication app(argc, argv);
    if (sessionPlatform)
        qputenv("QT_QPA_PLATFORM", *sessionPlatform);
    else
        qunsetenv("QT_QPA_PLATFORM");
    applyClientDisconnectMode();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setQuitLockEnabled(false);

    int result = 0;
    {
        ZondX11ModuleLoader modules;
        reportReadiness(std::move(writeEnd));
        result = app.exec();
    }
    // The modules are gone by now, while the application and its X connection still existed.
    return result;
}

} // namespace

int runDaemon(int &argc, char **argv)
{
    int ends[2];
    if (pipe(ends) < 0) {
        qCWarning(ZONDX11, "Could not create the startup pipe");
        return 1;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    const pid_t pid = fork();
    if (pid < 0) {
        qCWarning(ZONDX11, "Could not fork into the background");
        readEnd.reset();
        writeEnd.reset();
        return 1;
    }
    if (pid > 0) {
        writeEnd.reset();
        waitForReadiness(readEnd);
        return 0;
    }
    readEnd.reset();
    return runChild(argc, argv, std::move(writeEnd));
}
