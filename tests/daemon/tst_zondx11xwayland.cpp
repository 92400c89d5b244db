// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// zond-x11 on a rootless Xwayland started with -terminate under a private headless sway, the way a
// Wayland session starts X clients' server on demand: once only zond-x11 is left, Xwayland exits by
// itself, and zond-x11 leaves no process behind, also where libdbus could start a bus of its own
// through X11 (dbus-x11's dbus-launch). The test process is a child subreaper, so that what the
// programs start and abandon becomes its child.
#include "orphanreaper.h"
#include "privatesway.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <signal.h>
#include <sys/prctl.h>

using namespace Qt::StringLiterals;

namespace {

// A rootless Xwayland of the session's user, started with -terminate; it is killed when the object
// goes if it is still running.
class TerminatingXwayland
{
public:
    explicit TerminatingXwayland(const PrivateSway &sway)
    {
        server.setProcessEnvironment(sway.environment());
        server.setStandardErrorFile(QProcess::nullDevice());
        // -displayfd: it picks a free display itself and names it on its standard output once it
        // takes clients.
        const QStringList line = sway.command(
            u"Xwayland"_s, {u"-terminate"_s, u"-nolisten"_s, u"tcp"_s, u"-displayfd"_s, u"1"_s});
        server.start(line.constFirst(), line.mid(1), QIODevice::ReadOnly);
    }
    ~TerminatingXwayland()
    {
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            (void)server.waitForFinished(10000);
        }
    }

    // Waits until the server takes clients; its display such as ":3", empty when it does not come up.
    QString waitForDisplay()
    {
        if (!QTest::qWaitFor(
                [this] { return server.canReadLine() || server.state() == QProcess::NotRunning; }, 30000)
            || !server.canReadLine())
            return {};
        const QByteArray number = server.readLine().trimmed();
        return number.isEmpty() ? QString() : u':' + QString::fromLatin1(number);
    }
    pid_t pid() const { return pid_t(server.processId()); }
    bool isRunning() const { return server.state() != QProcess::NotRunning; }

private:
    QProcess server;
};

} // namespace

class TestZondX11Xwayland : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void disconnectModeLetsXwaylandExit_data();
    void disconnectModeLetsXwaylandExit();

private:
    PrivateSway sway;
    QString stagedDaemon;
};

void TestZondX11Xwayland::initTestCase()
{
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    if (QStandardPaths::findExecutable(u"Xwayland"_s).isEmpty())
        QSKIP("Xwayland is not installed (Debian package xwayland)");
    QString whyNot;
    if (!sway.start(QSize(640, 480), &whyNot))
        QSKIP(qPrintable(u"No private sway: "_s + whyNot));

    // The session's user may not reach the build tree: zond-x11, its library and the modules run
    // from copies.
    stagedDaemon = sway.stage(QStringLiteral(ZONDX11_PATH), u"bin/zond-x11"_s);
    QVERIFY(!stagedDaemon.isEmpty());
    const QString library = QStringLiteral(BRISNA_CORE_LIBRARY);
    QVERIFY(!sway.stage(library, u"lib/"_s + QFileInfo(library).fileName()).isEmpty());
    QVERIFY(QDir().mkpath(sway.stagingDirectory() + u"/empty/zq6/zond-x11"_s));
    QVERIFY(!sway.stage(QStringLiteral(SESSIONBUS_PROBE_X11), u"sessionbus/zq6/zond-x11/sessionbusprobe.so"_s)
                 .isEmpty());
}

void TestZondX11Xwayland::cleanup()
{
    // What a failed row left behind, so that the next row starts with none of it; the session's
    // compositor serves every row.
    killChildren("sway");
}

void TestZondX11Xwayland::disconnectModeLetsXwaylandExit_data()
{
    QTest::addColumn<QString>("pluginRoot");
    QTest::addColumn<bool>("usesSessionBus");

    QTest::newRow("no module") << u"empty"_s << false;
    QTest::newRow("a module uses the session bus, none runs") << u"sessionbus"_s << true;
}

void TestZondX11Xwayland::disconnectModeLetsXwaylandExit()
{
    QFETCH(QString, pluginRoot);
    QFETCH(bool, usesSessionBus);

    // Without dbus-launch libdbus cannot start a bus, and the row would pass whatever zond-x11 does.
    if (usesSessionBus && QStandardPaths::findExecutable(u"dbus-launch"_s).isEmpty())
        QSKIP("dbus-launch is not installed (Debian package dbus-x11): nothing could start a bus here");

    TerminatingXwayland xwayland(sway);
    const QString display = xwayland.waitForDisplay();
    QVERIFY2(!display.isEmpty(), "Xwayland does not come up under the private sway");

    const QString report = sway.runtimeDirectory() + u"/report-"_s + pluginRoot;
    QProcessEnvironment environment = sway.environment();
    for (const QString &name :
         {u"DBUS_SESSION_BUS_ADDRESS"_s, u"SESSION_MANAGER"_s, u"AT_SPI_BUS_ADDRESS"_s, u"QT_QPA_PLATFORM"_s})
        environment.remove(name);
    environment.insert(u"DISPLAY"_s, display);
    environment.insert(u"QT_PLUGIN_PATH"_s, sway.stagingDirectory() + u'/' + pluginRoot);
    environment.insert(u"SESSIONBUS_TEST_REPORT"_s, report);

    // The launching process exits once the modules exist; the daemon is adopted here.
    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(QProcess::nullDevice());
    const QStringList line = sway.command(stagedDaemon);
    launcher.start(line.constFirst(), line.mid(1));
    QVERIFY(launcher.waitForFinished(30000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    const QList<pid_t> daemons = adoptedChildrenNamed("zond-x11");
    QCOMPARE(daemons.size(), 1);
    const pid_t daemon = daemons.constFirst();
    const auto cleanUp = qScopeGuard([daemon] {
        (void)::kill(daemon, SIGKILL);
        (void)reapOrphan(daemon, 10000);
    });

    if (usesSessionBus) {
        // The module used the bus at its creation: whatever D-Bus would start has started by now.
        QByteArray firstLine;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QFile file(report);
                firstLine = file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray();
                return !firstLine.isEmpty();
            }(),
            30000);
        QCOMPARE(firstLine, "unavailable"_ba);
    }
    const QByteArrayList left = strays(daemon, {xwayland.pid()}, {"sway"});
    QVERIFY2(left.isEmpty(), left.join(", ").constData());
    QVERIFY(xwayland.isRunning());

    // One ordinary client comes and goes; then only zond-x11 is left, and it asked not to be counted.
    QProcess client;
    QProcessEnvironment clientEnvironment = sway.environment();
    clientEnvironment.insert(u"DISPLAY"_s, display);
    client.setProcessEnvironment(clientEnvironment);
    client.setStandardOutputFile(QProcess::nullDevice());
    const QStringList clientLine = sway.command(u"xdpyinfo"_s);
    client.start(clientLine.constFirst(), clientLine.mid(1));
    QVERIFY(client.waitForFinished(30000));
    QCOMPARE(client.exitCode(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(!xwayland.isRunning(), "Xwayland keeps running with only zond-x11 connected",
                              30000);

    // The daemon goes with its server, and leaves nothing behind.
    QVERIFY2(reapOrphan(daemon, 30000), "zond-x11 outlives its X server");
    const QByteArrayList afterwards = strays(daemon, {xwayland.pid()}, {"sway"});
    QVERIFY2(afterwards.isEmpty(), afterwards.join(", ").constData());
}

QTEST_GUILESS_MAIN(TestZondX11Xwayland)
#include "tst_zondx11xwayland.moc"
