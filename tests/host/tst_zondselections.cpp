// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// What the password dialog gives other X clients: after every gesture that selects, copies or cuts
// text in the password line, with the text hidden, shown (Echo=yes) or revealed, a real X client
// (xclip) asks for the PRIMARY selection and the CLIPBOARD, while the dialog is up and after it has
// gone with zond still running; neither ever gives the password.
#include "privatedisplay.h"
#include "randompassword.h"
#include "requesterprocess.h"
#include "revealtext.h"
#include "runtool.h"
#include "zondprocess.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString dialogTitle = u"Password Required"_s;

} // namespace

class TestZondSelections : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void givesOtherClientsNothing_data();
    void givesOtherClientsNothing();

private:
    QString waitForDialog();
    bool mouse(const QString &window, const QStringList &actions);
    QString leakingSelection(const QString &password);

    PrivateDisplay display;
    std::unique_ptr<ZondProcess> zond;
};

void TestZondSelections::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(BRISNA_PLUGIN_DIR) + u"/zq6/zond/drevana.so"_s),
             "drevana is not built");
    if (QStandardPaths::findExecutable(u"xclip"_s).isEmpty())
        QSKIP("xclip is not installed (Debian package xclip)");
    QString whyNot;
    if (!display.start(&whyNot))
        QSKIP(qPrintable(u"No private X server: "_s + whyNot));
    // One zond for every case, as in a session: what it serves outlives each dialog.
    zond = std::make_unique<ZondProcess>(display.name());
    // No session bus: the D-Bus library would otherwise start one for the display, which outlives zond.
    zond->setEnvironmentVariable(u"DBUS_SESSION_BUS_ADDRESS"_s, u"disabled:"_s);
    QVERIFY(zond->start(QStringLiteral(BRISNA_PLUGIN_DIR)));
    QTRY_VERIFY_WITH_TIMEOUT(zond->log().contains("Loaded module \"drevana\""), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(QDir(zond->askDirectory()).exists(), 10000);
}

void TestZondSelections::cleanupTestCase()
{
    if (zond)
        QVERIFY(zond->isRunning());
}

QString TestZondSelections::waitForDialog()
{
    QStringList windows;
    (void)QTest::qWaitFor([&] { return !(windows = display.windowsTitled(dialogTitle)).isEmpty(); }, 30000);
    return windows.isEmpty() ? QString() : windows.constFirst();
}

// Runs a chain of xdotool mouse actions, such as "click --repeat 3 1", with the pointer first on the
// middle of the password line of window.
bool TestZondSelections::mouse(const QString &window, const QStringList &actions)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display.name());
    QByteArray geometry;
    if (!runTool({u"xdotool"_s, u"getwindowgeometry"_s, u"--shell"_s, window}, environment, &geometry))
        return false;
    int width = 0;
    int height = 0;
    for (const QByteArray &line : geometry.split('\n')) {
        if (line.startsWith("WIDTH="))
            width = line.mid(6).toInt();
        else if (line.startsWith("HEIGHT="))
            height = line.mid(7).toInt();
    }
    return width > 0
        && runTool(QStringList {u"xdotool"_s, u"mousemove"_s, u"--window"_s, window,
                                QString::number(width / 2), QString::number(height / 2)}
                       + actions,
                   environment);
}

// The selection that gives an X client characters of password, empty when neither does. xclip asks
// for text (UTF8_STRING) as a pasting program would.
QString TestZondSelections::leakingSelection(const QString &password)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display.name());
    const QByteArray utf8 = password.toUtf8();
    for (const QString &selection : {u"primary"_s, u"clipboard"_s}) {
        QByteArray content;
        // Fails when nobody owns the selection.
        (void)runTool({u"xclip"_s, u"-o"_s, u"-selection"_s, selection}, environment, &content);
        for (qsizetype start = 0; start + 8 <= utf8.size(); ++start) {
            if (content.contains(QByteArrayView(utf8).sliced(start, 8)))
                return selection;
        }
    }
    return QString();
}

