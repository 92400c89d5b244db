// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The installation as a user gets it: the build installed into a temporary DESTDIR, the installed zond
// and zond-x11 run from there with nothing in their environment that points into the build tree, and a
// third-party module built against the installed CMake package and loaded by the installed zond-x11.
#include "orphanreaper.h"
#include "privatedisplay.h"
#include "requesterprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

using namespace Qt::StringLiterals;

namespace {

const QString buildDir = QStringLiteral(INSTALL_TEST_BUILD_DIR);
const QString sourceDir = QStringLiteral(INSTALL_TEST_SOURCE_DIR);
const QString prefix = QStringLiteral(INSTALL_TEST_PREFIX);
const QString binDir = QStringLiteral(INSTALL_TEST_BINDIR);
const QString libDir = QStringLiteral(INSTALL_TEST_LIBDIR);
const QString pluginDir = QStringLiteral(INSTALL_TEST_PLUGINDIR);
const QString dialogTitle = u"Password Required"_s;
// Whether installed files carry a run path: only when the library folder is not one the loader
// searches by itself.
constexpr bool installedRunPath = INSTALL_TEST_RUNPATH;

// The defaults stand for a program that did not start or ran out of time. After a crash finished
// is false as well, although exitCode is then taken from the process, so callers check both fields
// before they trust a result.
struct Outcome
{
    bool finished = false;
    int exitCode = -1;
    QByteArray output; // standard output and error, merged
};

// Runs program to its end in workDir; standard input is closed.
Outcome run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
            const QString &workDir, int timeoutMs = 240000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments, QIODevice::ReadOnly);
    Outcome outcome;
    // False means a timeout or a program that could not be started. In the second case kill() has
    // nothing to do, and the caller sees finished == false with empty output.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        (void)process.waitForFinished(10000);
    } else {
        outcome.finished = process.exitStatus() == QProcess::NormalExit;
        outcome.exitCode = process.exitCode();
    }
    // Read on both paths, so that a program killed after the timeout still shows in the failure
    // message what it had printed.
    outcome.output = process.readAll();
    return outcome;
}

// The environment of an installed program: the test's own, less everything that points into the build
// tree (QT_PLUGIN_PATH and PWD among them) and everything that would steer Qt or reach the
// developer's session.
QProcessEnvironment installedEnvironment(const QString &stagedDir, const QString &runtimeDir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (environment.value(name).contains(buildDir))
            environment.remove(name);
    }
    for (const char *name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "LD_LIBRARY_PATH", "LD_PRELOAD",
                             "QT_LOGGING_RULES", "QT_MESSAGE_PATTERN", "QT_QPA_PLATFORMTHEME", "DISPLAY",
                             "WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "LANGUAGE"})
        environment.remove(QLatin1String(name));
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir);
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    // Without a run path, the staged libraries are found as a private prefix's are: through the loader's path.
    if (!installedRunPath)
        environment.insert(u"LD_LIBRARY_PATH"_s, stagedDir + libDir);
    return environment;
}

// The files mapped into process pid: its program, its libraries and its plug-ins.
QStringList mappedFiles(qint64 pid)
{
    QFile maps(u"/proc/%1/maps"_s.arg(pid));
    // An empty list also means that the process is gone or unreadable. A check that nothing comes
    // from the build tree would pass on it, so callers also require certain installed files to be
    // in the list.
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        // The path is the last field and the first to begin with a slash after a space: "7f10-7f20
        // r-xp 0000 08:01 42   /usr/lib/libc.so.6" gives "/usr/lib/libc.so.6". Anonymous memory,
        // [heap] and [stack] have no such field and are passed over.
        const qsizetype path = line.indexOf(" /");
        if (path >= 0) {
            const QString file = QFile::decodeName(line.mid(path + 1));
            // A library is mapped in several segments with one line for each, so the same path
            // comes up repeatedly.
            if (!files.contains(file))
                files.append(file);
        }
    }
    return files;
}

// Compares with a slash added to dir, so that "/src/build" covers "/src/build/bin/zond" but not
// the sibling "/src/build-old/bin/zond".
QStringList filesBelow(const QStringList &files, const QString &dir)
{
    QStringList below;
    for (const QString &file : files) {
        if (file.startsWith(dir + u'/'))
            below.append(file);
    }
    return below;
}

// The dynamic section of an ELF file: its NEEDED libraries and its RUNPATH entries.
struct DynamicSection
{
    QStringList needed;
    QStringList runPath;
};

