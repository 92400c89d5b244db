// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// zond as a process on the offscreen platform with the test plug-ins: what it logs while loading, how
// it ends on SIGTERM and SIGINT, and how it starts itself again to bind every symbol at load.
#include "unusableplugins.h"
#include "zondprocess.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <optional>

#include <signal.h>
#include <sys/mount.h>

using namespace Qt::StringLiterals;

namespace {

QString pluginPath(const QStringList &roots)
{
    QStringList folders;
    for (const QString &root : roots)
        folders.append(QStringLiteral(HOSTTEST_PLUGIN_ROOT) + u'/' + root);
    return folders.join(u':');
}

// True when the lines appear in log in this order.
bool inOrder(const QByteArray &log, const QList<QByteArray> &lines)
{
    qsizetype from = 0;
    for (const QByteArray &line : lines) {
        from = log.indexOf(line + '\n', from);
        if (from < 0)
            return false;
        from += line.size();
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The dynamic linker's trace (LD_DEBUG=files,bindings) of one process, line by line.
struct LinkerTrace
{
    explicit LinkerTrace(const QByteArray &text)
    {
        for (const QByteArray &line : text.split('\n'))
            lines.append(line.trimmed());
    }
    // How often the linker handed control to a program: once per exec.
    int starts() const
    {
        return int(std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
            return line.contains("transferring control: ");
        }));
    }
    // The symbols bound after the last start for objects that were bound before it: lazy bindings,
    // made on a symbol's first call. Objects opened later (plug-ins) are bound when they are opened.
    QByteArrayList lateBindings() const
    {
        qsizetype start = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).contains("transferring control: "))
                start = i;
        }
        QSet<QByteArray> early;
        QByteArrayList late;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QByteArray &line = lines.at(i);
            const qsizetype at = line.indexOf("binding file ");
            if (at < 0)
                continue;
            const QByteArray file = line.mid(at + 13, line.indexOf(' ', at + 13) - at - 13);
            if (i < start)
                early.insert(file);
            else if (early.contains(file))
                late.append(line);
        }
        return late;
    }
    QByteArrayList lines;
};

} // namespace

class TestZondProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsCleanlyOnSignal_data();
    void endsCleanlyOnSignal();
    void bindsEverySymbolAtLoad_data();
    void bindsEverySymbolAtLoad();
    void answersTheCommandLine_data();
    void answersTheCommandLine();
    void saysWhenNoDisplayCanBeUsed_data();
    void saysWhenNoDisplayCanBeUsed();
    void keepsTheWordsOfAPlatformThatFailedBeforeOneStarted();
    void namesEveryPluginFileItCannotUse();
    void takesTheInstanceLockOnceItCan();
};

void TestZondProcess::endsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM"_ba;
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT"_ba;
}

void TestZondProcess::endsCleanlyOnSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, name);

    ZondProcess zond;
    QVERIFY(zond.start(pluginPath({u"unloadable"_s, u"notautoloaded"_s, u"autoloaded"_s})));
    QTRY_VERIFY_WITH_TIMEOUT(zond.log().contains("brisna.test.module: created autoloaded\n"), 30000);
    QVERIFY2(zond.log().contains("org.orv.brisna.zond: Could not load module \"unloadable\": "), zond.log());
    QVERIFY2(!zond.log().contains("created notautoloaded"), zond.log());

    QVERIFY(zond.stop(signalNumber, 30000));
    QCOMPARE(zond.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zond.exitCode(), 0);
    // The module goes while the application exists, and so does what it left for deferred deletion.
    QVERIFY2(inOrder(zond.log(),
                     {"org.orv.brisna.zond: Quitting on " + name,
                      "brisna.test.module: deleted autoloaded while the application exists",
                      "brisna.test.module: leftover of autoloaded deleted while the application exists"}),
             zond.log());
}

void TestZondProcess::bindsEverySymbolAtLoad_data()
{
    QTest::addColumn<std::optional<QByteArray>>("bindNow");
    QTest::addColumn<bool>("restarts");

    QTest::newRow("LD_BIND_NOW unset") << std::optional<QByteArray>() << true;
    // The dynamic linker binds lazily for an empty value, as if the variable were unset.
    QTest::newRow("LD_BIND_NOW empty") << std::optional<QByteArray>(""_ba) << true;
    // The user's own value: zond is bound at load already, and the variable stays.
    QTest::newRow("LD_BIND_NOW=1") << std::optional<QByteArray>("1"_ba) << false;
}

