// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// zond-x11 as a real process on a real X server. The test process is a child subreaper, so the
// background child, orphaned when the launching process exits, becomes its child and can be reaped.
#include "orphanreaper.h"
#include "unusableplugins.h"
#include "xvfbserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString probeRoot = QStringLiteral(ZONDX11_TEST_PLUGIN_ROOT "/probe");
const QString emptyRoot = QStringLiteral(ZONDX11_TEST_PLUGIN_ROOT "/empty");

enum ClosedStream { NoneClosed = 0, StdinClosed = 1, StdoutClosed = 2, StderrClosed = 4 };

// The fields of /proc/<pid>/stat after the command name, which may itself hold spaces and parentheses.
QList<QByteArray> statFields(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// Every zond-x11 that is our child, running or a zombie: the orphaned background children.
QList<pid_t> orphanedDaemons()
{
    return adoptedChildrenNamed("zond-x11");
}

// Waits for the child to end and returns its wait status, or -1 when it is still running at the end.
int reap(pid_t pid, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        int status = 0;
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid)
            return status;
        if (result < 0)
            return -1;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return -1;
}

// Sends SIGTERM and reaps the process: true when that signal ended it.
bool endsOnSigterm(pid_t pid)
{
    if (kill(pid, SIGTERM) != 0)
        return false;
    const int status = reap(pid, 60000);
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
}

bool isRunning(pid_t pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return !fields.isEmpty() && fields[0] != "Z";
}

// Whether the process ignores sig, from the mask of ignored signals in /proc/<pid>/status.
bool ignoresSignal(pid_t pid, int sig)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigIgn:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (sig - 1)) & 1;
    }
    return false;
}

// A Unix socket where a session manager would listen: it takes every connection, counts it and
// hangs up at once, so that a client that does try session management goes on without it.
class SessionManagerSocket
{
public:
    explicit SessionManagerSocket(const QString &path)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || encoded.size() >= qsizetype(sizeof address.sun_path)
            || ::pipe2(stop, O_CLOEXEC) != 0)
            return;
        std::memcpy(address.sun_path, encoded.constData(), encoded.size());
        if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::listen(listener, 8) != 0)
            return;
        // What SESSION_MANAGER holds: transport, host (left out: this one) and the socket's path.
        managerAddress = QStringLiteral("local/:") + path;
        thread = std::thread([this] { serve(); });
    }
    ~SessionManagerSocket()
    {
        if (thread.joinable()) {
            (void)::write(stop[1], "x", 1);
            thread.join();
        }
        for (const int fd : {listener, stop[0], stop[1]}) {
            if (fd >= 0)
                (void)::close(fd);
        }
    }

    // The value for SESSION_MANAGER; empty when the socket could not be set up.
    QString address() const { return managerAddress; }
    int connections() const { return accepted; }

private:
    void serve()
    {
        pollfd fds[2] = {{listener, POLLIN, 0}, {stop[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) >= 0 && !(fds[1].revents & POLLIN)) {
            if (!(fds[0].revents & POLLIN))
                continue;
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                ++accepted;
                (void)::close(connection);
            }
        }
    }

    int listener = -1;
    int stop[2] = {-1, -1};
    std::atomic<int> accepted = 0;
    QString managerAddress;
    std::thread thread;
};

} // namespace

class TestZondX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startsInBackground_data();
    void startsInBackground();
    void exitsWithEventLoopResult_data();
    void exitsWithEventLoopResult();
    void childDyingBeforeReadinessFailsLauncher_data();
    void childDyingBeforeReadinessFailsLauncher();
    void answersTheCommandLine_data();
    void answersTheCommandLine();
    void runsOncePerDisplay();
    void namesEveryPluginFileItCannotUse();
    void emptyNamespaceRunsIdle();
    void startupPipeFailure();
    void launcherGoneBeforeReadiness();
    void takesNoPartInSessionManagement();
    void quitsOnlyWhenTheLoopIsEnded_data();
    void quitsOnlyWhenTheLoopIsEnded();
    void argumentsGoToTheApplication();
    void modulesMeetQtInTheUsersLanguage_data();
    void modulesMeetQtInTheUsersLanguage();
    void disconnectModeLetsServerExit();
    void plainClientKeepsServerRunning();
    void startsWithoutXfixes();
    void linksNoWidgets();

