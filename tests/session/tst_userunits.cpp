// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// zond.service and zond-x11.service, sandboxed as they are installed, under a real systemd user
// manager (systemd --user) of an unprivileged user of the test's own, with a real X server that
// wants the user's ~/.Xauthority: zond answers a real request through the ask directory in the
// runtime directory and holds its instance lock there, and a module of zond-x11 reaches the session
// bus and writes into the runtime directory. The manager runs in a mount namespace of its own, where
// it believes the machine was booted with systemd, and in cgroups made for it.
#include "humanpace.h"
#include "requesterprocess.h"
#include "sessionuser.h"
#include "xvfbserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString dialogTitle = u"Password Required"_s;
// Test data, not a secret; the test compares it and never prints it.
const QByteArray password = "unit-password-42";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

bool chownPath(const QString &path, uid_t uid, gid_t gid)
{
    return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

// The folders of the cgroup hierarchies where a user manager keeps its units: the unified one, and
// on a hybrid machine the named systemd one beside it.
QStringList cgroupRoots()
{
    if (QFile::exists(u"/sys/fs/cgroup/cgroup.controllers"_s))
        return {u"/sys/fs/cgroup"_s};
    QStringList roots;
    for (const QString &root : {u"/sys/fs/cgroup/unified"_s, u"/sys/fs/cgroup/systemd"_s}) {
        if (QFile::exists(root + u"/cgroup.procs"_s))
            roots.append(root);
    }
    return roots;
}

// Removes a cgroup folder and the groups below it, deepest first; they are empty once their
// processes are gone.
void removeCgroup(const QString &path)
{
    for (const QString &child : QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        removeCgroup(path + u'/' + child);
    (void)::rmdir(QFile::encodeName(path).constData());
}

} // namespace

class TestUserUnits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void zondAnswersUnderTheSandbox();
    void zondX11ModulesReachTheBusAndTheRuntimeDirectory();
    void noDisplayFailsTheUnitOnce_data();
    void noDisplayFailsTheUnitOnce();

private:
    bool systemctl(const QStringList &arguments, QByteArray *output = nullptr);
    bool startUnit(const QString &unit);
    QProcessEnvironment userEnvironment() const;
    QString unitReports() const { return user->runtimeDirectory() + u"/sanitizer-reports"_s; }
    QString installUnit(const QString &unit, const QString &program, const QByteArray &extraLine = {});

    std::unique_ptr<SessionUser> user;
    std::unique_ptr<XvfbServer> server;
    std::unique_ptr<QTemporaryDir> home;
    QString cgroupName;
    QStringList cgroups;
    QProcess manager;
    QString xauthority;
};

