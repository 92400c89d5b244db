// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// End to end in the per-user form: zond with drevana under a private Xvfb, ask-requester as the
// service, xdotool as the user.
#include "privatedisplay.h"
#include "requesterprocess.h"
#include "zondprocess.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

const QString dialogTitle = u"Password Required"_s;
// Test data, not a secret; the tests compare it and never print it.
const QString nonAsciiPassword = u"pässwörd-Ω€ç"_s;

QString drevanaFile()
{
    return QStringLiteral(BRISNA_PLUGIN_DIR) + u"/zq6/zond/drevana.so"_s;
}

QProcessEnvironment requesterEnvironment(const ZondProcess &zond)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, zond.runtimeDirectory());
    return environment;
}

} // namespace

class TestZondRequests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void answersWithTypedPassword_data();
    void answersWithTypedPassword();
    void cancellingKeepsHostRunning();
    void dialogIsAResizableDialogWindow();
    void closesWithoutReply_data();
    void closesWithoutReply();
    void terminatingWhileDialogIsShown();
    void secondInstanceLeavesRequestsToFirst();
    void startsAfterKilledInstance();

private:
    bool startZond(ZondProcess &zond);
    bool startRequester(RequesterProcess &requester, const ZondProcess &zond, const QStringList &extra = {});
    QString waitForDialog();
    QString askAndWaitForDialog(RequesterProcess &requester, const ZondProcess &zond,
                                const QStringList &extra = {});
    bool typeAndWaitForExit(RequesterProcess &requester, const QString &dialog, const QString &text,
                            const QString &key);

    PrivateDisplay display;
};

void TestZondRequests::initTestCase()
{
    QVERIFY2(QFile::exists(drevanaFile()), qPrintable(drevanaFile() + u" is not built"_s));
    QString whyNot;
    if (!display.start(&whyNot))
        QSKIP(qPrintable(u"No private X server: "_s + whyNot));
}

bool TestZondRequests::startZond(ZondProcess &zond)
{
    if (!zond.start(QStringLiteral(BRISNA_PLUGIN_DIR)))
        return false;
    // The module exists, and so does its ask directory, once the host says it loaded it.
    return QTest::qWaitFor([&] { return zond.log().contains("Loaded module \"drevana\""); }, 30000)
        && QDir(zond.askDirectory()).exists();
}

bool TestZondRequests::startRequester(RequesterProcess &requester, const ZondProcess &zond,
                                      const QStringList &extra)
{
    const QStringList arguments = QStringList {u"--message"_s, u"Unlock the test vault"_s, u"--timeout"_s,
                                               u"120"_s,       u"--answer-fd"_s,           u"3"_s}
        + extra;
    return requester.start(QStringLiteral(ASK_REQUESTER_PATH), arguments, requesterEnvironment(zond), true);
}

// The id of the one dialog shown, or empty after a generous wait.
QString TestZondRequests::waitForDialog()
{
    QStringList windows;
    (void)QTest::qWaitFor([&] { return !(windows = display.windowsTitled(dialogTitle)).isEmpty(); }, 30000);
    return windows.isEmpty() ? QString() : windows.constFirst();
}

// Starts requester with the arguments extra added and waits for its dialog; the dialog's id, or empty
// when the requester did not start or no dialog came.
QString TestZondRequests::askAndWaitForDialog(RequesterProcess &requester, const ZondProcess &zond,
                                              const QStringList &extra)
{
    return startRequester(requester, zond, extra) ? waitForDialog() : QString();
}

// Types text into the dialog as the user, presses key, and waits for the requester to exit; false when
// the typing failed or the requester keeps running.
bool TestZondRequests::typeAndWaitForExit(RequesterProcess &requester, const QString &dialog,
                                          const QString &text, const QString &key)
{
    return display.typeInto(dialog, text, {key}) && requester.waitForExit(30000);
}

void TestZondRequests::answersWithTypedPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("requesterArguments");

    // Test data, not secrets; the test compares them and never prints them.
    QTest::newRow("non-ASCII") << nonAsciiPassword << QStringList {};
    QTest::newRow("spaces, echo on") << u"correct horse battery"_s << QStringList {u"--echo"_s};
    QTest::newRow("empty") << QString() << QStringList {};
}

