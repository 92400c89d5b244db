// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// What a screen reader's keystroke listener gets of the keys typed into the password line, and the
// order in which they reach it, with zond on a private Xvfb and a private accessibility bus. With the
// registry stopped (SIGSTOP), Qt's accessibility bridge holds every key it forwards until its call to
// the registry times out: keys typed fast must still reach the line in their order.
//
// Every password here is dummy test data, not a secret.

#include "humanpace.h"
#include "privateaccessibility.h"
#include "privatedisplay.h"
#include "requesterprocess.h"
#include "zondprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

const QString dialogTitle = u"Password Required"_s;

} // namespace

class TestZondKeystrokeOrder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void keysKeepTheirOrderWithAScreenReader_data();
    void keysKeepTheirOrderWithAScreenReader();
    void noKeyOfTheLineReachesTheListener_data();
    void noKeyOfTheLineReachesTheListener();

private:
    bool startZond(ZondProcess &zond);
    bool startRequester(RequesterProcess &requester, const ZondProcess &zond, const QStringList &extra = {});
    QString waitForDialog();

    PrivateDisplay display;
    PrivateAccessibility accessibility;
};

void TestZondKeystrokeOrder::initTestCase()
{
    const QString drevana = QStringLiteral(BRISNA_PLUGIN_DIR) + u"/zq6/zond/drevana.so"_s;
    QVERIFY2(QFile::exists(drevana), qPrintable(drevana + u" is not built"_s));
    QString whyNot;
    if (!display.start(&whyNot))
        QSKIP(qPrintable(u"No private X server: "_s + whyNot));
    if (!accessibility.start(uid_t(-1), gid_t(-1), &whyNot))
        QSKIP(qPrintable(u"No accessibility bus: "_s + whyNot));
}

bool TestZondKeystrokeOrder::startZond(ZondProcess &zond)
{
    zond.setEnvironmentVariable(u"DBUS_SESSION_BUS_ADDRESS"_s, accessibility.sessionAddress());
    return zond.start(QStringLiteral(BRISNA_PLUGIN_DIR)) && zond.waitUntilAgentRuns();
}

bool TestZondKeystrokeOrder::startRequester(RequesterProcess &requester, const ZondProcess &zond,
                                            const QStringList &extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, zond.runtimeDirectory());
    const QStringList arguments = QStringList {u"--message"_s, u"Unlock the test vault"_s, u"--timeout"_s,
                                               u"120"_s,       u"--answer-fd"_s,           u"3"_s}
        + extra;
    return requester.start(QStringLiteral(ASK_REQUESTER_PATH), arguments, environment, true);
}

QString TestZondKeystrokeOrder::waitForDialog()
{
    QStringList windows;
    (void)QTest::qWaitFor([&] { return !(windows = display.windowsTitled(dialogTitle)).isEmpty(); }, 30000);
    return windows.isEmpty() ? QString() : windows.constFirst();
}

void TestZondKeystrokeOrder::keysKeepTheirOrderWithAScreenReader_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("a b c BackSpace d Return")
        << QStringList {u"a"_s, u"b"_s, u"c"_s, u"BackSpace"_s, u"d"_s, u"Return"_s} << "abd"_ba;
    QTest::newRow("a c Left b Return")
        << QStringList {u"a"_s, u"c"_s, u"Left"_s, u"b"_s, u"Return"_s} << "abc"_ba;
}

// A keystroke listener registered and the registry stopped, so that the bridge holds every key it
// forwards until its call times out: keys typed 12 ms apart still reach the line in their order,
// every time.
void TestZondKeystrokeOrder::keysKeepTheirOrderWithAScreenReader()
{
    QFETCH(QStringList, keys);
    QFETCH(QByteArray, answer);

    QString whyNot;
    QVERIFY2(accessibility.startListener(PrivateAccessibility::Texts::Described, &whyNot),
             qPrintable(whyNot));
    QVERIFY(accessibility.command("listen-keys").value(u"listening"_s).toBool());
    ZondProcess zond(display.name());
    QVERIFY(startZond(zond));
    const pid_t registry = pid_t(accessibility.registryProcessId());
    QVERIFY(registry > 0);
    const auto continueRegistry = qScopeGuard([&] { ::kill(registry, SIGCONT); });

    const int rounds = 20;
    int exact = 0;
    for (int round = 0; round < rounds; ++round) {
        RequesterProcess requester;
        QVERIFY(startRequester(requester, zond));
        const QString dialog = waitForDialog();
        QVERIFY2(!dialog.isEmpty(), zond.log());
        QVERIFY(display.waitForFocus(dialog));
        QTest::qWait(typingDelayMs);
        QVERIFY(::kill(registry, SIGSTOP) == 0);
        QVERIFY(
            display.runClient(u"xdotool"_s, QStringList {u"key"_s, u"--delay"_s, u"12"_s, u"--"_s} + keys));
        const bool answered = requester.waitForExit(30000);
        QVERIFY(::kill(registry, SIGCONT) == 0);
        QVERIFY(answered);
        if (requester.answer() == answer)
            ++exact;
        QTRY_VERIFY_WITH_TIMEOUT(display.windowsTitled(dialogTitle).isEmpty(), 10000);
    }
    qInfo("%d of %d answers exactly as typed", exact, rounds);
    QCOMPARE(exact, rounds);
    QVERIFY(zond.isRunning());
}

void TestZondKeystrokeOrder::noKeyOfTheLineReachesTheListener_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("password shown as dots") << QStringList();
    QTest::newRow("silent") << QStringList {u"--silent"_s};
}

// With the registry running, the listener gets every key it asks for but those of the hidden line:
// characters of any plane, private use and format characters, BackSpace, Shift; Return, which the line
// does not use, it still gets.
void TestZondKeystrokeOrder::noKeyOfTheLineReachesTheListener()
{
    QFETCH(QStringList, extra);

    QString whyNot;
    QVERIFY2(accessibility.startListener(PrivateAccessibility::Texts::Described, &whyNot),
             qPrintable(whyNot));
    QVERIFY(accessibility.command("listen-keys").value(u"listening"_s).toBool());
    ZondProcess zond(display.name());
    QVERIFY(startZond(zond));
    RequesterProcess requester;
    QVERIFY(startRequester(requester, zond, extra));
    const QString dialog = waitForDialog();
    QVERIFY2(!dialog.isEmpty(), zond.log());

    const QString typed = u"a\U0001F600b\U0001D538c\uE000\u200CX"_s;
    QVERIFY(display.typeInto(dialog, typed, {u"shift"_s, u"BackSpace"_s, u"BackSpace"_s, u"Return"_s}));
    QVERIFY(requester.waitForExit(30000));
    QCOMPARE(requester.exitCode(), 0);
    const QByteArray expected = u"a\U0001F600b\U0001D538c\uE000"_s.toUtf8();
    QVERIFY2(requester.answer() == expected, "the answer is not what was typed");

    const QJsonObject keys = accessibility.command("keys");
    QCOMPARE(keys.value(u"texts"_s).toInt(-1), 0);
    QStringList names;
    for (const QJsonValue &name : keys.value(u"names"_s).toArray())
        names.append(name.toString());
    // Return, by its name or its character.
    names.removeAll(u"Return"_s);
    names.removeAll(u"U+000D"_s);
    QCOMPARE(names, QStringList());
}

QTEST_GUILESS_MAIN(TestZondKeystrokeOrder)
#include "tst_zondkeystrokeorder.moc"