void TestUserUnits::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("a user manager of a user of its own needs root to set up");
    for (const QString &tool :
         {u"unshare"_s, u"setpriv"_s, u"systemctl"_s, u"xauth"_s, u"xdotool"_s, u"Xvfb"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + u" is not installed"_s));
    }
    if (!QFile::exists(u"/lib/systemd/systemd"_s))
        QSKIP("no systemd");
    const QStringList roots = cgroupRoots();
    if (roots.isEmpty())
        QSKIP("no cgroup hierarchy for a user manager");

    user = std::make_unique<SessionUser>();
    QString whyNot;
    QVERIFY2(user->setUp(&whyNot), qPrintable(whyNot));

    // A home of the user's below /home, where ProtectHome= applies, with the X cookie in it.
    home = std::make_unique<QTemporaryDir>(u"/home/brisna-home-XXXXXX"_s);
    if (!home->isValid())
        home = std::make_unique<QTemporaryDir>(user->stagingDirectory() + u"/home-XXXXXX"_s);
    QVERIFY(home->isValid());
    QVERIFY(chownPath(home->path(), user->uid(), user->gid()));
    const QByteArray cookie
        = QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0')
        + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0');
    const QString serverAuthority = user->stagingDirectory() + u"/server.xauth"_s;
    QVERIFY(writeFile(serverAuthority, {}));
    // The server takes every cookie of its file, whatever display it names.
    QCOMPARE(QProcess::execute(
                 u"xauth"_s,
                 {u"-q"_s, u"-f"_s, serverAuthority, u"add"_s, u":0"_s, u"."_s, QString::fromLatin1(cookie)}),
             0);
    server = std::make_unique<XvfbServer>(QStringList {u"-auth"_s, serverAuthority});
    QVERIFY(server->start());
    xauthority = home->filePath(u".Xauthority"_s);
    QVERIFY(writeFile(xauthority, {}));
    QCOMPARE(QProcess::execute(u"xauth"_s,
                               {u"-q"_s, u"-f"_s, xauthority, u"add"_s, server->display(), u"."_s,
                                QString::fromLatin1(cookie)}),
             0);
    QVERIFY(chownPath(xauthority, user->uid(), user->gid()));

    cgroupName = user->name();
    for (const QString &root : roots) {
        const QString group = root + u'/' + cgroupName;
        QVERIFY(QDir().mkpath(group));
        cgroups.append(group);
        for (const QString &entry : QDir(group).entryList(QDir::Files) + QStringList {QString()})
            QVERIFY(chownPath(entry.isEmpty() ? group : group + u'/' + entry, user->uid(), user->gid()));
    }

    // In the manager's mount namespace /run/systemd/system exists, as on a machine booted with
    // systemd, which is all a user manager asks of the system's.
    QString script
        = u"[ -d /run/systemd/system ] || { mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system; }"_s;
    for (const QString &group : std::as_const(cgroups))
        script += u" && echo $$ > '%1/cgroup.procs'"_s.arg(group);
    script += u" && exec \"$@\""_s;
    const QStringList command = user->command(
        u"env"_s,
        {u"-i"_s, u"HOME="_s + home->path(), u"XDG_RUNTIME_DIR="_s + user->runtimeDirectory(),
         u"PATH=/usr/bin:/bin"_s, u"USER="_s + user->name(), u"/lib/systemd/systemd"_s, u"--user"_s});
    manager.setStandardOutputFile(QProcess::nullDevice());
    manager.setStandardErrorFile(QProcess::nullDevice());
    manager.start(
        u"unshare"_s,
        QStringList {u"--mount"_s, u"--propagation"_s, u"private"_s, u"sh"_s, u"-c"_s, script, u"sh"_s}
            + command);
    QVERIFY(manager.waitForStarted(10000));
    // It serves once systemctl can talk to it.
    QTRY_VERIFY_WITH_TIMEOUT(manager.state() == QProcess::NotRunning || systemctl({u"show-environment"_s}),
                             60000);
    QVERIFY2(manager.state() == QProcess::Running, "the user manager does not start here");

    // The programs run from copies the user can reach; the environment of every unit names them.
    QStringList variables {u"DISPLAY="_s + server->display(), u"QT_QPA_PLATFORM=xcb"_s, u"LC_ALL=C.UTF-8"_s,
                           u"LD_LIBRARY_PATH="_s + user->stagingDirectory() + u"/lib"_s,
                           u"QT_PLUGIN_PATH="_s + user->stagingDirectory() + u"/plugins"_s};
    // The units see the file system read-only but for the runtime directory: sanitizer reports go
    // there, and to the test's own folders at the end.
    const QString stagedReports = user->stagingDirectory() + u"/sanitizer-reports/"_s;
    const QProcessEnvironment sanitizers = user->sanitizerOptions();
    QVERIFY(QDir().mkpath(unitReports()));
    QVERIFY(chownPath(unitReports(), user->uid(), user->gid()));
    for (const QString &name : sanitizers.keys()) {
        QString options = sanitizers.value(name).replace(stagedReports, unitReports() + u'/');
        // The leak check stops the process's threads with ptrace(), which the units' system call
        // filter denies; every other test of the programs checks for leaks.
        if (name == u"ASAN_OPTIONS"_s)
            options += u":detect_leaks=0"_s;
        variables.append(name + u'=' + options);
    }
    QVERIFY(systemctl(QStringList {u"set-environment"_s} + variables));
}

