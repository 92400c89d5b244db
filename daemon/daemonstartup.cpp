// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "daemonstartup.h"

#include "x11clientdisconnect.h"
#include "zondx11logging.h"
#include "zondx11moduleloader.h"

#include <instancelock.h>
#include <platformfailureguard.h>

#include <QGuiApplication>

#include <uniquefd.h>
#include <vsessionbus.h>

#include <xcb/xcb.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the background child writes to the launching process before it closes the pipe.
enum StartupByte : char {
    // Every module is loaded; the launching process exits 0.
    Ready = 1,
    // The child ends before it is ready and has said why; the launching process exits as it does.
    Explained = 2,
};

// Why a child that ended looks as it does, for the launching process's word on it.
QString describeEnd(int status)
{
    if (WIFSIGNALED(status)) {
        const char *name = sigabbrev_np(WTERMSIG(status));
        return name ? QStringLiteral("it was killed by SIG%1").arg(QLatin1String(name))
                    : QStringLiteral("it was killed by signal %1").arg(WTERMSIG(status));
    }
    return QStringLiteral("it exited with status %1").arg(WEXITSTATUS(status));
}

// The launching process: blocks until the child reports readiness or is gone, whichever comes first,
// and gives its own exit status: 0 for a ready child, the child's own when it ended having said why,
// and 1 with a word on how it ended when it ended without a word.
int waitForReadiness(const UniqueFd &readEnd, pid_t child)
{
    char byte = 0;
    ssize_t got;
    while ((got = read(readEnd.get(), &byte, 1)) < 0 && errno == EINTR) { }
    if (got == 1 && byte == Ready)
        return 0;
    // The pipe's write end closes only as the child ends.
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR) { }
    if (got == 1 && byte == Explained && reaped == child && WIFEXITED(status))
        return WEXITSTATUS(status);
    if (reaped != child) {
        qCWarning(ZONDX11) << "The background process ended before it was ready; no module runs";
        return 1;
    }
    qCWarning(ZONDX11).noquote() << "The background process ended before it was ready:" << describeEnd(status)
                                 << "(see the log of zond-x11); no module runs";
    return 1;
}

void writeStartupByte(int fd, StartupByte byte)
{
    while (write(fd, &byte, 1) < 0 && errno == EINTR) { }
}

// The X display the toolkit will connect to: the value of the -display option, else DISPLAY.
QByteArray chosenDisplay(int argc, char **argv, bool *fromOption)
{
    *fromOption = false;
    QByteArray display = qgetenv("DISPLAY");
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "-display") == 0 || qstrcmp(argv[i], "--display") == 0) {
            display = argv[++i];
            *fromOption = true;
        }
    }
    return display;
}

// The lock of one zond-x11 per user and X server: in the runtime directory, named after the server
// (its host and display number, not the screen), so that ":0", ":0.1" and "unix:0" share one.
QString instanceLockPath(const QByteArray &display)
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    char *host = nullptr;
    int number = 0;
    if (runtimeDir.isEmpty() || display.isEmpty()
        || !xcb_parse_display(display.constData(), &host, &number, nullptr))
        return {};
    QByteArray server(host);
    std::free(host);
    if (server == "unix")
        server.clear();
    // A host name holds no '/', but DISPLAY may hold anything.
    for (char &c : server) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            c = '_';
    }
    return runtimeDir + QStringLiteral("/zond-x11-%1:%2.lock").arg(QString::fromLatin1(server)).arg(number);
}

// Takes the lock of the display, or says who holds it; false when another zond-x11 serves it.
bool isOnlyInstance(const InstanceLock &lock, const QString &path, const QByteArray &display)
{
    switch (lock.status()) {
    case InstanceLock::Status::Held:
        return true;
    case InstanceLock::Status::HeldElsewhere:
        if (lock.holderPid() > 0) {
            qCInfo(ZONDX11).nospace().noquote()
                << "Another zond-x11 is already running for this user on display " << display << " (PID "
                << lock.holderPid() << "); exiting";
        } else {
            qCInfo(ZONDX11).nospace().noquote()
                << "Another zond-x11 is already running for this user on display " << display << "; exiting";
        }
        return false;
    case InstanceLock::Status::Failed:
        qCWarning(ZONDX11).nospace() << "Cannot lock " << path << ": " << strerror(-lock.error())
                                     << "; a second zond-x11 on this display would not be noticed";
        return true;
    }
    return true;
}

// When the caller started us with two of its standard streams closed, pipe() hands out 0, 1 or 2 for
// the write end, and the redirection below would silently replace it with /dev/null: the launching
// process would then be released before any module exists. Keep it clear of the standard streams.
void keepClearOfStandardStreams(UniqueFd &fd)
{
    if (fd.get() > STDERR_FILENO)
        return;
    const int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved >= 0)
        fd.reset(moved);
}

// A standard stream the caller closed is /dev/null until readiness, so that no file a module opens
// takes its number and receives the messages meant for the terminal.
void fillClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0 && devNull != fd) {
            (void)dup2(devNull, fd);
            (void)close(devNull);
        }
    }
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
    writeStartupByte(writeEnd.get(), Ready);
    if (ignoring)
        (void)sigaction(SIGPIPE, &previous, nullptr);
}

// The child keeps the launching process's standard streams until it is ready, so that what goes
// wrong at start-up (the display, a module that cannot load) reaches the terminal or the unit's log.
int runChild(int &argc, char **argv, UniqueFd writeEnd)
{
    keepClearOfStandardStreams(writeEnd);
    fillClosedStandardStreams();
    if (setsid() < 0) {
        qCWarning(ZONDX11, "Failed to take control of the new session");
        writeStartupByte(writeEnd.get(), Explained);
        return 1;
    }

    bool displayFromOption = false;
    const QByteArray display = chosenDisplay(argc, argv, &displayFromOption);
    const QString lockPath = instanceLockPath(display);
    std::optional<InstanceLock> instance;
    if (!lockPath.isEmpty()) {
        instance.emplace(InstanceLock::acquire(lockPath));
        if (!isOnlyInstance(*instance, lockPath, display)) {
            writeStartupByte(writeEnd.get(), Explained);
            return 0;
        }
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
    const QString where = displayFromOption
        ? QStringLiteral("-display \"%1\"").arg(QString::fromLocal8Bit(display))
        : PlatformFailureGuard::describeVariable("DISPLAY");
    std::optional<PlatformFailureGuard> platformFailure(
        std::in_place, ZONDX11(), QStringLiteral("Cannot connect to the X display (%1); exiting").arg(where),
        [fd = writeEnd.get()] { writeStartupByte(fd, Explained); });
    QGuiApplication app(argc, argv);
    platformFailure.reset();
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
        redirectStandardStreamsToDevNull();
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
    // Close-on-exec: a program that a module starts must not hold the launching process up.
    if (pipe2(ends, O_CLOEXEC) < 0) {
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
        return waitForReadiness(readEnd, pid);
    }
    readEnd.reset();
    return runChild(argc, argv, std::move(writeEnd));
}