// Lets readelf print the section and parses its text. Returns nothing and fills whyNot when
// readelf is absent or fails; whyNot is left alone on success, and an ELF file without such
// entries gives two empty lists.
std::optional<DynamicSection> readDynamicSection(const QString &file, QString *whyNot)
{
    const QString readelf = QStandardPaths::findExecutable(u"readelf"_s);
    if (readelf.isEmpty()) {
        *whyNot = u"readelf is not installed (Debian package binutils)"_s;
        return std::nullopt;
    }
    const Outcome outcome
        = run(readelf, {u"--dynamic"_s, file}, QProcessEnvironment::systemEnvironment(), QDir::tempPath());
    if (!outcome.finished || outcome.exitCode != 0) {
        *whyNot = u"readelf fails on "_s + file + u": "_s + QString::fromLocal8Bit(outcome.output);
        return std::nullopt;
    }
    DynamicSection section;
    // Takes the tag in parentheses and the text in square brackets and skips the words between
    // them, so a translated description does no harm. From "(NEEDED) Shared library:
    // [libQt6Core.so.6]" it captures "NEEDED" and "libQt6Core.so.6".
    static const QRegularExpression entry(uR"(\((NEEDED|RUNPATH|RPATH)\)[^\[]*\[([^\]]*)\])"_s);
    for (const QString &line : QString::fromLocal8Bit(outcome.output).split(u'\n')) {
        const QRegularExpressionMatch match = entry.match(line);
        if (!match.hasMatch())
            continue;
        // RPATH and RUNPATH both land in runPath. Their value is a colon-separated list, so
        // "[$ORIGIN/../lib:$ORIGIN]" adds two entries.
        if (match.captured(1) == u"NEEDED"_s)
            section.needed.append(match.captured(2));
        else
            section.runPath += match.captured(2).split(u':', Qt::SkipEmptyParts);
    }
    return section;
}

// The installed zond as a child process; stopped with SIGTERM, or killed, when the object goes.
class InstalledZond
{
public:
    InstalledZond(const QString &program, const QProcessEnvironment &environment, const QString &workDir)
    {
        process.setProgram(program);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(workDir);
        // Only standard error is kept, since log() reads zond's messages there. Standard output is
        // discarded so that it is not buffered in this process.
        process.setStandardOutputFile(QProcess::nullDevice());
    }
    InstalledZond(const InstalledZond &) = delete;
    InstalledZond &operator=(const InstalledZond &) = delete;
    ~InstalledZond()
    {
        // After a successful stop() in the test this finds the process ended and returns at once.
        // It matters when a failed check leaves the test function early, as zond would otherwise
        // still be running.
        if (!stop()) {
            process.kill();
            (void)process.waitForFinished(10000);
        }
    }

    // True means only that the program was executed, not that zond is ready. Wait for a message in
    // log() before relying on its modules.
    bool start()
    {
        process.start(QIODevice::ReadOnly);
        return process.waitForStarted(10000);
    }
    qint64 pid() const { return process.processId(); }
    bool isRunning() const { return process.state() != QProcess::NotRunning; }
    // Everything zond wrote to standard error so far; drevana never logs a password.
    QByteArray log()
    {
        // readAllStandardError() hands over the new bytes and forgets them, so they are collected
        // here. Without that, a repeated check would see only what arrived since the last one.
        standardError += process.readAllStandardError();
        return standardError;
    }
    // Ends zond the way systemd does; true when it is gone within the time.
    bool stop()
    {
        // processId() is 0 for a process that is not running, and kill(0, SIGTERM) would go to the
        // test's own process group, hence the check.
        if (isRunning())
            (void)::kill(pid_t(process.processId()), SIGTERM);
        // waitForFinished() returns false for a process that has already ended, so the state is
        // asked first. Otherwise a second stop() would report a failure.
        const bool ended = !isRunning() || process.waitForFinished(20000);
        (void)log();
        return ended;
    }
    // Meaningful only once stop() has returned true. A zond that dies of SIGTERM instead of
    // handling it counts as a crash and gives -1, so comparing with 0 proves an orderly exit.
    int exitCode() const { return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1; }

private:
    QProcess process;
    QByteArray standardError;
};

} // namespace

