// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// zond and zond-x11 with and without the user's session bus, on a real X server, on a machine where
// libdbus could start a bus of its own through X11 (dbus-x11's dbus-launch): where a bus runs they
// use it, where none does D-Bus is unavailable, and neither ever leaves another process behind or
// keeps an X server with -terminate running. The test process is a child subreaper, so that whatever
// the programs start and abandon becomes its child.
#include "orphanreaper.h"
#include "xvfbserver.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/prctl.h>

using namespace Qt::StringLiterals;

namespace {

// EmptyAddress: no bus, and DBUS_SESSION_BUS_ADDRESS set but empty, which libdbus reads as unset.
enum class Bus { None, EmptyAddress, InRuntimeDirectory, ByAddress };

// A session bus of the test's own, listening on socketPath.
class SessionBus
{
public:
    bool start(const QString &socketPath)
    {
        address = u"unix:path="_s + socketPath;
        daemon.start(u"dbus-daemon"_s,
                     {u"--session"_s, u"--nofork"_s, u"--nosyslog"_s, u"--address="_s + address,
                      u"--print-address=1"_s});
        // It prints its address once it listens.
        return daemon.waitForStarted(10000)
            && QTest::qWaitFor(
                   [this] { return daemon.canReadLine() || daemon.state() == QProcess::NotRunning; }, 30000)
            && daemon.canReadLine();
    }
    ~SessionBus()
    {
        daemon.terminate();
        if (!daemon.waitForFinished(10000))
            daemon.kill();
        (void)daemon.waitForFinished(10000);
    }
    pid_t pid() const { return pid_t(daemon.processId()); }

    QString address;

private:
    QProcess daemon;
};

bool endAndReap(pid_t pid)
{
    return ::kill(pid, SIGTERM) == 0 && reapOrphan(pid, 30000);
}

} // namespace

class TestSessionBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void usesTheBusOrNoneAndStartsNothing_data();
    void usesTheBusOrNoneAndStartsNothing();
};

void TestSessionBus::initTestCase()
{
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    QVERIFY2(!QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty(), "dbus-daemon is not installed");
    // Without it libdbus cannot start a bus, and the rows without one pass whatever the programs do.
    if (QStandardPaths::findExecutable(u"dbus-launch"_s).isEmpty())
        qWarning("dbus-launch is not installed (Debian package dbus-x11): nothing could start a bus here");
}

void TestSessionBus::cleanup()
{
    // What a failed row left behind, so that the next row starts with none of it.
    killChildren();
}

void TestSessionBus::usesTheBusOrNoneAndStartsNothing_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<Bus>("bus");

    for (const QString &program : {u"zond"_s, u"zond-x11"_s}) {
        const QByteArray name = program.toUtf8();
        QTest::newRow(name + ", no session bus") << program << Bus::None;
        QTest::newRow(name + ", an empty bus address") << program << Bus::EmptyAddress;
        QTest::newRow(name + ", bus in the runtime directory") << program << Bus::InRuntimeDirectory;
        QTest::newRow(name + ", bus by address") << program << Bus::ByAddress;
    }
}

void TestSessionBus::usesTheBusOrNoneAndStartsNothing()
{
    QFETCH(QString, program);
    QFETCH(Bus, bus);

    XvfbServer server({u"-terminate"_s});
    QVERIFY(server.start());
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString runtime = scratch.filePath(u"runtime"_s);
    QVERIFY(QDir().mkdir(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString report = scratch.filePath(u"report"_s);

    SessionBus sessionBus;
    QList<pid_t> expected;
    if (bus == Bus::InRuntimeDirectory || bus == Bus::ByAddress) {
        const QString socket
            = bus == Bus::InRuntimeDirectory ? runtime + u"/bus"_s : scratch.filePath(u"bus"_s);
        QVERIFY(sessionBus.start(socket));
        expected.append(sessionBus.pid());
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"XAUTHORITY"_s, u"SESSION_MANAGER"_s,
                                u"DBUS_SESSION_BUS_ADDRESS"_s, u"AT_SPI_BUS_ADDRESS"_s, u"QT_QPA_PLATFORM"_s,
                                u"LD_BIND_NOW"_s, u"QT_IM_MODULE"_s})
        environment.remove(name);
    environment.insert(u"DISPLAY"_s, server.display());
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    environment.insert(u"QT_PLUGIN_PATH"_s, QStringLiteral(SESSIONBUS_PROBE_ROOT));
    environment.insert(u"SESSIONBUS_TEST_REPORT"_s, report);
    if (bus == Bus::ByAddress)
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, sessionBus.address);
    if (bus == Bus::EmptyAddress)
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString());

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const bool daemon = program == u"zond-x11"_s;
    process.start(daemon ? QStringLiteral(ZONDX11_PATH) : QStringLiteral(ZOND_PATH));
    QVERIFY(process.waitForStarted(10000));
    pid_t pid = pid_t(process.processId());
    if (daemon) {
        // The launching process exits once the modules exist; the daemon is adopted here.
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        const QList<pid_t> daemons = adoptedChildrenNamed("zond-x11");
        QCOMPARE(daemons.size(), 1);
        pid = daemons.constFirst();
    }
    const auto cleanUp = qScopeGuard([&] {
        if (daemon)
            (void)endAndReap(pid);
    });

    // The probe module used the bus at its creation: whatever D-Bus would start has started by now.
    QByteArrayList lines;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile file(report);
            lines = file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QByteArrayList();
            return lines.size() == 6;
        }(),
        30000);
    const QByteArrayList left = strays(pid, expected, {"Xvfb"});
    QVERIFY2(left.isEmpty(), left.join(", ").constData());
    const bool noBus = bus == Bus::None || bus == Bus::EmptyAddress;
    QCOMPARE(lines.at(0), noBus ? "unavailable"_ba : "connected"_ba);
    // What the programs may set for themselves never reaches their children.
    const QByteArray childAddress = bus == Bus::ByAddress ? sessionBus.address.toUtf8()
        : bus == Bus::EmptyAddress                        ? QByteArray()
                                                          : "unset"_ba;
    QCOMPARE(lines.at(1), childAddress);
    QCOMPARE(lines.at(2), "unset"_ba); // LD_BIND_NOW
    QCOMPARE(lines.at(3), "unset"_ba); // QT_IM_MODULE
    QCOMPARE(lines.at(4), "unset"_ba); // QT_QPA_PLATFORM, which zond-x11 sets to "xcb" for itself

    if (daemon) {
        // Only zond-x11 is left on the server, and it asked not to be counted: a client that comes
        // and goes ends the server.
        QProcess xdpyinfo;
        xdpyinfo.setStandardOutputFile(QProcess::nullDevice());
        xdpyinfo.start(u"xdpyinfo"_s, {u"-display"_s, server.display()});
        QVERIFY(xdpyinfo.waitForFinished(30000));
        QCOMPARE(xdpyinfo.exitCode(), 0);
        QVERIFY2(server.waitForExit(30000), "the X server keeps running with only zond-x11 connected");
    } else {
        QVERIFY(::kill(pid, SIGTERM) == 0);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
    const QByteArrayList afterwards = strays(pid, expected, {"Xvfb"});
    QVERIFY2(afterwards.isEmpty(), afterwards.join(", ").constData());
}

QTEST_GUILESS_MAIN(TestSessionBus)
#include "tst_sessionbus.moc"