void TestZondRequests::answersWithTypedPassword()
{
    QFETCH(QString, password);
    QFETCH(QStringList, requesterArguments);

    ZondProcess zond(display.name());
    QVERIFY(startZond(zond));
    RequesterProcess requester;
    const QString dialog = askAndWaitForDialog(requester, zond, requesterArguments);
    QVERIFY2(!dialog.isEmpty(), zond.log());

    QVERIFY(typeAndWaitForExit(requester, dialog, password, u"Return"_s));
    QCOMPARE(requester.exitCode(), 0);
    const QByteArray expected = password.toUtf8();
    QVERIFY2(requester.answer() == expected, "the requester did not receive the typed password");
    QCOMPARE(requester.standardOutput(), "answered (" + QByteArray::number(expected.size()) + " bytes)\n");
    QTRY_VERIFY_WITH_TIMEOUT(display.windowsTitled(dialogTitle).isEmpty(), 10000);
    QVERIFY(zond.isRunning());
}

void TestZondRequests::cancellingKeepsHostRunning()
{
    ZondProcess zond(display.name());
    QVERIFY(startZond(zond));
    {
        RequesterProcess requester;
        const QString dialog = askAndWaitForDialog(requester, zond);
        QVERIFY2(!dialog.isEmpty(), zond.log());
        QVERIFY(typeAndWaitForExit(requester, dialog, u"typed, then abandoned"_s, u"Escape"_s));
        QCOMPARE(requester.exitCode(), 1);
        QCOMPARE(requester.standardOutput(), "cancelled\n");
        QVERIFY(requester.answer().isEmpty());
    }
    QTRY_VERIFY_WITH_TIMEOUT(display.windowsTitled(dialogTitle).isEmpty(), 10000);

    // The closed dialog was the host's last window; the host still answers the next request.
    QVERIFY(zond.isRunning());
    RequesterProcess next;
    const QString dialog = askAndWaitForDialog(next, zond);
    QVERIFY2(!dialog.isEmpty(), zond.log());
    QVERIFY(typeAndWaitForExit(next, dialog, u"second"_s, u"Return"_s));
    QCOMPARE(next.exitCode(), 0);
    QVERIFY(next.answer() == "second");
}

// Tiling window managers float a window of dialog type. Once the dialog has the keyboard, it no
// longer holds its natural size and resizes like any window.
void TestZondRequests::dialogIsAResizableDialogWindow()
{
    ZondProcess zond(display.name());
    QVERIFY(startZond(zond));
    RequesterProcess requester;
    const QString dialog = askAndWaitForDialog(requester, zond);
    QVERIFY2(!dialog.isEmpty(), zond.log());
    QVERIFY(display.waitForFocus(dialog));

    const QByteArray types = display.property(dialog, u"_NET_WM_WINDOW_TYPE"_s);
    QVERIFY2(types.startsWith("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"), types);
    QByteArray sizeHints;
    QTRY_VERIFY2_WITH_TIMEOUT(!(sizeHints = display.property(dialog, u"WM_NORMAL_HINTS"_s))
                                   .contains("program specified maximum size"),
                              sizeHints, 10000);
    QVERIFY2(sizeHints.contains("program specified minimum size"), sizeHints);
}

void TestZondRequests::closesWithoutReply_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("ask file withdrawn") << u"withdraw"_s;
    QTest::newRow("requester ends") << u"terminate"_s;
    QTest::newRow("deadline passes") << u"deadline"_s;
}