// Qt Test calls the slots in order of declaration, with cleanup() after each test function or data
// row. Keep thirdPartyModuleBuildsAgainstInstalledPackage() before
// installedZondX11LoadsThirdPartyModule(), which needs the hello.so that the former installs into
// destDir.
class TestInstall : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void installsFile_data();
    void installsFile();
    void librariesFoundInsideInstallation_data();
    void librariesFoundInsideInstallation();
    void packageNamesNoBuildTree();
    void unitsStartInstalledPrograms_data();
    void unitsStartInstalledPrograms();
    void unitsAreSandboxed_data();
    void unitsAreSandboxed();
    void autostartEntryStartsInstalledZond();
    void autostartEntrySkippedBySystemdGenerator();

    void installedZondAnswersThroughInstalledAgent_data();
    void installedZondAnswersThroughInstalledAgent();

    void thirdPartyModuleBuildsAgainstInstalledPackage();
    void installedZondX11LoadsThirdPartyModule();

private:
    // The staged copy of an absolute installed path.
    QString staged(const QString &installedPath) const { return destDir + installedPath; }
    // An empty 0700 runtime directory of its own for one program run.
    QString newRuntimeDir();

    // Owns the directory that holds destDir, workDir, the runtime directories and the third-party
    // build; all of them are deleted with it.
    std::unique_ptr<QTemporaryDir> scratch;
    QString destDir;
    QString workDir;
    // Number of the last runtime directory handed out. It only grows, so no name comes twice
    // within a test run.
    int runtimeDirs = 0;
    PrivateDisplay display;
    // False makes the tests that need a window skip with displayProblem as the reason, while the
    // checks of the files still run.
    bool displayRunning = false;
    QString displayProblem;
    // The zond-x11 left behind by its launcher, or -1 when there is none. It is set as soon as the
    // pid is known and reset once the process has been reaped, so cleanup() can tell whether
    // something is left to kill.
    pid_t daemonPid = -1;
};

void TestInstall::initTestCase()
{
    // zond-x11 leaves its launcher behind; as subreaper this test can wait for it.
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);

    scratch = std::make_unique<QTemporaryDir>();
    // When a check fails in here, Qt Test runs none of the test functions, so they can rely on a
    // complete installation.
    QVERIFY(scratch->isValid());
    destDir = scratch->filePath(u"root"_s);
    workDir = scratch->filePath(u"work"_s);
    QVERIFY(QDir().mkpath(workDir));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // CMake puts DESTDIR in front of the absolute prefix: with the prefix /usr, zond lands in
    // <destDir>/usr/bin, while paths written into installed files still say /usr. staged() joins
    // the two parts in the same way.
    environment.insert(u"DESTDIR"_s, destDir);
    const Outcome install = run(QStringLiteral(INSTALL_TEST_CMAKE),
                                {u"--install"_s, buildDir, u"--prefix"_s, prefix}, environment, workDir);
    QVERIFY2(install.finished && install.exitCode == 0, install.output.constData());

    // A failed start is deliberately not checked here, because failing would also stop the tests
    // that need no display.
    displayRunning = display.start(&displayProblem);
}

void TestInstall::cleanup()
{
    // A failed QVERIFY returns from the test function before its own shutdown code, so the daemon
    // is ended here. The test for a positive pid is essential: kill(-1, SIGKILL) would hit all
    // processes that the user may signal.
    if (daemonPid > 0) {
        (void)::kill(daemonPid, SIGKILL);
        (void)reapOrphan(daemonPid, 30000);
        daemonPid = -1;
    }
}