private:
    QProcessEnvironment environment(const QString &display, const QString &pluginRoot) const;
    // Runs the launching process to its end; returns its exit code, or -1 when it did not exit normally.
    int launch(const QProcessEnvironment &env, int closedStreams = NoneClosed,
               const QStringList &arguments = {});
    // Runs the launching process to its end with its standard output and error kept.
    struct Answer
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    Answer run(const QProcessEnvironment &env, const QStringList &arguments);
    // The one background child of the last launch.
    pid_t daemonPid();
    QStringList trace() const;

    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<QTemporaryDir> scratch;
    QStringList traceAtLauncherExit;
};

void TestZondX11::initTestCase()
{
    QVERIFY(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    // The child that dies in the toolkit aborts; a core file per run is of no use here.
    const rlimit noCore {0, 0};
    QVERIFY(setrlimit(RLIMIT_CORE, &noCore) == 0);
    QVERIFY(QFile::exists(QStringLiteral(ZONDX11_PATH)));

    server = std::make_unique<XvfbServer>();
    QVERIFY(server->start());
}

void TestZondX11::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    QVERIFY(QDir(scratch->path()).mkdir(QStringLiteral("runtime")));
    QVERIFY(QFile::setPermissions(scratch->filePath(QStringLiteral("runtime")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    traceAtLauncherExit.clear();
}

void TestZondX11::cleanup()
{
    for (const pid_t pid : orphanedDaemons()) {
        (void)kill(pid, SIGKILL);
        (void)reap(pid, 30000);
    }
    scratch.reset();
}

QProcessEnvironment TestZondX11::environment(const QString &display, const QString &pluginRoot) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No session bus: tst_sessionbus covers zond-x11 with one.
    for (const char *name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(QLatin1String(name));
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    // zond-x11 must replace this with "xcb".
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), pluginRoot);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch->filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("ZONDX11_TEST_TRACE"), scratch->filePath(QStringLiteral("trace")));
    return env;
}

int TestZondX11::launch(const QProcessEnvironment &env, int closedStreams, const QStringList &arguments)
{
    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.setChildProcessModifier([closedStreams] {
        for (int fd = 0; fd < 3; ++fd) {
            if (closedStreams & (1 << fd))
                (void)::close(fd);
        }
    });
    launcher.start(QStringLiteral(ZONDX11_PATH), arguments);
    if (!launcher.waitForFinished(60000))
        return -1;
    traceAtLauncherExit = trace();
    return launcher.exitStatus() == QProcess::NormalExit ? launcher.exitCode() : -1;
}

pid_t TestZondX11::daemonPid()
{
    const QList<pid_t> daemons = orphanedDaemons();
    return daemons.size() == 1 ? daemons.first() : -1;
}

QStringList TestZondX11::trace() const
{
    QFile file(scratch->filePath(QStringLiteral("trace")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void TestZondX11::startsInBackground_data()
{
    QTest::addColumn<int>("closedStreams");
    QTest::newRow("all streams open") << int(NoneClosed);
    QTest::newRow("stdin closed") << int(StdinClosed);
    // Two closed streams put the pipe's write end on a standard stream.
    QTest::newRow("stdin and stdout closed") << int(StdinClosed | StdoutClosed);
    QTest::newRow("stdout and stderr closed") << int(StdoutClosed | StderrClosed);
    QTest::newRow("all streams closed") << int(StdinClosed | StdoutClosed | StderrClosed);
}

void TestZondX11::startsInBackground()
{
    QFETCH(int, closedStreams);
    QProcessEnvironment env = environment(server->display(), probeRoot);
    // A module that takes its time: the launcher may only go once it exists.
    env.insert(QStringLiteral("ZONDX11_TEST_DELAY_MS"), QStringLiteral("1000"));

    QCOMPARE(launch(env, closedStreams), 0);
    QCOMPARE(traceAtLauncherExit, (QStringList {"platform xcb", "create probe"}));

    const pid_t pid = daemonPid();
    QVERIFY(pid > 0);
    QVERIFY(isRunning(pid));
    // Its own session, of which it is the leader.
    const QList<QByteArray> fields = statFields(pid);
    QVERIFY(fields.size() > 3);
    QCOMPARE(fields[3].toInt(), pid);
    QVERIFY(fields[3].toInt() != getsid(0));
    for (int fd = 0; fd < 3; ++fd) {
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd)),
                 QStringLiteral("/dev/null"));
    }
}

