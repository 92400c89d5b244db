// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// What a typed password leaves in zond's memory: real typing (xdotool) into the real zond under a
// private Xvfb, then every readable mapping of the process read back after the request ends, however
// it ends. Run as root, zond runs as an unprivileged user the test creates, non-dumpable as in a real
// session, and root reads its memory; otherwise zond is kept dumpable to be readable at all. The user's
// name is the run's own, and zond runs from copies of the build's programs in a folder that user can
// read, wherever the build tree lies.
#include "memoryscan.h"
#include "privateaccessibility.h"
#include "privatedisplay.h"
#include "randompassword.h"
#include "requesterprocess.h"
#include "revealtext.h"
#include "sessionuser.h"
#include "zondprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <memory>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString dialogTitle = u"Password Required"_s;

QString drevanaFile()
{
    return QStringLiteral(BRISNA_PLUGIN_DIR) + u"/zq6/zond/drevana.so"_s;
}

// Whether text holds a run of eight characters of one of secrets, in UTF-8.
bool holdsRunOf(const QByteArray &text, const QList<QString> &secrets)
{
    for (const QString &secret : secrets) {
        const QByteArray utf8 = secret.toUtf8();
        for (qsizetype start = 0; start + 8 <= utf8.size(); ++start) {
            if (text.contains(QByteArrayView(utf8).sliced(start, 8)))
                return true;
        }
    }
    return false;
}

// Runs program as uid/gid and returns its exit code, -1 when it does not run.
int runAs(uid_t uid, gid_t gid, const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(127);
    });
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(30000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

class TestZondSecretMemory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void leavesNoCopy_data();
    void leavesNoCopy();
    void memoryIsClosedToTheUser();

private:
    bool startZond(ZondProcess &zond, bool dumpable, bool accessibility = false);
    bool startRequester(RequesterProcess &requester, const ZondProcess &zond, const QStringList &extra);
    QString waitForDialog();
    bool scanIsClean(pid_t pid, const QList<QString> &secrets, QString *report, bool pasted = false);

    PrivateDisplay display;
    // The user of the run and the copies of the programs; its buses go before it.
    SessionUser session;
    std::unique_ptr<PrivateAccessibility> accessibility;
    bool asOtherUser = false;
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
};

void TestZondSecretMemory::initTestCase()
{
    QVERIFY2(QFile::exists(drevanaFile()), qPrintable(drevanaFile() + u" is not built"_s));
    QString whyNot;
    if (!display.start(&whyNot))
        QSKIP(qPrintable(u"No private X server: "_s + whyNot));

    // Run as root, zond runs as a user of this run's own. The build tree may lie where that user
    // cannot go (below a folder of mode 0700): zond runs copies of what it needs.
    QVERIFY2(session.setUp(&whyNot), qPrintable(whyNot));
    for (const auto &[file, copy] : {std::pair {QStringLiteral(ZOND_PATH), u"bin/zond"_s},
                                     std::pair {QStringLiteral(ASK_REQUESTER_PATH), u"bin/ask-requester"_s},
                                     std::pair {drevanaFile(), u"plugins/zq6/zond/drevana.so"_s},
                                     std::pair {QStringLiteral(BRISNA_CORE_LIBRARY),
                                                u"lib/"_s + QFileInfo(BRISNA_CORE_LIBRARY).fileName()},
                                     std::pair {QStringLiteral(BRISNA_WIDGETS_LIBRARY),
                                                u"lib/"_s + QFileInfo(BRISNA_WIDGETS_LIBRARY).fileName()}})
        QVERIFY2(!session.stage(file, copy).isEmpty(), qPrintable(file));
    if (session.name().isEmpty()) {
        qInfo("Not root: zond runs as this user with DREVANA_DUMPABLE=1, so that its memory is readable");
        return;
    }
    uid = session.uid();
    gid = session.gid();
    asOtherUser = true;
}

void TestZondSecretMemory::cleanupTestCase()
{
    // Its buses run as the session's user, which cannot be removed while they do.
    accessibility.reset();
}