QString TestInstall::newRuntimeDir()
{
    // The counter goes up first, so the first directory is runtime-1. mkdir() fails if the
    // directory exists, so a caller gets a fresh one or an empty string, which it must check.
    const QString dir = scratch->filePath(u"runtime-%1"_s.arg(++runtimeDirs));
    if (!QDir().mkdir(dir)
        || !QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    return dir;
}

void TestInstall::installsFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");

    const QString include = QStringLiteral(INSTALL_TEST_INCLUDEDIR) + u"/brisna/"_s;
    const QString package = libDir + u"/cmake/Brisna/"_s;
    const QString man = QStringLiteral(INSTALL_TEST_MANDIR) + u"/man1/"_s;
    const QString units = QStringLiteral(INSTALL_TEST_UNITDIR) + u'/';

    QTest::newRow("zond") << binDir + u"/zond"_s << true;
    QTest::newRow("zond-x11") << binDir + u"/zond-x11"_s << true;
    QTest::newRow("drevana-askpass") << binDir + u"/drevana-askpass"_s << true;
    QTest::newRow("core library") << libDir + u'/' + QStringLiteral(INSTALL_TEST_CORE_SONAME) << false;
    QTest::newRow("core link") << libDir + u'/' + QStringLiteral(INSTALL_TEST_CORE_LINKNAME) << false;
    QTest::newRow("widgets library") << libDir + u'/' + QStringLiteral(INSTALL_TEST_WIDGETS_SONAME) << false;
    QTest::newRow("widgets link") << libDir + u'/' + QStringLiteral(INSTALL_TEST_WIDGETS_LINKNAME) << false;
    for (const char *header : {"zondmodule.h", "vpluginfactory.h", "vpluginmetadata.h", "vdirwatch.h",
                               "vlocalizedstring.h", "uniquefd.h", "brisnacore_export.h", "vpassworddialog.h",
                               "vpasswordlineedit.h", "brisnawidgets_export.h"})
        QTest::addRow("header %s", header) << include + QLatin1String(header) << false;
    for (const char *file : {"BrisnaConfig.cmake", "BrisnaConfigVersion.cmake", "BrisnaTargets.cmake"})
        QTest::addRow("package %s", file) << package + QLatin1String(file) << false;
    QTest::newRow("drevana") << pluginDir + u"/zq6/zond/"_s + QStringLiteral(INSTALL_TEST_DREVANA_FILE)
                             << false;
    const QStringList languages = QStringLiteral(INSTALL_TEST_LANGUAGES).split(u' ', Qt::SkipEmptyParts);
    for (const QString &language : languages) {
        QTest::addRow("catalogue %s", qPrintable(language))
            << QStringLiteral(INSTALL_TEST_LOCALEDIR) + u'/' + language + u"/LC_MESSAGES/brisna_drevana.mo"_s
            << false;
    }
    QTest::newRow("unit zond") << units + u"zond.service"_s << false;
    QTest::newRow("unit zond-x11") << units + u"zond-x11.service"_s << false;
    QTest::newRow("autostart entry") << QStringLiteral(INSTALL_TEST_AUTOSTARTDIR "/zond.desktop") << false;
    QTest::newRow("man page zond") << man + u"zond.1"_s << false;
    QTest::newRow("man page zond-x11") << man + u"zond-x11.1"_s << false;
    QTest::newRow("man page drevana-askpass") << man + u"drevana-askpass.1"_s << false;
}

void TestInstall::installsFile()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo file(staged(path));
    // QFileInfo answers for the target of a symbolic link, so the rows for library links also fail
    // when a link points to nothing.
    QVERIFY2(file.isFile(), qPrintable(path + u" is not installed"_s));
    QVERIFY2(file.size() > 0, qPrintable(path + u" is empty"_s));
    // Compared for equality, so a row with false demands that the file is not executable. That
    // includes the libraries and the drevana module.
    QCOMPARE(file.isExecutable(), executable);
}

void TestInstall::librariesFoundInsideInstallation_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("zond") << binDir + u"/zond"_s;
    QTest::newRow("zond-x11") << binDir + u"/zond-x11"_s;
    QTest::newRow("core library") << libDir + u'/' + QStringLiteral(INSTALL_TEST_CORE_SONAME);
    QTest::newRow("widgets library") << libDir + u'/' + QStringLiteral(INSTALL_TEST_WIDGETS_SONAME);
    QTest::newRow("drevana") << pluginDir + u"/zq6/zond/"_s + QStringLiteral(INSTALL_TEST_DREVANA_FILE);
}

// Installed into the system's library folder, a file has no run path (Debian's tools refuse one
// there). Elsewhere each framework library that a file needs is found through its run path inside the
// installation, wherever the installation was moved, and no run path names the build tree.
void TestInstall::librariesFoundInsideInstallation()
{
    QFETCH(QString, path);
    QString whyNot;
    const std::optional<DynamicSection> section = readDynamicSection(staged(path), &whyNot);
    if (!section)
        QSKIP(qPrintable(whyNot));
    if (!installedRunPath) {
        QVERIFY2(section->runPath.isEmpty(), qPrintable(path + u" has the run path "_s + section->runPath.join(u':')));
        return;
    }

    const QString origin = QFileInfo(staged(path)).absolutePath();
    for (const QString &entry : section->runPath)
        QVERIFY2(entry.startsWith(u"$ORIGIN"_s), qPrintable(path + u" has the run path "_s + entry));
    for (const QString &library : section->needed) {
        if (!library.startsWith(u"libbrisna-"_s))
            continue;
        bool found = false;
        for (const QString &entry : section->runPath) {
            QString dir = entry;
            dir.replace(u"$ORIGIN"_s, origin);
            found = found || QFileInfo::exists(dir + u'/' + library);
        }
        QVERIFY2(found,
                 qPrintable(path + u" does not find "_s + library + u" through its run path "_s
                            + section->runPath.join(u':')));
    }
}