void TestZondProcess::bindsEverySymbolAtLoad()
{
    QFETCH(std::optional<QByteArray>, bindNow);
    QFETCH(bool, restarts);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    ZondProcess zond;
    if (bindNow)
        zond.setEnvironmentVariable(u"LD_BIND_NOW"_s, QString::fromLatin1(*bindNow));
    zond.setEnvironmentVariable(u"LD_DEBUG"_s, u"files,bindings"_s);
    zond.setEnvironmentVariable(u"LD_DEBUG_OUTPUT"_s, scratch.filePath(u"linker"_s));
    QVERIFY(zond.start(pluginPath({u"autoloaded"_s})));
    QTRY_VERIFY_WITH_TIMEOUT(zond.log().contains("brisna.test.module: created autoloaded\n"), 30000);
    const pid_t pid = zond.processId();

    // Its own name, as pgrep, ps and the journal see it, not the "exe" of /proc/self/exe.
    QCOMPARE(readFile(u"/proc/%1/comm"_s.arg(pid)), "zond\n"_ba);
    const QByteArrayList environment = readFile(u"/proc/%1/environ"_s.arg(pid)).split('\0');
    QByteArrayList bindNowEntries;
    std::copy_if(environment.cbegin(), environment.cend(), std::back_inserter(bindNowEntries),
                 [](const QByteArray &entry) { return entry.startsWith("LD_BIND_NOW="); });
    QCOMPARE(bindNowEntries, restarts ? QByteArrayList() : QByteArrayList {"LD_BIND_NOW=" + *bindNow});

    QVERIFY(zond.stop(SIGTERM, 30000));
    QCOMPARE(zond.exitCode(), 0);
    const LinkerTrace trace(readFile(scratch.filePath(u"linker.%1"_s.arg(pid))));
    QCOMPARE(trace.starts(), restarts ? 2 : 1);
    const QByteArrayList late = trace.lateBindings();
    QVERIFY2(late.isEmpty(), late.mid(0, 5).join('\n').constData());
}

void TestZondProcess::answersTheCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const QByteArray usage = "Usage: zond [OPTION]... [QT OPTION]...\n"
                             "Hosts the desktop modules of the plug-in namespace zq6/zond, among them the "
                             "password\n"
                             "agent drevana, in the graphical session; one zond runs per user.\n"
                             "\n"
                             "  -h, --help     show this help and exit\n"
                             "      --version  show the version and exit\n"
                             "\n"
                             "Qt's own options, such as -platform NAME, -display NAME or -reverse, go to the "
                             "toolkit.\n"
                             "zond is started by the user unit zond.service or the session's autostart; see "
                             "zond(1).\n";
    QTest::newRow("--help") << QStringList {u"--help"_s} << 0 << usage << QByteArray();
    QTest::newRow("-h") << QStringList {u"-h"_s} << 0 << usage << QByteArray();
    QTest::newRow("--version") << QStringList {u"--version"_s} << 0
                               << QByteArray("zond (brisna) " BRISNA_VERSION "\n") << QByteArray();
    QTest::newRow("help after toolkit options")
        << QStringList {u"-style=Fusion"_s, u"--platform"_s, u"offscreen"_s, u"--help"_s} << 0 << usage
        << QByteArray();
    QTest::newRow("unknown option") << QStringList {u"--bogus"_s} << 2 << QByteArray()
                                    << "zond: unknown option '--bogus'\n" + usage;
    QTest::newRow("unknown option with a value")
        << QStringList {u"-platform=offscreen"_s} << 2 << QByteArray()
        << "zond: unknown option '-platform=offscreen'\n" + usage;
    QTest::newRow("extra argument") << QStringList {u"-reverse"_s, u"now"_s} << 2 << QByteArray()
                                    << "zond: unexpected argument 'now'\n" + usage;
    QTest::newRow("option without its value") << QStringList {u"-style"_s} << 2 << QByteArray()
                                              << "zond: missing value for option '-style'\n" + usage;
}

// Answered before anything else: no module is loaded, no lock is taken.
void TestZondProcess::answersTheCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    ZondProcess zond;
    zond.setArguments(arguments);
    zond.keepOutput();
    QVERIFY(zond.start(pluginPath({u"autoloaded"_s})));
    QVERIFY(zond.waitForExit(30000));
    QCOMPARE(zond.output(), out);
    QCOMPARE(zond.log(), err);
    QCOMPARE(zond.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zond.exitCode(), exitCode);
    QVERIFY(!QFile::exists(zond.runtimeDirectory() + u"/zond.lock"_s));
}

void TestZondProcess::saysWhenNoDisplayCanBeUsed_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("no display")
        << QString() << QString() << QString()
        << "Cannot connect to a display (WAYLAND_DISPLAY unset, DISPLAY unset); exiting"_ba;
    QTest::newRow("no X server on DISPLAY")
        << u"xcb"_s << u":65000"_s << QString()
        << "Cannot connect to a display (WAYLAND_DISPLAY unset, DISPLAY=\":65000\"); exiting"_ba;
    QTest::newRow("no compositor on WAYLAND_DISPLAY")
        << u"wayland"_s << QString() << u"brisna-none"_s
        << "Cannot connect to a display (WAYLAND_DISPLAY=\"brisna-none\", DISPLAY unset); exiting"_ba;
}