bool TestZondSecretMemory::startZond(ZondProcess &zond, bool dumpable, bool withAccessibility)
{
    if (asOtherUser && !zond.setUser(uid, gid))
        return false;
    if (dumpable || !asOtherUser)
        zond.setEnvironmentVariable(u"DREVANA_DUMPABLE"_s, u"1"_s);
    zond.setEnvironmentVariable(u"HOME"_s, zond.runtimeDirectory());
    zond.setEnvironmentVariable(u"LD_LIBRARY_PATH"_s, session.stagingDirectory() + u"/lib"_s);
    const QProcessEnvironment sanitizer = session.sanitizerOptions();
    for (const QString &name : sanitizer.keys())
        zond.setEnvironmentVariable(name, sanitizer.value(name));
    // Without a bus of its own, the D-Bus library would start one for the X display (autolaunch),
    // which would outlive zond and keep the user from being removed.
    zond.setEnvironmentVariable(u"DBUS_SESSION_BUS_ADDRESS"_s,
                                withAccessibility ? accessibility->sessionAddress() : u"disabled:"_s);
    zond.setProgram(session.stagingDirectory() + u"/bin/zond"_s);
    if (!zond.start(session.stagingDirectory() + u"/plugins"_s))
        return false;
    return QTest::qWaitFor([&] { return zond.log().contains("Loaded module \"drevana\""); }, 30000)
        && QTest::qWaitFor([&] { return QDir(zond.askDirectory()).exists(); }, 10000);
}

bool TestZondSecretMemory::startRequester(RequesterProcess &requester, const ZondProcess &zond,
                                          const QStringList &extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, zond.runtimeDirectory());
    if (asOtherUser)
        requester.setUser(uid, gid);
    const QStringList arguments = QStringList {u"--message"_s, u"Unlock the test vault"_s, u"--timeout"_s,
                                               u"300"_s,       u"--answer-fd"_s,           u"3"_s}
        + extra;
    return requester.start(session.stagingDirectory() + u"/bin/ask-requester"_s, arguments, environment,
                           true);
}

QString TestZondSecretMemory::waitForDialog()
{
    QStringList windows;
    (void)QTest::qWaitFor([&] { return !(windows = display.windowsTitled(dialogTitle)).isEmpty(); }, 30000);
    return windows.isEmpty() ? QString() : windows.constFirst();
}

// Scans until nothing is found, for a few seconds: the dialog is deleted by the event loop just after
// it is hidden.
bool TestZondSecretMemory::scanIsClean(pid_t pid, const QList<QString> &secrets, QString *report, bool pasted)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        const MemoryScan scan(pid, secrets);
        *report = scan.report();
        // Qt's clipboard code reads a pasted text with GetProperty into the X library's reply and
        // converts it in byte arrays of its own, all freed as they are: UTF-8 copies that stay until
        // the allocator hands the memory out again, whole in the reply, in part where a byte array
        // was. Nothing above Qt sees those buffers, and the line's own copies are UTF-16: such
        // copies of a pasted text are measured, not refused.
        const int tolerated = pasted ? scan.utf8Runs() : 0;
        if (scan.isValid() && scan.runs() == tolerated && scan.stridedRuns() == 0) {
            if (tolerated > 0)
                qInfo("Left by Qt's clipboard code: %d UTF-8 copies of the pasted text, %d of them whole in "
                      "freed X property replies",
                      tolerated, scan.wholeCopiesInPropertyReplies());
            return true;
        }
        QTest::qWait(300);
    }
    return false;
}