void TestInstall::packageNamesNoBuildTree()
{
    QDirIterator files(staged(libDir + u"/cmake/Brisna"_s), QDir::Files);
    int count = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY2(!content.contains(QFile::encodeName(buildDir)),
                 qPrintable(file.fileName() + u" names the build tree"_s));
        // With the slash only paths below the source tree match. Without it "/src/brisna" would
        // also be found in the unrelated "/src/brisna-data/file".
        QVERIFY2(!content.contains(QFile::encodeName(sourceDir + u'/')),
                 qPrintable(file.fileName() + u" names the source tree"_s));
        ++count;
    }
    // A missing or empty folder gives the iterator nothing, and the loop would then pass without
    // having looked at a file.
    QVERIFY(count > 0);
}

void TestInstall::unitsStartInstalledPrograms_data()
{
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("program");
    QTest::newRow("zond") << u"zond.service"_s << binDir + u"/zond"_s;
    QTest::newRow("zond-x11") << u"zond-x11.service"_s << binDir + u"/zond-x11"_s;
}

void TestInstall::unitsStartInstalledPrograms()
{
    QFETCH(QString, unit);
    QFETCH(QString, program);
    QFile file(staged(QStringLiteral(INSTALL_TEST_UNITDIR) + u'/' + unit));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList execStart;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The equals sign keeps ExecStartPre= and similar keys out. "ExecStart=" has 10
        // characters, so mid(10) is the bare command.
        if (line.startsWith("ExecStart="))
            execStart.append(QString::fromUtf8(line.mid(10)).trimmed());
    }
    // Comparing whole lists demands exactly one ExecStart line without arguments. The unit must
    // name the final path, not the staged one, which is why the next check adds the DESTDIR
    // itself.
    QCOMPARE(execStart, QStringList {program});
    QVERIFY(QFileInfo(staged(program)).isExecutable());
}

void TestInstall::unitsAreSandboxed_data()
{
    QTest::addColumn<QString>("unit");
    QTest::newRow("zond") << u"zond.service"_s;
    QTest::newRow("zond-x11") << u"zond-x11.service"_s;
}

// systemd's own judgement of the installed unit's sandbox: its overall exposure, from 0 (nothing
// exposed) to 10. tst_userunits runs the units under a real user manager.
void TestInstall::unitsAreSandboxed()
{
    QFETCH(QString, unit);
    if (QStandardPaths::findExecutable(u"systemd-analyze"_s).isEmpty())
        QSKIP("systemd-analyze is not installed (Debian package systemd)");
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcess analyze;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    analyze.setProcessEnvironment(environment);
    // With --offline=true systemd-analyze reads the unit file it is given instead of asking a
    // running manager about a loaded unit, so the staged file can be judged without being started.
    analyze.start(u"systemd-analyze"_s,
                  {u"security"_s, u"--offline=true"_s, u"--user"_s, u"--no-pager"_s,
                   staged(QStringLiteral(INSTALL_TEST_UNITDIR) + u'/' + unit)});
    QVERIFY(analyze.waitForFinished(60000));
    const QByteArray output = analyze.readAllStandardOutput();
    const qsizetype at = output.indexOf("Overall exposure level for ");
    QVERIFY2(at >= 0, output.right(2000).constData());
    // From "Overall exposure level for zond.service: 1.9 OK" the next steps take what follows the
    // first ": " and then its first word, "1.9".
    const QByteArray verdict = output.mid(at, output.indexOf('\n', at) - at);
    bool numeric = false;
    const double exposure = verdict.mid(verdict.indexOf(": ") + 2).split(' ').value(0).toDouble(&numeric);
    QVERIFY2(numeric, verdict.constData());
    qInfo("%s", verdict.constData());
    QVERIFY2(exposure <= 2.5, verdict.constData());
}