void TestUserUnits::cleanupTestCase()
{
    if (manager.state() != QProcess::NotRunning) {
        manager.terminate();
        if (!manager.waitForFinished(30000))
            manager.kill();
        (void)manager.waitForFinished(10000);
    }
    if (user) {
        const QDir reports(unitReports());
        for (const QString &name : reports.entryList(QDir::Files))
            (void)QFile::copy(reports.filePath(name),
                              user->stagingDirectory() + u"/sanitizer-reports/"_s + name);
    }
    for (const QString &group : std::as_const(cgroups))
        removeCgroup(group);
    server.reset();
    home.reset();
    user.reset();
}

bool TestUserUnits::systemctl(const QStringList &arguments, QByteArray *output)
{
    QProcess tool;
    tool.setProcessEnvironment(userEnvironment());
    tool.setStandardErrorFile(QProcess::nullDevice());
    const QStringList command
        = user->command(u"systemctl"_s, QStringList {u"--user"_s, u"--no-pager"_s} + arguments);
    tool.start(command.constFirst(), command.mid(1));
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        (void)tool.waitForFinished(10000);
        return false;
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QProcessEnvironment TestUserUnits::userEnvironment() const
{
    QProcessEnvironment environment;
    environment.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
    environment.insert(u"HOME"_s, home->path());
    environment.insert(u"XDG_RUNTIME_DIR"_s, user->runtimeDirectory());
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    return environment;
}

// The unit as the build made it for installing, with its program replaced by the staged copy and
// the given line after it, in the manager's runtime unit folder; the unit's name.
QString TestUserUnits::installUnit(const QString &unit, const QString &program, const QByteArray &extraLine)
{
    const QByteArray built = readFile(QStringLiteral(BRISNA_UNIT_DIR) + u'/' + unit);
    QByteArrayList lines = built.split('\n');
    for (QByteArray &line : lines) {
        if (line.startsWith("ExecStart="))
            line = "ExecStart=" + QFile::encodeName(program) + (extraLine.isEmpty() ? "" : "\n" + extraLine);
    }
    const QString folder = user->runtimeDirectory() + u"/systemd/user"_s;
    if (built.isEmpty() || !QDir().mkpath(folder) || !writeFile(folder + u'/' + unit, lines.join('\n')))
        return QString();
    for (const QString &path : {user->runtimeDirectory() + u"/systemd"_s, folder, folder + u'/' + unit})
        (void)chownPath(path, user->uid(), user->gid());
    return unit;
}

bool TestUserUnits::startUnit(const QString &unit)
{
    QByteArray active;
    return systemctl({u"daemon-reload"_s}) && systemctl({u"start"_s, unit})
        && QTest::qWaitFor(
               [&] {
                   return systemctl({u"is-active"_s, unit}, &active) || active.trimmed() == "failed";
               },
               30000)
        && active.trimmed() == "active";
}

void TestUserUnits::zondAnswersUnderTheSandbox()
{
    const QString zond = user->stage(QStringLiteral(ZOND_PATH), u"bin/zond"_s);
    const QString requester = user->stage(QStringLiteral(ASK_REQUESTER_PATH), u"bin/ask-requester"_s);
    QVERIFY(!zond.isEmpty() && !requester.isEmpty());
    QVERIFY(!user->stage(QStringLiteral(DREVANA_PATH), u"plugins/zq6/zond/drevana.so"_s).isEmpty());
    for (const QString &library :
         {QStringLiteral(BRISNA_CORE_LIBRARY), QStringLiteral(BRISNA_WIDGETS_LIBRARY)})
        QVERIFY(!user->stage(library, u"lib/"_s + QFileInfo(library).fileName()).isEmpty());
    const QString unit = installUnit(u"zond.service"_s, zond);
    QVERIFY(!unit.isEmpty());
    QByteArray status;
    QVERIFY2(startUnit(unit), (systemctl({u"status"_s, unit}, &status), status.constData()));
    const auto stop = qScopeGuard([&] { (void)systemctl({u"stop"_s, unit}); });

    QByteArray mainPid;
    QVERIFY(systemctl({u"show"_s, u"--property=MainPID"_s, u"--value"_s, unit}, &mainPid));
    // Once it has started itself again for immediate binding, under its own name.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(u"/proc/%1/comm"_s.arg(mainPid.trimmed().toInt())), "zond\n"_ba,
                              30000);
    QByteArray slice;
    QVERIFY(systemctl({u"show"_s, u"--property=Slice"_s, u"--value"_s, unit}, &slice));
    QCOMPARE(slice.trimmed(), "session.slice"_ba);

    // The lock in the runtime directory is held: a second zond of the user's leaves at once.
    QProcess second;
    second.setProcessEnvironment(userEnvironment());
    const QStringList secondCommand = user->command(
        u"env"_s,
        {u"LD_LIBRARY_PATH="_s + user->stagingDirectory() + u"/lib"_s, u"QT_QPA_PLATFORM=offscreen"_s, zond});
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(user->runtimeDirectory() + u"/zond.lock"_s), 30000);
    second.start(secondCommand.constFirst(), secondCommand.mid(1));
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(second.readAllStandardError().contains("Another zond is already running for this user (PID "
                                                    + mainPid.trimmed() + ")"),
             "the second zond did not see the unit's lock");

    // A real request through the ask directory, answered on the X server as a user would.
    RequesterProcess asking;
    const QStringList askCommand = user->command(
        u"env"_s,
        {u"LD_LIBRARY_PATH="_s + user->stagingDirectory() + u"/lib"_s, requester, u"--message"_s,
         u"Unlock the test vault"_s, u"--timeout"_s, u"120"_s, u"--answer-fd"_s, u"3"_s});
    QVERIFY(asking.start(askCommand.constFirst(), askCommand.mid(1), userEnvironment(), true));
    QProcessEnvironment x11 = QProcessEnvironment::systemEnvironment();
    x11.insert(u"DISPLAY"_s, server->display());
    x11.insert(u"XAUTHORITY"_s, xauthority);
    QByteArray window;
    const auto findDialog = [&] {
        QProcess search;
        search.setProcessEnvironment(x11);
        search.start(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u'^' + dialogTitle + u'$'});
        return search.waitForFinished(30000)
            && !(window = search.readAllStandardOutput().trimmed()).isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(findDialog(), 30000);
    window = window.split('\n').constFirst();
    // The dialog takes the focus itself, as for a user; the keys go once the server says it has it.
    const auto xdotool = [&](const QStringList &arguments, const QByteArray &input = {}) {
        QProcess tool;
        tool.setProcessEnvironment(x11);
        tool.start(u"xdotool"_s, arguments);
        (void)tool.write(input);
        tool.closeWriteChannel();
        return tool.waitForFinished(30000) && tool.exitCode() == 0 ? tool.readAllStandardOutput().trimmed()
                                                                   : QByteArray();
    };
    QTRY_COMPARE_WITH_TIMEOUT(xdotool({u"getwindowfocus"_s}), window, 30000);
    // As a person would, until the dialog takes typing and Return.
    QTest::qWait(typingDelayMs);
    // The password goes on standard input, never on a command line.
    (void)xdotool({u"type"_s, u"--delay"_s, u"40"_s, u"--file"_s, u"-"_s}, password);
    (void)xdotool({u"key"_s, u"Return"_s});
    QVERIFY(asking.waitForExit(30000));
    QCOMPARE(asking.exitCode(), 0);
    QVERIFY2(asking.answer() == password, "the requester did not receive the typed password");
    QVERIFY(systemctl({u"is-active"_s, unit}));
}