void TestZondRequests::closesWithoutReply()
{
    QFETCH(QString, how);

    ZondProcess zond(display.name());
    QVERIFY(startZond(zond));
    RequesterProcess requester;
    // A later --timeout wins over the default one.
    const QStringList timeout = how == u"deadline"_s ? QStringList {u"--timeout"_s, u"3"_s} : QStringList {};
    QVERIFY2(!askAndWaitForDialog(requester, zond, timeout).isEmpty(), zond.log());

    if (how == u"withdraw"_s) {
        QDir askDirectory(zond.askDirectory());
        const QStringList askFiles = askDirectory.entryList({u"ask.*"_s}, QDir::Files);
        QCOMPARE(askFiles.size(), 1);
        QVERIFY(askDirectory.remove(askFiles.constFirst()));
    } else if (how == u"terminate"_s) {
        requester.terminate();
    }
    QTRY_VERIFY_WITH_TIMEOUT(display.windowsTitled(dialogTitle).isEmpty(), 20000);

    if (how == u"withdraw"_s) {
        // The requester was never answered: it is still waiting.
        QVERIFY(requester.isRunning());
        QVERIFY(requester.standardOutput().isEmpty());
        requester.terminate();
        QCOMPARE(requester.standardError(), "ask-requester: interrupted by SIGTERM, request withdrawn\n");
    } else if (how == u"deadline"_s) {
        QVERIFY(requester.waitForExit(30000));
        QCOMPARE(requester.standardError(), "ask-requester: timed out\n");
    }
    QCOMPARE(requester.exitStatus(), QProcess::NormalExit);
    QCOMPARE(requester.exitCode(), 2);
    QVERIFY(requester.standardOutput().isEmpty());
    QVERIFY(requester.answer().isEmpty());
    QVERIFY(zond.isRunning());
}

void TestZondRequests::terminatingWhileDialogIsShown()
{
    ZondProcess zond(display.name());
    QVERIFY(startZond(zond));
    RequesterProcess requester;
    QVERIFY2(!askAndWaitForDialog(requester, zond).isEmpty(), zond.log());

    QVERIFY(zond.stop(SIGTERM, 30000));
    QCOMPARE(zond.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zond.exitCode(), 0);
    QVERIFY2(zond.log().contains("org.orv.brisna.zond: Quitting on SIGTERM\n"), zond.log());
    QVERIFY(display.windowsTitled(dialogTitle).isEmpty());

    // Ending the request sends nothing: the requester still waits for an answer.
    QTest::qWait(500);
    QVERIFY2(requester.isRunning(), requester.standardOutput() + requester.standardError());
    QVERIFY(requester.standardOutput().isEmpty());
    QVERIFY(requester.answer().isEmpty());
}

void TestZondRequests::secondInstanceLeavesRequestsToFirst()
{
    ZondProcess first(display.name());
    QVERIFY(startZond(first));
    ZondProcess second(display.name());
    second.shareRuntimeDirectory(first.runtimeDirectory());
    QVERIFY(second.start(QStringLiteral(BRISNA_PLUGIN_DIR)));
    QVERIFY(second.waitForExit(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // One line, and nothing loaded.
    QCOMPARE(second.log(),
             "org.orv.brisna.zond: Another zond is already running for this user (PID "
                 + QByteArray::number(first.pid()) + "); exiting\n");

    RequesterProcess requester;
    const QString dialog = askAndWaitForDialog(requester, first);
    QVERIFY2(!dialog.isEmpty(), first.log());
    QCOMPARE(display.windowsTitled(dialogTitle).size(), 1);
    QVERIFY(typeAndWaitForExit(requester, dialog, u"only once"_s, u"Return"_s));
    QCOMPARE(requester.exitCode(), 0);
    QVERIFY(requester.answer() == "only once");
    QVERIFY(first.isRunning());
}

void TestZondRequests::startsAfterKilledInstance()
{
    ZondProcess first(display.name());
    QVERIFY(startZond(first));
    QVERIFY(first.stop(SIGKILL, 30000));
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);
    // The lock file stays behind; the lock on it went with the process.
    QVERIFY(QFile::exists(first.runtimeDirectory() + u"/zond.lock"_s));

    ZondProcess next(display.name());
    next.shareRuntimeDirectory(first.runtimeDirectory());
    QVERIFY(startZond(next));
    QVERIFY2(!next.log().contains("already running"), next.log());
    RequesterProcess requester;
    const QString dialog = askAndWaitForDialog(requester, next);
    QVERIFY2(!dialog.isEmpty(), next.log());
    QVERIFY(typeAndWaitForExit(requester, dialog, nonAsciiPassword, u"Return"_s));
    QCOMPARE(requester.exitCode(), 0);
    QVERIFY2(requester.answer() == nonAsciiPassword.toUtf8(),
             "the requester did not receive the typed password");
}

QTEST_GUILESS_MAIN(TestZondRequests)
#include "tst_zondrequests.moc"