namespace {

// The keys of the autostart entry's [Desktop Entry] group.
QMap<QString, QString> autostartKeys(const QByteArray &entry)
{
    QMap<QString, QString> keys;
    bool inGroup = false;
    for (const QByteArray &line : entry.split('\n')) {
        // A group lasts until the next line with a bracket, so keys of a later group, such as a
        // desktop action with its own Exec, do not overwrite those of the main one.
        if (line.startsWith('['))
            inGroup = line == "[Desktop Entry]";
        // Splits at the first equals sign, so further ones stay in the value. Lines without a key
        // are dropped, a repeated key keeps its last value, and a translated "Name[fr]" is a key
        // of its own.
        const qsizetype equals = line.indexOf('=');
        if (inGroup && equals > 0 && !line.startsWith('#'))
            keys.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return keys;
}

} // namespace

void TestInstall::autostartEntryStartsInstalledZond()
{
    QFile file(staged(QStringLiteral(INSTALL_TEST_AUTOSTARTDIR "/zond.desktop")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QMap<QString, QString> keys = autostartKeys(file.readAll());
    const QString zond = binDir + u"/zond"_s;
    QCOMPARE(keys.value(u"Type"_s), u"Application"_s);
    // The entry holds the path on the installed system, so it is compared without the DESTDIR;
    // only the last check looks at the staged program.
    QCOMPARE(keys.value(u"Exec"_s), zond);
    QCOMPARE(keys.value(u"TryExec"_s), zond);
    QCOMPARE(keys.value(u"X-systemd-skip"_s), u"true"_s);
    QVERIFY(!keys.value(u"Name"_s).isEmpty());
    QVERIFY(QFileInfo(staged(zond)).isExecutable());
}

// systemd's own generator as the peer: it makes no unit of the entry where zond.service is used, and
// does make one of the same entry without the mark, so that it did read the folder.
void TestInstall::autostartEntrySkippedBySystemdGenerator()
{
    const QString generator = u"/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator"_s;
    if (!QFileInfo(generator).isExecutable())
        QSKIP(qPrintable(generator + u" is not installed (Debian package systemd)"_s));
    QFile installed(staged(QStringLiteral(INSTALL_TEST_AUTOSTARTDIR "/zond.desktop")));
    QVERIFY(installed.open(QIODevice::ReadOnly));
    // Exec and TryExec name the staged zond, which exists, so that TryExec is not what skips it.
    const QString zond = binDir + u"/zond"_s;
    QByteArray entry = installed.readAll();
    // The equals sign and the newline limit the replacement to values that are exactly this path.
    // A longer path that merely begins with it stays as it is.
    entry.replace("=" + QFile::encodeName(zond) + '\n', "=" + QFile::encodeName(staged(zond)) + '\n');
    QByteArray control = entry;
    control.replace("X-systemd-skip=true\n", "");
    // Fails if the line with the mark was not there to remove. Both files would then be the same
    // and their comparison would prove nothing.
    QVERIFY(control != entry);

    const QString config = scratch->filePath(u"generator-config"_s);
    const QString output = scratch->filePath(u"generator-output"_s);
    QVERIFY(QDir().mkpath(config + u"/autostart"_s) && QDir().mkpath(config + u"/home"_s)
            && QDir().mkpath(output));
    for (const auto &[name, content] :
         {std::pair {u"zond.desktop"_s, entry}, std::pair {u"control.desktop"_s, control}}) {
        // The file object ends with each round of the loop, which closes it, so both entries are
        // completely on disk before the generator reads them.
        QFile copy(config + u"/autostart/"_s + name);
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(content) == content.size());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_CONFIG_DIRS"_s, config);
    // An empty folder, so that the developer's own autostart entries do not reach the generator.
    environment.insert(u"XDG_CONFIG_HOME"_s, config + u"/home"_s);
    // A generator is given three output directories of different priority. Passing the same one
    // three times puts its units in one place, whichever it chooses.
    const Outcome generated = run(generator, {output, output, output}, environment, workDir, 60000);
    QVERIFY2(generated.finished && generated.exitCode == 0, generated.output.constData());

    // Checked first, because the absence of the other unit means something only when the generator
    // has worked through this folder.
    QVERIFY2(QFileInfo::exists(output + u"/app-control@autostart.service"_s), generated.output.constData());
    QVERIFY(!QFileInfo::exists(output + u"/app-zond@autostart.service"_s));
}

void TestInstall::installedZondAnswersThroughInstalledAgent_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    // An empty language leaves LANGUAGE unset, as installedEnvironment() has removed it. The title
    // is what the test later looks for among the windows, so it also shows which catalogue was
    // used.
    QTest::newRow("untranslated") << QString() << dialogTitle;
    // From the French catalogue, which the installed framework finds beside itself.
    QTest::newRow("French") << u"fr"_s << u"Mot de passe requis"_s;
}

void TestInstall::installedZondAnswersThroughInstalledAgent()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    if (!displayRunning)
        QSKIP(qPrintable(displayProblem));
    const QString systemCopy = QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/zq6/zond/drevana.so"_s;
    if (QFileInfo::exists(systemCopy))
        QSKIP(qPrintable(systemCopy + u" is installed on this system and would be loaded first"_s));

    const QString runtimeDir = newRuntimeDir();
    QVERIFY(!runtimeDir.isEmpty());
    QProcessEnvironment environment = installedEnvironment(destDir, runtimeDir);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"DISPLAY"_s, display.name());
    environment.insert(u"QT_MESSAGE_PATTERN"_s, u"%{category}: %{message}"_s);
    if (!language.isEmpty())
        environment.insert(u"LANGUAGE"_s, language);