void TestUserUnits::zondX11ModulesReachTheBusAndTheRuntimeDirectory()
{
    const QString daemon = user->stage(QStringLiteral(ZONDX11_PATH), u"bin/zond-x11"_s);
    QVERIFY(!daemon.isEmpty());
    QVERIFY(!user->stage(QStringLiteral(SESSIONBUS_PROBE_X11), u"plugins/zq6/zond-x11/sessionbusprobe.so"_s)
                 .isEmpty());
    const QString report = user->runtimeDirectory() + u"/sessionbus-report"_s;
    QVERIFY(systemctl({u"set-environment"_s, u"SESSIONBUS_TEST_REPORT="_s + report}));
    const QString unit = installUnit(u"zond-x11.service"_s, daemon);
    QVERIFY(!unit.isEmpty());
    QByteArray status;
    QVERIFY2(startUnit(unit), (systemctl({u"status"_s, unit}, &status), status.constData()));
    const auto stop = qScopeGuard([&] { (void)systemctl({u"stop"_s, unit}); });
    // The user manager's session bus is in the runtime directory; the module found it and wrote there.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(report).split('\n').value(0), "connected"_ba, 30000);
    QByteArray slice;
    QVERIFY(systemctl({u"show"_s, u"--property=Slice"_s, u"--value"_s, unit}, &slice));
    QCOMPARE(slice.trimmed(), "session.slice"_ba);
}