void TestZondSecretMemory::leavesNoCopy_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<bool>("withAccessibility");

    QTest::newRow("answered, 16 bytes") << u"answer"_s << 16 << false << false;
    QTest::newRow("answered, 100 bytes") << u"answer"_s << 100 << false << false;
    QTest::newRow("answered, 2048 bytes") << u"answer"_s << 2048 << false << false;
    QTest::newRow("refused at 2100 bytes, retried with 100") << u"refused"_s << 2100 << false << false;
    QTest::newRow("echo on, answered") << u"answer"_s << 100 << true << false;
    QTest::newRow("echo on, refused at 2100 bytes, retried with 100")
        << u"refused"_s << 2100 << true << false;
    QTest::newRow("cancelled with Escape") << u"escape"_s << 100 << false << false;
    QTest::newRow("cancelled with the Cancel button") << u"cancel button"_s << 100 << false << false;
    QTest::newRow("cancelled by closing the window") << u"window closed"_s << 100 << false << false;
    QTest::newRow("reply failed, retried") << u"reply failed"_s << 100 << false << false;
    QTest::newRow("requester exits") << u"requester exits"_s << 100 << false << false;
    QTest::newRow("deadline passes") << u"deadline"_s << 100 << false << false;
    QTest::newRow("ask file withdrawn") << u"withdrawn"_s << 100 << false << false;
    QTest::newRow("SIGTERM, agent destroyed") << u"SIGTERM"_s << 100 << false << false;
    // Removing a selection is where the toolkit's undo history keeps one record per character.
    QTest::newRow("selected with Ctrl+A, typed over") << u"select all, retype"_s << 100 << false << false;
    QTest::newRow("selected with Shift+Home, Backspace, retyped")
        << u"backspace selection"_s << 100 << false << false;
    QTest::newRow("cut from the start with Ctrl+K, retyped") << u"ctrl+k"_s << 100 << false << false;
    QTest::newRow("echo on, selected with Ctrl+A, typed over")
        << u"select all, retype"_s << 100 << true << false;
    // Selected, text that is shown would become the X primary selection.
    QTest::newRow("revealed, selected, answered") << u"revealed"_s << 100 << false << false;
    // Hidden again, the toolkit reserves room in the text it shows, which copies it.
    QTest::newRow("revealed, hidden again, answered") << u"revealed, hidden"_s << 100 << false << false;
    QTest::newRow("pasted from the clipboard, answered") << u"pasted"_s << 100 << false << false;
    QTest::newRow("accessibility on, answered") << u"answer"_s << 100 << false << true;
    QTest::newRow("accessibility on, selected with Ctrl+A, typed over")
        << u"select all, retype"_s << 100 << false << true;
    QTest::newRow("accessibility on, refused at 2100 bytes, retried with 100")
        << u"refused"_s << 2100 << false << true;
}