    InstalledZond zond(staged(binDir + u"/zond"_s), environment, workDir);
    QVERIFY(zond.start());
    const QString drevana = staged(pluginDir + u"/zq6/zond/"_s + QStringLiteral(INSTALL_TEST_DREVANA_FILE));
    const QByteArray loaded
        = "org.orv.brisna.zond: Loaded module \"drevana\" from \"" + QFile::encodeName(drevana) + "\"\n";
    QTRY_VERIFY2_WITH_TIMEOUT(zond.log().contains(loaded), zond.log().constData(), 30000);

    const QStringList mapped = mappedFiles(zond.pid());
    QVERIFY2(filesBelow(mapped, buildDir).isEmpty(), qPrintable(filesBelow(mapped, buildDir).join(u' ')));
    QVERIFY(mapped.contains(QFileInfo(drevana).canonicalFilePath()));
    QVERIFY(mapped.contains(
        QFileInfo(staged(libDir + u'/' + QStringLiteral(INSTALL_TEST_CORE_SONAME))).canonicalFilePath()));

    // The requester is a peer from the build tree: only zond and what it loads must be installed ones.
    QProcessEnvironment requesterEnvironment = QProcessEnvironment::systemEnvironment();
    requesterEnvironment.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir);
    RequesterProcess requester;
    QVERIFY(requester.start(QStringLiteral(ASK_REQUESTER_PATH),
                            {u"--message"_s, u"Unlock the installed test vault"_s, u"--timeout"_s, u"120"_s,
                             u"--answer-fd"_s, u"3"_s},
                            requesterEnvironment, true));
    QTRY_VERIFY_WITH_TIMEOUT(!display.windowsTitled(title).isEmpty(), 30000);
    const QString window = display.windowsTitled(title).first();
    // Dummy test data, not a secret.
    const QByteArray password = "installed-agent-check";
    QVERIFY(display.typeInto(window, QString::fromLatin1(password), {u"Return"_s}));

    QVERIFY(requester.waitForExit(30000));
    QVERIFY2(requester.exitCode() == 0, requester.standardError().constData());
    QVERIFY(requester.answer() == password);

    QVERIFY(zond.stop());
    QCOMPARE(zond.exitCode(), 0);
}