// One line and status 1, so that a unit can tell it from a crash; Qt's abort and its advice to
// reinstall never come.
void TestZondProcess::saysWhenNoDisplayCanBeUsed()
{
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, waylandDisplay);
    QFETCH(QByteArray, line);

    ZondProcess zond;
    // Empty is unset to Qt, which then takes its default platform.
    zond.setEnvironmentVariable(u"QT_QPA_PLATFORM"_s, platform);
    if (!display.isEmpty())
        zond.setEnvironmentVariable(u"DISPLAY"_s, display);
    if (!waylandDisplay.isEmpty())
        zond.setEnvironmentVariable(u"WAYLAND_DISPLAY"_s, waylandDisplay);
    QVERIFY(zond.start(pluginPath({u"autoloaded"_s})));
    QVERIFY(zond.waitForExit(30000));
    QCOMPARE(zond.log(), "org.orv.brisna.zond: " + line + '\n');
    QCOMPARE(zond.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zond.exitCode(), 1);
}

// Qt tries the platforms of a list in turn: the warnings of one that failed are held while the
// application is made, and once another starts they come, in their order, before anything later.
void TestZondProcess::keepsTheWordsOfAPlatformThatFailedBeforeOneStarted()
{
    ZondProcess zond;
    zond.setEnvironmentVariable(u"QT_QPA_PLATFORM"_s, u"wayland;offscreen"_s);
    zond.setEnvironmentVariable(u"WAYLAND_DISPLAY"_s, u"brisna-none"_s);
    QVERIFY(zond.start(pluginPath({u"autoloaded"_s})));
    QTRY_VERIFY_WITH_TIMEOUT(zond.log().contains("brisna.test.module: created autoloaded\n"), 30000);
    QVERIFY2(zond.log().startsWith("Failed to create wl_display (No such file or directory)\n"
                                   "qt.qpa.plugin: Could not load the Qt platform plugin \"wayland\" in \"\" "
                                   "even though it was found.\n"),
             zond.log());
    QVERIFY(zond.stop(SIGTERM, 30000));
    QCOMPARE(zond.exitCode(), 0);
}

void TestZondProcess::namesEveryPluginFileItCannotUse()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QStringList warnings
        = UnusablePlugins::make(root.filePath(u"zq6/zond"_s),
                                QStringLiteral(HOSTTEST_PLUGIN_ROOT "/autoloaded/zq6/zond/autoloaded.so"),
                                QStringLiteral(REJECTED_PLUGIN), QStringLiteral(PLAIN_LIBRARY));
    QVERIFY(!warnings.isEmpty());

    ZondProcess zond;
    QVERIFY(zond.start(root.path() + u':' + pluginPath({u"autoloaded"_s})));
    QTRY_VERIFY_WITH_TIMEOUT(zond.log().contains("brisna.test.module: created autoloaded\n"), 30000);
    QVERIFY2(zond.log().startsWith((warnings.join(u'\n') + u'\n').toUtf8()), zond.log());
    QVERIFY(zond.stop(SIGTERM, 30000));
}

// A runtime directory on a full file system: the lock file cannot be made at start. zond serves all
// the same and takes the lock once there is room, so that a zond started later leaves.
void TestZondProcess::takesTheInstanceLockOnceItCan()
{
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    const QByteArray where = QFile::encodeName(mountPoint.path());
    // A file system of four inodes: its root and three files.
    if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,nr_inodes=4,mode=0700")
        != 0)
        QSKIP("cannot mount a file system of our own here (needs root)");
    const auto unmount = qScopeGuard([&where] { (void)::umount2(where.constData(), MNT_DETACH); });
    // The ask directory takes its folders; the filler the last inode.
    QVERIFY(QDir(mountPoint.path()).mkpath(u"systemd/ask-password"_s));
    QFile filler(mountPoint.filePath(u"filler"_s));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    filler.close();

    ZondProcess first;
    first.shareRuntimeDirectory(mountPoint.path());
    QVERIFY(first.start(pluginPath({u"autoloaded"_s})));
    QTRY_VERIFY_WITH_TIMEOUT(first.log().contains("brisna.test.module: created autoloaded\n"), 30000);
    const QByteArray lockPath = QDebug::toString(mountPoint.filePath(u"zond.lock"_s)).toUtf8();
    QVERIFY2(first.log().contains("org.orv.brisna.zond: Cannot lock " + lockPath
                                  + ": No space left on device; until a later try succeeds, a second zond "
                                    "would not be noticed\n"),
             first.log());

    QVERIFY(filler.remove());
    QTRY_VERIFY_WITH_TIMEOUT(first.log().contains("org.orv.brisna.zond: Locked " + lockPath
                                                  + " now; a second zond will be noticed\n"),
                             30000);

    ZondProcess second;
    second.shareRuntimeDirectory(mountPoint.path());
    QVERIFY(second.start(pluginPath({u"autoloaded"_s})));
    QVERIFY(second.waitForExit(30000));
    QCOMPARE(second.log(),
             "org.orv.brisna.zond: Another zond is already running for this user (PID "
                 + QByteArray::number(first.processId()) + "); exiting\n");
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(first.isRunning());
    QVERIFY(first.stop(SIGTERM, 30000));
}

QTEST_GUILESS_MAIN(TestZondProcess)
#include "tst_zondprocess.moc"