void TestZondSelections::givesOtherClientsNothing_data()
{
    QTest::addColumn<QString>("shown");
    // Keys, or a chain of xdotool mouse actions that starts on the middle of the password line.
    QTest::addColumn<QStringList>("gesture");

    const QList<std::pair<const char *, QStringList>> gestures {
        {"Ctrl+A", {u"ctrl+a"_s}},
        {"Shift+Home", {u"End"_s, u"shift+Home"_s}},
        {"Ctrl+A, Ctrl+C", {u"ctrl+a"_s, u"ctrl+c"_s}},
        {"Ctrl+A, Ctrl+Insert", {u"ctrl+a"_s, u"ctrl+Insert"_s}},
        {"Ctrl+A, Ctrl+X", {u"ctrl+a"_s, u"ctrl+x"_s}},
        {"Home, Ctrl+K", {u"Home"_s, u"ctrl+k"_s}},
        {"Ctrl+U", {u"ctrl+u"_s}},
        {"a triple click", {u"mouse:click --repeat 3 --delay 80 1"_s}},
        {"a double click", {u"mouse:click --repeat 2 --delay 80 1"_s}},
        {"a drag with the mouse", {u"mouse:mousedown 1 mousemove_relative -- -150 0 mouseup 1"_s}},
    };
    for (const QString &shown : {u"echo on"_s, u"revealed"_s}) {
        for (const auto &[name, gesture] : gestures)
            QTest::addRow("%s, %s", qPrintable(shown), name) << shown << gesture;
    }
    QTest::newRow("hidden, Ctrl+A, Ctrl+C") << u"hidden"_s << QStringList {u"ctrl+a"_s, u"ctrl+c"_s};
}

void TestZondSelections::givesOtherClientsNothing()
{
    QFETCH(QString, shown);
    QFETCH(QStringList, gesture);
#if defined(__SANITIZE_ADDRESS__)
    // Whether the text is shown is read from zond's memory, and scans of it take seconds under
    // AddressSanitizer; the plain build runs these cases.
    if (shown == u"revealed"_s)
        QSKIP("The memory scans are too slow under AddressSanitizer; the plain build runs these cases");
#endif

    RequesterProcess requester;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, zond->runtimeDirectory());
    QStringList arguments {u"--message"_s, u"Unlock the test vault"_s, u"--timeout"_s,
                           u"120"_s,       u"--answer-fd"_s,           u"3"_s};
    if (shown == u"echo on"_s)
        arguments.append(u"--echo"_s);
    QVERIFY(requester.start(QStringLiteral(ASK_REQUESTER_PATH), arguments, environment, true));
    const QString dialog = waitForDialog();
    QVERIFY2(!dialog.isEmpty(), zond->log());

    const QString password = randomPassword(24);
    QVERIFY(display.typeInto(dialog, password));
    if (shown == u"revealed"_s)
        QVERIFY2(revealText(display, dialog, pid_t(zond->pid()), password), "the text is not shown");
    for (const QString &step : std::as_const(gesture)) {
        if (step.startsWith(u"mouse:"_s))
            QVERIFY(mouse(dialog, step.mid(6).split(u' ')));
        else
            QVERIFY(display.typeInto(dialog, {}, {step}));
    }
    // Every key has arrived once the line has handled a harmless key after them.
    QVERIFY(display.typeInto(dialog, {}, {u"shift"_s}));
    QTest::qWait(200);
    QString leaking = leakingSelection(password);
    QVERIFY2(leaking.isEmpty(), qPrintable(u"the "_s + leaking + u" selection gives the password"_s));

    // Whatever a gesture left in the line, the answer is the password typed once more.
    QVERIFY(display.typeInto(dialog, {}, {u"ctrl+a"_s, u"BackSpace"_s}));
    QVERIFY(display.typeInto(dialog, password, {u"Return"_s}));
    QVERIFY(requester.waitForExit(30000));
    QCOMPARE(requester.exitCode(), 0);
    QVERIFY2(requester.answer() == password.toUtf8(), "the requester did not receive the typed password");
    QTRY_VERIFY_WITH_TIMEOUT(display.windowsTitled(dialogTitle).isEmpty(), 20000);

    leaking = leakingSelection(password);
    QVERIFY2(leaking.isEmpty(),
             qPrintable(u"after the dialog, the "_s + leaking + u" selection gives the password"_s));
    QVERIFY(zond->isRunning());
}

QTEST_GUILESS_MAIN(TestZondSelections)
#include "tst_zondselections.moc"