void TestZondX11::exitsWithEventLoopResult_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::newRow("0") << 0;
    QTest::newRow("7") << 7;
    QTest::newRow("42") << 42;
}

void TestZondX11::exitsWithEventLoopResult()
{
    QFETCH(int, exitCode);
    QProcessEnvironment env = environment(server->display(), probeRoot);
    env.insert(QStringLiteral("ZONDX11_TEST_EXIT_CODE"), QString::number(exitCode));

    QCOMPARE(launch(env), 0);
    const pid_t pid = daemonPid();
    QVERIFY(pid > 0);
    const int status = reap(pid, 60000);
    QVERIFY(status != -1);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), exitCode);
    // The module went before the application and while its X connection was still usable.
    QCOMPARE(trace().last(), QStringLiteral("delete probe app=yes x11=yes"));
}

TestZondX11::Answer TestZondX11::run(const QProcessEnvironment &env, const QStringList &arguments)
{
    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.start(QStringLiteral(ZONDX11_PATH), arguments);
    Answer answer;
    if (!launcher.waitForFinished(60000) || launcher.exitStatus() != QProcess::NormalExit)
        return answer;
    answer.exitCode = launcher.exitCode();
    answer.out = launcher.readAllStandardOutput();
    answer.err = launcher.readAllStandardError();
    return answer;
}

void TestZondX11::childDyingBeforeReadinessFailsLauncher_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("crash");
    QTest::addColumn<QByteArray>("error");

    const QByteArray category = "org.orv.brisna.zond.x11: ";
    QTest::newRow("no DISPLAY") << QString() << QStringList() << false
                                << category + "Cannot connect to the X display (DISPLAY unset); exiting\n";
    QTest::newRow("no server on DISPLAY")
        << QStringLiteral(":65000") << QStringList() << false
        << category + "Cannot connect to the X display (DISPLAY=\":65000\"); exiting\n";
    QTest::newRow("no server on -display")
        << QString() << QStringList {QStringLiteral("-display"), QStringLiteral(":65000")} << false
        << category + "Cannot connect to the X display (-display \":65000\"); exiting\n";
    // The launcher learns it from the child's end alone.
    QTest::newRow("a module crashes in its constructor") << QStringLiteral("server") << QStringList() << true
                                                         << category
            + "The background process ended before it was ready: it was killed by SIGABRT (see the log of "
              "zond-x11); no module runs\n";
}

// A child that never became ready fails the start: the launcher says why, once, and exits 1.
void TestZondX11::childDyingBeforeReadinessFailsLauncher()
{
    QFETCH(QString, display);
    QFETCH(QStringList, arguments);
    QFETCH(bool, crash);
    QFETCH(QByteArray, error);
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/.X11-unix/X65000")));

    QProcessEnvironment env
        = environment(display == QStringLiteral("server") ? server->display() : display, probeRoot);
    if (crash)
        env.insert(QStringLiteral("ZONDX11_TEST_CRASH"), QStringLiteral("1"));
    const Answer answer = run(env, arguments);
    QCOMPARE(answer.err, error);
    QCOMPARE(answer.exitCode, 1);
    // The launcher reaped it: nothing is left behind, and no module was made.
    QCOMPARE(orphanedDaemons(), QList<pid_t>());
    QCOMPARE(trace(), QStringList());
}

void TestZondX11::answersTheCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const QByteArray usage = "Usage: zond-x11 [OPTION]... [QT OPTION]...\n"
                             "Hosts the modules of the plug-in namespace zq6/zond-x11, which need an X11 "
                             "connection, in a\n"
                             "background process of its own; one zond-x11 runs per user and display.\n"
                             "\n"
                             "  -h, --help     show this help and exit\n"
                             "      --version  show the version and exit\n"
                             "\n"
                             "Qt's own options for X11, such as -display NAME, go to the toolkit.\n"
                             "zond-x11 returns once its modules are loaded; see zond-x11(1).\n";
    QTest::newRow("--help") << QStringList {QStringLiteral("--help")} << 0 << usage << QByteArray();
    QTest::newRow("-h") << QStringList {QStringLiteral("-h")} << 0 << usage << QByteArray();
    QTest::newRow("--version") << QStringList {QStringLiteral("--version")} << 0
                               << QByteArray("zond-x11 (brisna) " BRISNA_VERSION "\n") << QByteArray();
    QTest::newRow("help after a toolkit option")
        << QStringList {QStringLiteral("-display"), QStringLiteral(":1"), QStringLiteral("-h")} << 0 << usage
        << QByteArray();
    QTest::newRow("unknown option") << QStringList {QStringLiteral("--bogus")} << 2 << QByteArray()
                                    << "zond-x11: unknown option '--bogus'\n" + usage;
    QTest::newRow("the platform is not the user's to choose")
        << QStringList {QStringLiteral("-platform"), QStringLiteral("wayland")} << 2 << QByteArray()
        << "zond-x11: unknown option '-platform'\n" + usage;
    QTest::newRow("extra argument") << QStringList {QStringLiteral("now")} << 2 << QByteArray()
                                    << "zond-x11: unexpected argument 'now'\n" + usage;
    QTest::newRow("option without its value") << QStringList {QStringLiteral("-display")} << 2 << QByteArray()
                                              << "zond-x11: missing value for option '-display'\n" + usage;
}

