// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// A pasted text that holds a null character, which no password can hold and the reply datagram would
// cut or split, with systemd's own systemd-ask-password as the requester (with --multiple and
// without): the line refuses the paste and says so in the dialog, nothing is sent, and a password
// typed afterwards is answered exactly. systemd 252 asks only in the system-wide
// /run/systemd/ask-password, so zond gets a runtime directory whose ask directory links there. The
// dialog's texts are read as a screen reader reads them, over a private accessibility bus.
#include "privateaccessibility.h"
#include "privatedisplay.h"
#include "randompassword.h"
#include "requesterprocess.h"
#include "systemaskdirectory.h"
#include "zondprocess.h"

#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString dialogTitle = u"Password Required"_s;
const QByteArray refusal
    = "Nothing was pasted: the text contains a null character, which a password cannot hold.";

} // namespace

class TestZondPastedNull : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void refusesANullCharacter_data();
    void refusesANullCharacter();

private:
    QString waitForDialog();

    PrivateDisplay display;
    PrivateAccessibility accessibility;
    SystemAskDirectory systemAskDirectory;
};

void TestZondPastedNull::initTestCase()
{
    QString whyNot;
    if (!systemAskDirectory.prepare(&whyNot))
        QSKIP(qPrintable(whyNot));
    for (const QString &tool : {u"systemd-ask-password"_s, u"xclip"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + u" is not installed (Debian packages systemd and xclip)"_s));
    }
    QVERIFY2(systemAskDirectory.lock(), SystemAskDirectory::lockPath());
    QVERIFY2(QFile::exists(QStringLiteral(BRISNA_PLUGIN_DIR) + u"/zq6/zond/drevana.so"_s),
             "drevana is not built");
    if (!display.start(&whyNot))
        QSKIP(qPrintable(u"No private X server: "_s + whyNot));
    if (!accessibility.start(uid_t(-1), gid_t(-1), &whyNot))
        QSKIP(qPrintable(u"No accessibility bus: "_s + whyNot));
}

QString TestZondPastedNull::waitForDialog()
{
    QStringList windows;
    (void)QTest::qWaitFor([&] { return !(windows = display.windowsTitled(dialogTitle)).isEmpty(); }, 30000);
    return windows.isEmpty() ? QString() : windows.constFirst();
}

void TestZondPastedNull::refusesANullCharacter_data()
{
    QTest::addColumn<QByteArray>("pasted");
    QTest::addColumn<bool>("multiple");
    // What the requester is to receive when the paste is taken; empty when it is to be refused.
    QTest::addColumn<QByteArray>("taken");

    const QByteArray before = randomPassword(5).toLatin1();
    const QByteArray after = randomPassword(5).toLatin1();
    for (const bool multiple : {false, true}) {
        const char *flag = multiple ? "--multiple" : "one password";
        QTest::addRow("null in the middle, %s", flag) << before + '\0' + after << multiple << QByteArray();
        QTest::addRow("null first, %s", flag) << '\0' + before << multiple << QByteArray();
        // Qt takes one null at the end of X11 text for a C string's terminator and drops it.
        QTest::addRow("two nulls at the end, %s", flag)
            << before + after + "\0\0"_ba << multiple << QByteArray();
        QTest::addRow("one null at the end, %s", flag) << before + after + '\0' << multiple << before + after;
        // What any other paste gives stays as it is.
        QTest::addRow("no null, %s", flag) << before + after << multiple << before + after;
    }
}

void TestZondPastedNull::refusesANullCharacter()
{
    QFETCH(QByteArray, pasted);
    QFETCH(bool, multiple);
    QFETCH(QByteArray, taken);
    const bool refused = taken.isEmpty();

    // The clipboard holds the text, as a program that copied it would.
    QTemporaryFile file;
    QVERIFY(file.open() && file.write(pasted) == pasted.size() && file.flush());
    QProcess clipboardOwner;
    QProcessEnvironment clientEnvironment = QProcessEnvironment::systemEnvironment();
    clientEnvironment.insert(u"DISPLAY"_s, display.name());
    clipboardOwner.setProcessEnvironment(clientEnvironment);
    clipboardOwner.setStandardOutputFile(QProcess::nullDevice());
    clipboardOwner.setStandardErrorFile(QProcess::nullDevice());
    clipboardOwner.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-quiet"_s, file.fileName()});
    QVERIFY(clipboardOwner.waitForStarted(10000));
    const auto stopClipboardOwner = qScopeGuard([&] {
        clipboardOwner.kill();
        (void)clipboardOwner.waitForFinished(10000);
    });
    // Each look at the clipboard is bounded, so that one that hangs on a busy machine is tried again.
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (clipboardOwner.state() == QProcess::NotRunning)
                clipboardOwner.start(u"xclip"_s,
                                     {u"-selection"_s, u"clipboard"_s, u"-quiet"_s, file.fileName()});
            return display.runClient(
                u"timeout"_s,
                {u"5"_s, u"xclip"_s, u"-o"_s, u"-selection"_s, u"clipboard"_s, u"-t"_s, u"TARGETS"_s});
        },
        60000));

    QString whyNot;
    QVERIFY2(accessibility.startListener(PrivateAccessibility::Texts::Kept, &whyNot), qPrintable(whyNot));
    ZondProcess zond(display.name());
    zond.setEnvironmentVariable(u"DBUS_SESSION_BUS_ADDRESS"_s, accessibility.sessionAddress());
    QVERIFY(zond.linkAskDirectory(SystemAskDirectory::path())
            && zond.start(QStringLiteral(BRISNA_PLUGIN_DIR)));
    QTRY_VERIFY_WITH_TIMEOUT(zond.log().contains("Loaded module \"drevana\""), 30000);
    RequesterProcess requester;
    QStringList arguments {u"--no-tty"_s, u"--timeout=120"_s};
    if (multiple)
        arguments.append(u"--multiple"_s);
    arguments.append(u"Unlock the test vault"_s);
    QVERIFY(requester.start(u"systemd-ask-password"_s, arguments, QProcessEnvironment::systemEnvironment()));
    const QString dialog = waitForDialog();
    QVERIFY2(!dialog.isEmpty(), zond.log());
    // The listener reads the dialog.
    QTRY_VERIFY_WITH_TIMEOUT(accessibility.shownTexts(zond.pid()).contains("Unlock the test vault"), 20000);

    QVERIFY(display.typeInto(dialog, {}, {u"ctrl+v"_s}));
    QByteArray expected = taken;
    if (refused) {
        QVERIFY2(
            QTest::qWaitFor([&] { return accessibility.shownTexts(zond.pid()).contains(refusal); }, 10000),
            "the dialog does not say why nothing was pasted");
        // Nothing went to the requester, which still waits.
        QVERIFY(!requester.waitForExit(500));
        QVERIFY(requester.standardOutput().isEmpty());
        expected = randomPassword(12).toLatin1();
        QVERIFY(display.typeInto(dialog, QString::fromLatin1(expected)));
    }
    QVERIFY(display.typeInto(dialog, {}, {u"Return"_s}));
    QVERIFY(requester.waitForExit(30000));
    QCOMPARE(requester.exitCode(), 0);
    QVERIFY2(requester.standardOutput() == expected + '\n',
             "systemd-ask-password did not print exactly the one password answered");
    QTRY_VERIFY_WITH_TIMEOUT(display.windowsTitled(dialogTitle).isEmpty(), 10000);
    QVERIFY(zond.isRunning());
}

QTEST_GUILESS_MAIN(TestZondPastedNull)
#include "tst_zondpastednull.moc"