void TestInstall::thirdPartyModuleBuildsAgainstInstalledPackage()
{
    const QString cmake = QStringLiteral(INSTALL_TEST_CMAKE);
    const QString thirdPartyBuild = scratch->filePath(u"thirdparty-build"_s);
    const QProcessEnvironment environment = installedEnvironment(destDir, newRuntimeDir());

    QStringList configure {u"-S"_s, QStringLiteral(INSTALL_TEST_THIRDPARTY_DIR), u"-B"_s, thirdPartyBuild,
                           u"-G"_s, QStringLiteral(INSTALL_TEST_GENERATOR), u"-DCMAKE_BUILD_TYPE=Debug"_s,
                           u"-DCMAKE_PREFIX_PATH="_s + staged(prefix), u"-DCMAKE_INSTALL_PREFIX="_s + prefix,
                           u"-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"_s,
                           u"-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF"_s,
                           u"-DCMAKE_CXX_COMPILER="_s + QStringLiteral(INSTALL_TEST_CXX_COMPILER),
                           // The Qt that the framework was built with.
                           u"-DQt6_DIR="_s + QStringLiteral(INSTALL_TEST_QT6_DIR)};
    if (!QStringLiteral(INSTALL_TEST_MAKE_PROGRAM).isEmpty())
        configure.append(u"-DCMAKE_MAKE_PROGRAM="_s + QStringLiteral(INSTALL_TEST_MAKE_PROGRAM));
    const Outcome configured = run(cmake, configure, environment, workDir);
    QVERIFY2(configured.finished && configured.exitCode == 0, configured.output.constData());

    QFile cache(thirdPartyBuild + u"/CMakeCache.txt"_s);
    QVERIFY(cache.open(QIODevice::ReadOnly));
    const QByteArray brisnaDir
        = "Brisna_DIR:PATH=" + QFile::encodeName(staged(libDir + u"/cmake/Brisna"_s)) + '\n';
    QVERIFY2(cache.readAll().contains(brisnaDir), "the package was not found in the installation");

    const Outcome built = run(cmake, {u"--build"_s, thirdPartyBuild}, environment, workDir);
    QVERIFY2(built.finished && built.exitCode == 0, built.output.constData());

    QProcessEnvironment installEnvironment = environment;
    installEnvironment.insert(u"DESTDIR"_s, destDir);
    const Outcome installed = run(cmake, {u"--install"_s, thirdPartyBuild}, installEnvironment, workDir);
    QVERIFY2(installed.finished && installed.exitCode == 0, installed.output.constData());
    QVERIFY(QFileInfo(staged(pluginDir + u"/zq6/zond-x11/hello.so"_s)).isFile());
}

void TestInstall::installedZondX11LoadsThirdPartyModule()
{
    if (!displayRunning)
        QSKIP(qPrintable(displayProblem));
    const QString module = staged(pluginDir + u"/zq6/zond-x11/hello.so"_s);
    QVERIFY2(QFileInfo::exists(module), "the third-party module was not built and installed");

    const QString runtimeDir = newRuntimeDir();
    QVERIFY(!runtimeDir.isEmpty());
    const QString trace = scratch->filePath(u"hello-trace"_s);
    QProcessEnvironment environment = installedEnvironment(destDir, runtimeDir);
    environment.insert(u"DISPLAY"_s, display.name());
    environment.insert(u"HELLO_X11_TRACE"_s, trace);

    const QString program = staged(binDir + u"/zond-x11"_s);
    const Outcome launcher = run(program, {}, environment, workDir, 60000);
    QVERIFY2(launcher.finished && launcher.exitCode == 0, launcher.output.constData());

    QFile traceFile(trace);
    QTRY_VERIFY_WITH_TIMEOUT(traceFile.exists() && traceFile.size() > 0, 30000);
    QVERIFY(traceFile.open(QIODevice::ReadOnly));
    const QString report = QString::fromUtf8(traceFile.readAll());
    static const QRegularExpression pidPattern(u" pid=(\\d+) "_s);
    const QRegularExpressionMatch pidMatch = pidPattern.match(report);
    QVERIFY2(pidMatch.hasMatch(), qPrintable(report));
    daemonPid = pid_t(pidMatch.captured(1).toInt());
    // Named after its plug-in id, on the X11 platform of the private display.
    QCOMPARE(report, u"hello name=hello pid=%1 platform=xcb screen=1024x768\n"_s.arg(daemonPid));

    QCOMPARE(QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(daemonPid)), QFileInfo(program).canonicalFilePath());
    const QStringList mapped = mappedFiles(daemonPid);
    QVERIFY2(filesBelow(mapped, buildDir).isEmpty(), qPrintable(filesBelow(mapped, buildDir).join(u' ')));
    QVERIFY(mapped.contains(QFileInfo(module).canonicalFilePath()));
    QVERIFY(mapped.contains(
        QFileInfo(staged(libDir + u'/' + QStringLiteral(INSTALL_TEST_CORE_SONAME))).canonicalFilePath()));

    QVERIFY(::kill(daemonPid, SIGTERM) == 0);
    QVERIFY(reapOrphan(daemonPid, 30000));
    daemonPid = -1;
}

// Creates no GUI application, so the test itself starts without a display. Only the programs it
// launches use the private one.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