// Answered by the launching process itself: no background process, no module, no X connection.
void TestZondX11::answersTheCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    const Answer answer = run(environment(server->display(), probeRoot), arguments);
    QCOMPARE(answer.out, out);
    QCOMPARE(answer.err, err);
    QCOMPARE(answer.exitCode, exitCode);
    QCOMPARE(orphanedDaemons(), QList<pid_t>());
    QCOMPARE(trace(), QStringList());
}

void TestZondX11::runsOncePerDisplay()
{
    QCOMPARE(launch(environment(server->display(), probeRoot)), 0);
    const pid_t first = daemonPid();
    QVERIFY(first > 0);

    // The same server under another spelling, screen and all.
    const QString sameServer = server->display() + QStringLiteral(".0");
    const Answer second = run(environment(sameServer, probeRoot), {});
    QCOMPARE(second.err,
             QStringLiteral("org.orv.brisna.zond.x11: Another zond-x11 is already running for this user on "
                            "display %1 (PID %2); exiting\n")
                 .arg(sameServer)
                 .arg(first)
                 .toUtf8());
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(orphanedDaemons(), QList<pid_t> {first});
    QCOMPARE(trace(), (QStringList {"platform xcb", "create probe"}));

    // Another server is another matter.
    XvfbServer other;
    QVERIFY(other.start());
    QCOMPARE(launch(environment(other.display(), probeRoot)), 0);
    QCOMPARE(orphanedDaemons().size(), 2);
}

// Said before the child is ready, so where the launching process writes: a person at a terminal, or
// the unit's log, reads it.
void TestZondX11::namesEveryPluginFileItCannotUse()
{
    const QString root = scratch->filePath(QStringLiteral("unusable"));
    const QStringList warnings = UnusablePlugins::make(
        root + QStringLiteral("/zq6/zond-x11"), probeRoot + QStringLiteral("/zq6/zond-x11/probe.so"),
        QStringLiteral(ZONDX11_REJECTED_PLUGIN), QStringLiteral(PLAIN_LIBRARY));
    QVERIFY(!warnings.isEmpty());

    const Answer answer = run(environment(server->display(), root + u':' + probeRoot), {});
    QCOMPARE(answer.err, (warnings.join(u'\n') + u'\n').toUtf8());
    QCOMPARE(answer.exitCode, 0);
    // The plug-in that can be used is.
    QCOMPARE(trace(), (QStringList {"platform xcb", "create probe"}));
}

void TestZondX11::emptyNamespaceRunsIdle()
{
    QCOMPARE(launch(environment(server->display(), emptyRoot)), 0);
    const pid_t pid = daemonPid();
    QVERIFY(pid > 0);
    QVERIFY(isRunning(pid));
    QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)),
             QFileInfo(QStringLiteral(ZONDX11_PATH)).canonicalFilePath());

    // It installs no handler of its own: a terminating signal simply ends it.
    QVERIFY(endsOnSigterm(pid));
}

void TestZondX11::startupPipeFailure()
{
    QProcess launcher;
    QProcessEnvironment env = environment(server->display(), probeRoot);
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{category}|%{type}|%{message}"));
    launcher.setProcessEnvironment(env);
    // With the standard streams open, one free descriptor is enough to load the program but not for
    // the two ends of a pipe.
    launcher.setChildProcessModifier([] {
        // Whatever the test process leaks into its children would take that one descriptor.
        (void)close_range(3, ~0u, 0);
        const rlimit fewFiles {4, 4};
        (void)setrlimit(RLIMIT_NOFILE, &fewFiles);
    });
    launcher.start(QStringLiteral(ZONDX11_PATH), {});
    QVERIFY(launcher.waitForFinished(60000));
    QCOMPARE(launcher.readAllStandardError(),
             QByteArray("org.orv.brisna.zond.x11|warning|Could not create the startup pipe\n"));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 1);
    QCOMPARE(orphanedDaemons(), QList<pid_t>());
}