void TestZondSecretMemory::leavesNoCopy()
{
    QFETCH(QString, ending);
    QFETCH(int, length);
    QFETCH(bool, echo);
    QFETCH(bool, withAccessibility);
#if defined(__SANITIZE_ADDRESS__)
    // Tried: the cases pass under AddressSanitizer too, but its shadow memory and allocator regions
    // make every scan take seconds, and the whole table many minutes.
    QSKIP("The memory scans are too slow under AddressSanitizer; the plain build runs them");
#endif

    if (withAccessibility && !accessibility) {
        auto buses = std::make_unique<PrivateAccessibility>();
        QString whyNot;
        if (!buses->start(uid, gid, &whyNot))
            QSKIP(qPrintable(u"No accessibility bus: "_s + whyNot));
        accessibility = std::move(buses);
    }
    if (withAccessibility) {
        QString whyNot;
        QVERIFY2(accessibility->startListener(PrivateAccessibility::Texts::Kept, &whyNot),
                 qPrintable(whyNot));
    }

    const QString password = randomPassword(length);
    QList<QString> secrets {password};
    // The user's password manager, say, holds it on the clipboard.
    QProcess clipboardOwner;
    if (ending == u"pasted"_s) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, display.name());
        clipboardOwner.setProcessEnvironment(environment);
        clipboardOwner.setStandardOutputFile(QProcess::nullDevice());
        clipboardOwner.setStandardErrorFile(QProcess::nullDevice());
        clipboardOwner.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-quiet"_s});
        if (!clipboardOwner.waitForStarted(10000))
            QSKIP("xclip is not installed (Debian package xclip)");
        clipboardOwner.write(password.toUtf8());
        clipboardOwner.closeWriteChannel();
        // Each look at the clipboard is bounded, so that one that hangs on a busy machine is tried again.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return display.runClient(
                    u"timeout"_s,
                    {u"5"_s, u"xclip"_s, u"-o"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, u"TARGETS"_s});
            },
            60000));
    }
    const auto stopClipboardOwner = qScopeGuard([&] {
        if (clipboardOwner.state() != QProcess::NotRunning) {
            clipboardOwner.kill();
            (void)clipboardOwner.waitForFinished(10000);
        }
    });

    ZondProcess zond(display.name());
    QVERIFY(startZond(zond, false, withAccessibility));
    RequesterProcess requester;
    QStringList extra;
    if (echo)
        extra = {u"--echo"_s};
    else if (ending == u"deadline"_s)
        extra = {u"--timeout"_s, u"20"_s};
    QVERIFY(startRequester(requester, zond, extra));
    const QString dialog = waitForDialog();
    QVERIFY2(!dialog.isEmpty(), zond.log());
    if (withAccessibility)
        QTRY_VERIFY2_WITH_TIMEOUT(accessibility->applications().contains(u"zond"_s),
                                  "zond's accessibility bridge does not come up on the bus", 20000);

    if (ending == u"pasted"_s)
        QVERIFY(display.typeInto(dialog, {}, {u"ctrl+v"_s}));
    else
        QVERIFY(display.typeInto(dialog, password, {}, 2));
    // The scan works: while the dialog holds the text, it finds it. This also waits for every key.
    QTRY_VERIFY_WITH_TIMEOUT(MemoryScan(zond.processId(), secrets).wholeCopies() > 0, 90000);

    QByteArray expected;
    int exitCode = 2;
    const QString retyped = randomPassword(100);
    const QMap<QString, QStringList> overtyping {
        {u"select all, retype"_s, {u"ctrl+a"_s}},
        {u"backspace selection"_s, {u"End"_s, u"shift+Home"_s, u"BackSpace"_s}},
        {u"ctrl+k"_s, {u"Home"_s, u"ctrl+k"_s}},
    };
    if (ending == u"answer"_s || ending == u"pasted"_s) {
        QVERIFY(display.typeInto(dialog, {}, {u"Return"_s}));
        expected = password.toUtf8();
        exitCode = 0;
    } else if (overtyping.contains(ending)) {
        secrets.append(retyped);
        QVERIFY(display.typeInto(dialog, {}, overtyping.value(ending)));
        QVERIFY(display.typeInto(dialog, retyped, {u"Return"_s}, 2));
        expected = retyped.toUtf8();
        exitCode = 0;
    } else if (ending == u"revealed"_s) {
        QVERIFY2(revealText(display, dialog, zond.processId(), password), "the text is not shown");
        QVERIFY(display.typeInto(dialog, {}, {u"ctrl+a"_s, u"End"_s, u"shift+Home"_s, u"Return"_s}));
        expected = password.toUtf8();
        exitCode = 0;
    } else if (ending == u"revealed, hidden"_s) {
        QVERIFY2(revealText(display, dialog, zond.processId(), password), "the text is not shown");
        QVERIFY(display.typeInto(dialog, {}, {u"ctrl+h"_s, u"Return"_s}));
        expected = password.toUtf8();
        exitCode = 0;
    } else if (ending == u"refused"_s) {
        // Refused in the dialog; the text is selected, and typing replaces it.
        const QString shorter = randomPassword(100);
        secrets.append(shorter);
        QVERIFY(display.typeInto(dialog, {}, {u"Return"_s}));
        QVERIFY(display.typeInto(dialog, shorter, {u"Return"_s}, 2));
        expected = shorter.toUtf8();
        exitCode = 0;
    } else if (ending == u"escape"_s) {
        QVERIFY(display.typeInto(dialog, {}, {u"Escape"_s}));
        exitCode = 1;
    } else if (ending == u"cancel button"_s) {
        // Pressed from the keyboard, as a click would press it: the tab chain runs from the line to
        // the button that shows the password (offered for typed text), to OK and then to Cancel, and
        // Space presses the button that has the focus. Pressing OK instead would answer, which the
        // check of the requester's exit below catches.
        QVERIFY(display.typeInto(dialog, {}, {u"Tab"_s, u"Tab"_s, u"Tab"_s, u"space"_s}));
        exitCode = 1;
    } else if (ending == u"window closed"_s) {
        // What a window manager sends when the close button in the title bar is clicked.
        QVERIFY(display.runClient(QStringLiteral(CLOSE_WINDOW_PATH), {dialog}));
        exitCode = 1;
    } else if (ending == u"reply failed"_s) {
        // The requester's private folder shut, the answer cannot be delivered and the dialog asks again.
        const QStringList folders
            = QDir(zond.runtimeDirectory()).entryList({u"ask-requester.*"_s}, QDir::Dirs);
        QCOMPARE(folders.size(), 1);
        const QByteArray folder = QFile::encodeName(zond.runtimeDirectory() + u'/' + folders.constFirst());
        QVERIFY(::chmod(folder.constData(), 0) == 0);
        QVERIFY(display.typeInto(dialog, {}, {u"Return"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(zond.log().contains("Failed to send password response"), 30000);
        QVERIFY(::chmod(folder.constData(), 0700) == 0);
        QVERIFY(display.typeInto(waitForDialog(), {}, {u"Return"_s}));
        expected = password.toUtf8();
        exitCode = 0;
    } else if (ending == u"requester exits"_s) {
        requester.terminate();
    } else if (ending == u"withdrawn"_s) {
        QDir askDirectory(zond.askDirectory());
        const QStringList askFiles = askDirectory.entryList({u"ask.*"_s}, QDir::Files);
        QCOMPARE(askFiles.size(), 1);
        QVERIFY(askDirectory.remove(askFiles.constFirst()));
    } else if (ending == u"SIGTERM"_s) {
        // Held at its exit, after the modules and their dialogs are gone, with its memory still there.
        QProcess stopper;
        stopper.start(QStringLiteral(STOP_AT_EXIT_PATH), {QString::number(zond.processId())});
        QVERIFY(stopper.waitForReadyRead(10000));
        QCOMPARE(stopper.readLine(), "seized\n");
        QVERIFY(::kill(zond.processId(), SIGTERM) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(stopper.canReadLine(), 30000);
        QCOMPARE(stopper.readLine(), "exiting\n");
        const MemoryScan scan(zond.processId(), secrets);
        QVERIFY2(scan.isValid(), qPrintable(scan.report()));
        QVERIFY2(scan.runs() == 0 && scan.stridedRuns() == 0, qPrintable(scan.report()));
        stopper.write("go\n");
        QVERIFY(stopper.waitForFinished(10000));
        QVERIFY(zond.stop(SIGTERM, 30000));
        QCOMPARE(zond.exitCode(), 0);
        return;
    }

    if (ending != u"withdrawn"_s && ending != u"deadline"_s)
        QVERIFY(requester.waitForExit(60000));
    QTRY_VERIFY_WITH_TIMEOUT(display.windowsTitled(dialogTitle).isEmpty(), 60000);
    if (exitCode != 2 || ending != u"requester exits"_s) {
        if (ending == u"deadline"_s)
            QVERIFY(requester.waitForExit(60000));
        if (ending != u"withdrawn"_s) {
            QCOMPARE(requester.exitCode(), exitCode);
            QVERIFY2(requester.answer() == expected, "the requester did not receive what was expected");
        }
    }
    QString report;
    QVERIFY2(scanIsClean(zond.processId(), secrets, &report, ending == u"pasted"_s), qPrintable(report));
    QVERIFY(zond.isRunning());
    if (withAccessibility) {
        const QList<QByteArray> texts = accessibility->texts();
        const qsizetype holding = std::count_if(
            texts.begin(), texts.end(), [&](const QByteArray &text) { return holdsRunOf(text, secrets); });
        QVERIFY2(holding == 0,
                 qPrintable(u"%1 of the %2 texts the assistive client received hold characters "
                            "of the password"_s.arg(holding)
                                .arg(texts.size())));
    }
}

void TestZondSecretMemory::memoryIsClosedToTheUser()
{
    if (!asOtherUser)
        QSKIP("Needs root, to create a user and run zond and a reader as that user");

    for (const bool dumpable : {true, false}) {
        ZondProcess zond(display.name());
        QVERIFY(startZond(zond, dumpable));
        const QString proc = u"/proc/"_s + QString::number(zond.processId());
        // A process that is not dumpable has its /proc files owned by root.
        QCOMPARE(QFileInfo(proc + u"/status"_s).ownerId(), dumpable ? uint(uid) : 0u);

        QFile maps(proc + u"/maps"_s);
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray firstAddress = maps.readLine().split('-').constFirst();
        const int mapsRead = runAs(uid, gid, u"cat"_s, {proc + u"/maps"_s});
        const int memoryRead = runAs(uid, gid, u"dd"_s,
                                     {u"if="_s + proc + u"/mem"_s, u"of=/dev/null"_s, u"bs=1"_s, u"count=1"_s,
                                      u"iflag=skip_bytes"_s,
                                      u"skip="_s + QString::number(firstAddress.toULongLong(nullptr, 16))});
        QCOMPARE(mapsRead == 0, dumpable);
        QCOMPARE(memoryRead == 0, dumpable);
    }
}

QTEST_GUILESS_MAIN(TestZondSecretMemory)
#include "tst_zondsecretmemory.moc"