void TestUserUnits::noDisplayFailsTheUnitOnce_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("program");
    QTest::newRow("zond.service") << u"zond.service"_s << QStringLiteral(ZOND_PATH);
    QTest::newRow("zond-x11.service") << u"zond-x11.service"_s << QStringLiteral(ZONDX11_PATH);
}

// A display that cannot be used ends the program with status 1, and the unit fails once rather than
// starting again and again into the same end.
void TestUserUnits::noDisplayFailsTheUnitOnce()
{
    QFETCH(QString, unit);
    QFETCH(QString, program);

    const QString staged = user->stage(program, u"bin/"_s + QFileInfo(program).fileName());
    QVERIFY(!staged.isEmpty());
    for (const QString &library :
         {QStringLiteral(BRISNA_CORE_LIBRARY), QStringLiteral(BRISNA_WIDGETS_LIBRARY)})
        QVERIFY(!user->stage(library, u"lib/"_s + QFileInfo(library).fileName()).isEmpty());
    QVERIFY(!installUnit(unit, staged, "Environment=DISPLAY=:65000").isEmpty());
    const auto reset = qScopeGuard([&] {
        (void)systemctl({u"stop"_s, unit});
        (void)systemctl({u"reset-failed"_s, unit});
        (void)QFile::remove(user->runtimeDirectory() + u"/systemd/user/"_s + unit);
        (void)systemctl({u"daemon-reload"_s});
    });
    QVERIFY(systemctl({u"daemon-reload"_s}));
    (void)systemctl({u"start"_s, unit});

    QByteArray state;
    QTRY_VERIFY_WITH_TIMEOUT((systemctl({u"is-active"_s, unit}, &state), state.trimmed() == "failed"), 30000);
    // Restarting takes a tenth of a second by default: a unit that would start again has by now.
    QTest::qWait(1000);
    const auto property = [&](const QString &name) {
        QByteArray value;
        (void)systemctl({u"show"_s, u"--property="_s + name, u"--value"_s, unit}, &value);
        return value.trimmed();
    };
    QCOMPARE(property(u"NRestarts"_s), "0"_ba);
    // Status 1, of zond itself or of zond-x11's launching process.
    QCOMPARE(property(u"Result"_s), "exit-code"_ba);
    QCOMPARE(property(u"ActiveState"_s), "failed"_ba);
}

QTEST_GUILESS_MAIN(TestUserUnits)
#include "tst_userunits.moc"