void TestZondX11::launcherGoneBeforeReadiness()
{
    // The module holds start-up until released, and the launcher is gone by then.
    const QString hold = scratch->filePath(QStringLiteral("hold"));
    QCOMPARE(::mkfifo(QFile::encodeName(hold).constData(), 0600), 0);
    QProcessEnvironment env = environment(server->display(), probeRoot);
    env.insert(QStringLiteral("ZONDX11_TEST_HOLD"), hold);
    env.insert(QStringLiteral("ZONDX11_TEST_ONCE_RUNNING"), QStringLiteral("trace"));

    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.start(QStringLiteral(ZONDX11_PATH), {});
    QTRY_VERIFY_WITH_TIMEOUT(trace().contains(QStringLiteral("hold")), 60000);
    launcher.kill();
    QVERIFY(launcher.waitForFinished(30000));
    const pid_t pid = daemonPid();
    QVERIFY(pid > 0);

    QFile release(hold);
    QVERIFY(release.open(QIODevice::WriteOnly));
    release.close();

    // The readiness byte finds no reader; the daemon goes on to serve.
    QTRY_VERIFY_WITH_TIMEOUT(trace().contains(QStringLiteral("running")) || !isRunning(pid), 60000);
    QVERIFY2(isRunning(pid), "the daemon died on its readiness byte");
    QCOMPARE(trace(), (QStringList {"hold", "platform xcb", "create probe", "running"}));
    // With the usual disposition back, for the modules and the toolkit.
    QVERIFY(!ignoresSignal(pid, SIGPIPE));

    QVERIFY(endsOnSigterm(pid));
}

void TestZondX11::takesNoPartInSessionManagement()
{
    // The toolkit would connect to the session manager named here while the application starts.
    const SessionManagerSocket manager(scratch->filePath(QStringLiteral("ice")));
    QVERIFY(!manager.address().isEmpty());
    QProcessEnvironment env = environment(server->display(), probeRoot);
    env.insert(QStringLiteral("SESSION_MANAGER"), manager.address());

    QCOMPARE(launch(env), 0);
    const pid_t pid = daemonPid();
    QVERIFY(pid > 0);
    QVERIFY(isRunning(pid));
    QCOMPARE(manager.connections(), 0);
}

void TestZondX11::quitsOnlyWhenTheLoopIsEnded_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::newRow("a module shows and closes a window") << QStringLiteral("window");
    QTest::newRow("a module takes and drops a quit lock") << QStringLiteral("quitlock");
}

void TestZondX11::quitsOnlyWhenTheLoopIsEnded()
{
    QFETCH(QString, trigger);
    QProcessEnvironment env = environment(server->display(), probeRoot);
    env.insert(QStringLiteral("ZONDX11_TEST_ONCE_RUNNING"), trigger);

    QCOMPARE(launch(env), 0);
    const pid_t pid = daemonPid();
    QVERIFY(pid > 0);
    // A quit the trigger caused would end the loop before the probe's next pass, and the module
    // would go ("delete probe ...") in place of "running".
    QTRY_VERIFY_WITH_TIMEOUT(trace().size() > 2, 60000);
    QCOMPARE(trace(), (QStringList {"platform xcb", "create probe", "running"}));
    QVERIFY(isRunning(pid));

    QVERIFY(endsOnSigterm(pid));
}

void TestZondX11::modulesMeetQtInTheUsersLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("expected");

    QTest::newRow("he") << QStringLiteral("he")
                        << QStringLiteral("language \u05D1\u05D9\u05D8\u05D5\u05DC rtl");
    QTest::newRow("fr") << QStringLiteral("fr") << QStringLiteral("language Annuler ltr");
    QTest::newRow("no catalogue") << QStringLiteral("eo") << QStringLiteral("language Cancel ltr");
}

// Qt's own catalogue is in place, with its direction, before the first module exists.
void TestZondX11::modulesMeetQtInTheUsersLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, expected);

    QProcessEnvironment env = environment(server->display(), probeRoot);
    env.insert(QStringLiteral("ZONDX11_TEST_TRACE_LANGUAGE"), QStringLiteral("1"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("LANGUAGE"), language);
    QCOMPARE(launch(env), 0);
    QCOMPARE(traceAtLauncherExit, (QStringList {"platform xcb", expected, "create probe"}));
    const pid_t pid = daemonPid();
    QVERIFY(pid > 0);
    QVERIFY(endsOnSigterm(pid));
}

void TestZondX11::argumentsGoToTheApplication()
{
    // No DISPLAY: only the toolkit's own option can lead the daemon to the server.
    QProcessEnvironment env = environment(QString(), probeRoot);
    env.insert(QStringLiteral("ZONDX11_TEST_TRACE_ARGUMENTS"), QStringLiteral("1"));

    QCOMPARE(
        launch(env, NoneClosed, {QStringLiteral("-display"), server->display(), QStringLiteral("-reverse")}),
        0);
    // The toolkit took its options.
    QCOMPARE(traceAtLauncherExit, (QStringList {"platform xcb", "arguments ", "create probe"}));
    const pid_t pid = daemonPid();
    QVERIFY(pid > 0);
    QVERIFY(isRunning(pid));
}

void TestZondX11::disconnectModeLetsServerExit()
{
    XvfbServer terminating({QStringLiteral("-terminate")});
    QVERIFY(terminating.start());
    QCOMPARE(launch(environment(terminating.display(), probeRoot)), 0);
    const pid_t pid = daemonPid();
    QVERIFY(pid > 0);
    QVERIFY(terminating.isRunning());

    QProcess xdpyinfo;
    xdpyinfo.setStandardOutputFile(QProcess::nullDevice());
    xdpyinfo.start(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), terminating.display()});
    QVERIFY(xdpyinfo.waitForFinished(30000));
    QCOMPARE(xdpyinfo.exitCode(), 0);
    // Only zond-x11 is left, and it asked not to be counted.
    QVERIFY(terminating.waitForExit(30000));
    // And it goes with its server, rather than being ended at clean-up on its way out.
    QVERIFY2(reap(pid, 60000) != -1, "zond-x11 outlives its X server");
}

void TestZondX11::plainClientKeepsServerRunning()
{
    XvfbServer terminating({QStringLiteral("-terminate")});
    QVERIFY(terminating.start());
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), terminating.display());
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(ZONDX11_STAYCONNECTED_PATH), {});
    QVERIFY(client.waitForReadyRead(30000));
    QCOMPARE(client.readLine(), QByteArray("connected\n"));

    for (int round = 0; round < 2; ++round) {
        QProcess xdpyinfo;
        xdpyinfo.setStandardOutputFile(QProcess::nullDevice());
        xdpyinfo.start(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), terminating.display()});
        QVERIFY(xdpyinfo.waitForFinished(30000));
        QCOMPARE(xdpyinfo.exitCode(), 0);
    }
    QVERIFY(terminating.isRunning());

    // And the server does end once that client is gone too: the control for the test above.
    client.closeWriteChannel();
    QVERIFY(client.waitForFinished(30000));
    QVERIFY(terminating.waitForExit(30000));
}

void TestZondX11::startsWithoutXfixes()
{
    // The warning goes to the journal, or nowhere when none runs: tst_journal reads it back, and the
    // in-process test of the step asserts its text.
    XvfbServer noXfixes({QStringLiteral("-extension"), QStringLiteral("XFIXES")});
    QVERIFY(noXfixes.start());
    QCOMPARE(launch(environment(noXfixes.display(), probeRoot)), 0);
    QCOMPARE(traceAtLauncherExit, (QStringList {"platform xcb", "create probe"}));
    const pid_t pid = daemonPid();
    QVERIFY(pid > 0);
    QVERIFY(isRunning(pid));
}

void TestZondX11::linksNoWidgets()
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(ZONDX11_PATH)});
    QVERIFY(ldd.waitForFinished(30000));
    QCOMPARE(ldd.exitCode(), 0);
    const QByteArray libraries = ldd.readAllStandardOutput();
    QVERIFY(libraries.contains("libQt6Gui"));
    QVERIFY(!libraries.contains("libQt6Widgets"));
}

QTEST_MAIN(TestZondX11)

#include "tst_zondx11.moc"
