// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// End to end as a screen reader sees it: zond with drevana under a private Xvfb, in a session with a
// private session bus, Debian's AT-SPI bus launcher and registry, a listener registered for events as
// a screen reader is, and dbus-monitor recording the AT-SPI bus and the session bus; xdotool and xclip
// as the user.
#include "askrequester.h"
#include "asktest.h"
#include "busmonitor.h"
#include "privateaccessibility.h"
#include "privatedisplay.h"
#include "zondprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>

#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString dialogTitle = u"Password Required"_s;
const QString prompt = u"Unlock the test vault"_s;
const QString errorMessage = u"The password must not exceed 2048 bytes."_s;
// Test data, not secrets. Runic letters: nothing else that crosses the buses is written in them, so
// any of them found there comes from a password. The tests compare them and never print them.
const QString runes = u"ᚠᚢᚦᚨᚱ"_s;
const QString otherRunes = u"ᛃᛇᛈ"_s;
const QString lastRune = u"ᚲ"_s;
const QString expectedRunes = u"ᚠᚢᚦᚨᚲ"_s;

QString drevanaFile()
{
    return QStringLiteral(BRISNA_PLUGIN_DIR) + u"/zq6/zond/drevana.so"_s;
}

bool isFieldRole(const QString &role)
{
    return role == u"password text"_s || role == u"text"_s || role == u"entry"_s;
}

bool isToggleRole(const QString &role)
{
    return role == u"push button"_s || role == u"toggle button"_s || role == u"check box"_s;
}

bool isToggleName(const QString &name)
{
    return name == u"Show password"_s || name == u"Hide password"_s;
}

QStringList statesOf(const QJsonObject &node)
{
    QStringList states;
    for (const QJsonValue &state : node.value(u"states"_s).toArray())
        states.append(state.toString());
    return states;
}

bool offered(const QJsonObject &node)
{
    const QStringList states = statesOf(node);
    return states.contains(u"showing"_s) || states.contains(u"visible"_s);
}

// What the listener said of a text the field gave out: nothing, or masks only; with nothingAtAll,
// nothing, not even masks, which would tell the length.
bool hides(const QJsonValue &described, bool nothingAtAll)
{
    if (described.isNull() || described.isUndefined())
        return true;
    const QJsonObject text = described.toObject();
    const int length = text.value(u"length"_s).toInt();
    return length == 0 || (!nothingAtAll && text.value(u"masked"_s).toBool());
}

// The field's text queries whose answers told more than masks (or than nothing), by name.
QStringList revealingQueries(const QJsonObject &field, bool nothingAtAll)
{
    QStringList revealing;
    const QJsonObject strings = field.value(u"strings"_s).toObject();
    for (auto it = strings.constBegin(); it != strings.constEnd(); ++it) {
        if (!hides(it.value(), nothingAtAll))
            revealing.append(it.key());
    }
    const QJsonArray characters = field.value(u"characters"_s).toArray();
    for (qsizetype offset = 0; offset < characters.size(); ++offset) {
        if (!hides(characters.at(offset), nothingAtAll))
            revealing.append(u"getCharacterAtOffset@"_s + QString::number(offset));
    }
    if (nothingAtAll && field.value(u"characterCount"_s).toInt() != 0)
        revealing.append(u"characterCount"_s);
    return revealing;
}

// Where characters of secret occur in recorded, by position in secret and byte offset, never by value.
QStringList occurrences(const QByteArray &recorded, const QString &secret)
{
    QStringList found;
    const QList<uint> characters = secret.toUcs4();
    for (qsizetype index = 0; index < characters.size(); ++index) {
        const QByteArray encoded
            = QString::fromUcs4(reinterpret_cast<const char32_t *>(&characters[index]), 1).toUtf8();
        const qsizetype first = recorded.indexOf(encoded);
        if (first >= 0)
            found.append(u"character %1 of %2: %3 times, first at byte %4"_s.arg(index + 1)
                             .arg(characters.size())
                             .arg(recorded.count(encoded))
                             .arg(first));
    }
    return found;
}

// How many characters a user sees in text: one mask each while it is hidden.
int graphemes(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// The first node of nodes that matches, or an empty object.
QJsonObject findNode(const QJsonArray &nodes, const std::function<bool(const QJsonObject &)> &matches)
{
    for (const QJsonValue &value : nodes) {
        if (matches(value.toObject()))
            return value.toObject();
    }
    return {};
}

QJsonObject findNamed(const QJsonArray &nodes, const QString &role, const QString &name)
{
    return findNode(nodes, [&](const QJsonObject &node) {
        return node.value(u"role"_s) == role && node.value(u"name"_s) == name;
    });
}

QJsonObject findToggle(const QJsonArray &nodes)
{
    return findNode(nodes, [](const QJsonObject &node) {
        return isToggleRole(node.value(u"role"_s).toString())
            && isToggleName(node.value(u"name"_s).toString());
    });
}

bool isToggleEvent(const QJsonObject &event, const QString &type, int detail1)
{
    return event.value(u"type"_s) == type && event.value(u"detail1"_s) == detail1
        && isToggleRole(event.value(u"role"_s).toString()) && isToggleName(event.value(u"name"_s).toString());
}

// Everything one request needs, started in the order a session starts it.
class ScreenReaderSession
{
public:
    explicit ScreenReaderSession(const PrivateDisplay &display)
        : display(display)
        , zond(display.name())
    { }

    ~ScreenReaderSession()
    {
        if (clipboard) {
            clipboard->terminate();
            (void)clipboard->waitForFinished(10000);
        }
    }

    bool startBus(QString *whyNot)
    {
        return accessibility.startSessionBus(uid_t(-1), gid_t(-1), whyNot)
            && sessionMonitor.start(accessibility.sessionAddress());
    }

    // The AT-SPI bus, switched on the way a screen reader does it; the monitor; the listener.
    bool startAccessibility(bool enabledAtLaunch, QString *whyNot)
    {
        using SwitchedOn = PrivateAccessibility::SwitchedOn;
        return startAccessibility(enabledAtLaunch ? SwitchedOn::AtLaunch : SwitchedOn::AfterLaunch, whyNot);
    }

    bool startAccessibility(PrivateAccessibility::SwitchedOn switchedOn, QString *whyNot)
    {
        if (!accessibility.startAtSpi(switchedOn, whyNot))
            return false;
        if (!atSpiMonitor.start(accessibility.atSpiAddress())) {
            *whyNot = u"dbus-monitor does not monitor the AT-SPI bus"_s;
            return false;
        }
        return accessibility.startListener(PrivateAccessibility::Texts::Described, whyNot);
    }

    bool startZond()
    {
        zond.setEnvironmentVariable(u"DBUS_SESSION_BUS_ADDRESS"_s, accessibility.sessionAddress());
        return zond.start(QStringLiteral(BRISNA_PLUGIN_DIR))
            && QTest::qWaitFor([&] { return zond.log().contains("Loaded module \"drevana\""); }, 30000)
            && QDir(zond.askDirectory()).exists();
    }

    // Asks for a password with the ask file's further lines askLines; the dialog's window, or empty.
    QString ask(const QByteArray &askLines)
    {
        if (!socketDirectory.isValid())
            return {};
        requester = std::make_unique<AskRequester>(socketDirectory.filePath(u"reply"_s));
        if (!requester->isValid())
            return {};
        AskTest::writeAskFile(zond.askDirectory(), u"ask.accessibility"_s,
                              requester->askFile("Message=" + prompt.toUtf8() + "\n" + askLines));
        QStringList windows;
        (void)QTest::qWaitFor([&] { return !(windows = display.windowsTitled(dialogTitle)).isEmpty(); },
                              30000);
        window = windows.isEmpty() ? QString() : windows.constFirst();
        return window;
    }

    // Finds the dialog and its field as the listener sees them.
    bool findDialog()
    {
        return accessibility.command("find " + QByteArray::number(zond.pid()) + " 30").value(u"found"_s)
            == true;
    }

    // Carries out steps: "type TEXT", "key KEYS" (xdotool names), "paste TEXT" (from the clipboard),
    // "another listener" (a second screen reader registers for events).
    bool perform(const QStringList &steps)
    {
        for (const QString &step : steps) {
            const QString argument = step.section(u' ', 1);
            bool done = false;
            if (step.startsWith(u"type "_s))
                done = display.typeInto(window, argument);
            else if (step.startsWith(u"key "_s))
                done = display.typeInto(window, QString(), argument.split(u' '));
            else if (step.startsWith(u"paste "_s))
                done = offerClipboard(argument) && display.typeInto(window, QString(), {u"ctrl+v"_s});
            else if (step == u"another listener"_s)
                done = startAnotherListener();
            if (!done)
                return false;
        }
        return true;
    }

    // The field as the listener describes it once it holds count characters (or after a while).
    QJsonObject fieldHolding(qsizetype count)
    {
        // Nothing tells when the last key has been handled where the field shows nothing: some time.
        QTest::qWait(300);
        QJsonObject field;
        (void)QTest::qWaitFor(
            [&] {
                field = accessibility.command("field");
                return field.value(u"characterCount"_s).toInt() == count;
            },
            5000);
        return field;
    }

    // The datagram the requester receives, after a generous wait.
    std::optional<QByteArray> answer()
    {
        std::optional<QByteArray> received;
        (void)QTest::qWaitFor([&] { return (received = requester->receive()).has_value(); }, 30000);
        return received;
    }

    // Adds the events the listener recorded since it was last asked to events.
    QJsonArray collectEvents()
    {
        const QJsonArray recorded = accessibility.command("events").value(u"events"_s).toArray();
        for (const QJsonValue &value : recorded)
            events.append(value);
        return recorded;
    }

    // Collects events until matches finds one, for a generous while; the one found, or an empty object.
    QJsonObject waitForEvent(const std::function<bool(const QJsonObject &)> &matches)
    {
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QJsonValue &value : collectEvents()) {
                    if (found.isEmpty() && matches(value.toObject()))
                        found = value.toObject();
                }
                return !found.isEmpty();
            },
            20000);
        return found;
    }

    // Everything both monitors recorded, once what zond and the listener sent before has arrived.
    QByteArray recordedTraffic()
    {
        (void)accessibility.command("ping");
        QTest::qWait(200);
        return atSpiMonitor.recorded() + sessionMonitor.recorded();
    }

    const PrivateDisplay &display;
    PrivateAccessibility accessibility;
    BusMonitor sessionMonitor;
    BusMonitor atSpiMonitor;
    ZondProcess zond;
    QTemporaryDir socketDirectory;
    std::unique_ptr<AskRequester> requester;
    QString window;
    QJsonArray events;

private:
    bool startAnotherListener()
    {
        QString whyNot;
        return accessibility.startAnotherListener(&whyNot);
    }

    // Puts text on the clipboard, served by an xclip that runs until the session ends.
    bool offerClipboard(const QString &text)
    {
        clipboard = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, display.name());
        clipboard->setProcessEnvironment(environment);
        clipboard->start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-quiet"_s, u"-in"_s});
        if (!clipboard->waitForStarted(10000))
            return false;
        clipboard->write(text.toUtf8());
        clipboard->closeWriteChannel();
        QByteArray said;
        return QTest::qWaitFor(
            [&] {
                (void)clipboard->waitForReadyRead(100);
                said += clipboard->readAllStandardError();
                return said.contains("Waiting for selection");
            },
            20000);
    }

    std::unique_ptr<QProcess> clipboard;
};

} // namespace

class TestZondAccessibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void passwordStaysOffTheBus_data();
    void passwordStaysOffTheBus();
    void dialogAsAScreenReaderSeesIt();
    void joinsWhenSwitchedOnLater_data();
    void joinsWhenSwitchedOnLater();

private:
    PrivateDisplay display;
};

void TestZondAccessibility::initTestCase()
{
    QVERIFY2(QFile::exists(drevanaFile()), qPrintable(drevanaFile() + u" is not built"_s));
    for (const QString &tool : {u"xclip"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + u" is not installed"_s));
    }
    // zond finds the accessibility bus only through the session bus each test starts.
    for (const char *name : {"AT_SPI_BUS_ADDRESS", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY"})
        qunsetenv(name);
    QString whyNot;
    if (!display.start(&whyNot))
        QSKIP(qPrintable(u"No private X server: "_s + whyNot));
}

void TestZondAccessibility::passwordStaysOffTheBus_data()
{
    QTest::addColumn<QByteArray>("askLines");
    QTest::addColumn<bool>("switchedOnLater");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expected");
    // False where the row reveals the text, which then may be read.
    QTest::addColumn<bool>("hidden");
    // Silent: not even masks, which tell the length.
    QTest::addColumn<bool>("nothingAtAll");

    const QStringList typed {u"type "_s + runes, u"key BackSpace"_s, u"type "_s + lastRune};
    QTest::newRow("Echo=0") << QByteArray("Echo=0\n") << false << typed << expectedRunes << true << false;
    QTest::newRow("Silent=1") << QByteArray("Silent=1\n") << false << typed << expectedRunes << true << true;
    QTest::newRow("pasted") << QByteArray() << false
                            << QStringList {u"paste "_s + runes, u"key BackSpace"_s, u"type "_s + lastRune}
                            << expectedRunes << true << false;
    QTest::newRow("typed over a selection")
        << QByteArray() << false << QStringList {u"type "_s + otherRunes, u"key ctrl+a"_s} + typed
        << expectedRunes << true << false;
    // Qt's bridge puts its key filter in front of the application's others whenever a listener comes.
    QTest::newRow("a screen reader comes while typing")
        << QByteArray() << false
        << QStringList {u"type "_s + runes.left(2), u"another listener"_s, u"type "_s + runes.mid(2),
                        u"key BackSpace"_s, u"type "_s + lastRune}
        << expectedRunes << true << false;
    QTest::newRow("accessibility switched on after zond started")
        << QByteArray() << true << typed << expectedRunes << true << false;
    // An emoji and a flag are one mask each; BackSpace takes the flag's two code points at once.
    QTest::newRow("graphemes of several code points")
        << QByteArray() << false
        << QStringList {u"type \u16A0\U0001F600\u16A2\U0001F1E9\U0001F1EA"_s, u"key BackSpace"_s,
                        u"type "_s + lastRune}
        << u"\u16A0\U0001F600\u16A2"_s + lastRune << true << false;
    QTest::newRow("revealed") << QByteArray() << false
                              << QStringList {u"type "_s + runes.left(3), u"key ctrl+h"_s,
                                              u"type "_s + runes.mid(3), u"key BackSpace"_s,
                                              u"type "_s + lastRune}
                              << expectedRunes << false << false;
}

void TestZondAccessibility::passwordStaysOffTheBus()
{
    QFETCH(QByteArray, askLines);
    QFETCH(bool, switchedOnLater);
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);
    QFETCH(bool, hidden);
    QFETCH(bool, nothingAtAll);

    ScreenReaderSession session(display);
    QString whyNot;
    QVERIFY2(session.startBus(&whyNot), qPrintable(whyNot));
    if (!switchedOnLater)
        QVERIFY2(session.startAccessibility(false, &whyNot), qPrintable(whyNot));
    QVERIFY(session.startZond());
    QVERIFY2(!session.ask(askLines).isEmpty(), session.zond.log());
    // Qt looks at the accessibility bus when it appears on the session bus; whether accessibility is
    // on is a property that Qt 6.4 reads then and never again, so here it is on from the start.
    if (switchedOnLater)
        QVERIFY2(session.startAccessibility(true, &whyNot), qPrintable(whyNot));
    QVERIFY2(session.findDialog(), "the listener does not find the dialog's password field");

    QVERIFY(session.perform(steps));
    if (hidden) {
        const int masks = nothingAtAll ? 0 : graphemes(expected);
        const QJsonObject field = session.fieldHolding(masks);
        QVERIFY2(field.contains(u"strings"_s), "the listener could not query the password field");
        QCOMPARE(field.value(u"characterCount"_s).toInt(), masks);
        const QStringList revealing = revealingQueries(field, nothingAtAll);
        QVERIFY2(revealing.isEmpty(),
                 qPrintable(u"the field's text is given out by: "_s + revealing.join(u", "_s)));
    }
    QVERIFY(session.display.typeInto(session.window, QString(), {u"Return"_s}));
    const std::optional<QByteArray> answer = session.answer();
    QVERIFY2(answer.has_value(), "no answer arrived");
    QVERIFY2(
        *answer == "+" + expected.toUtf8(),
        qPrintable(u"the answer differs from what was typed (%1 bytes, %2 expected)"_s.arg(answer->size())
                       .arg(expected.toUtf8().size() + 1)));
    const QByteArray traffic = session.recordedTraffic();
    if (!hidden) {
        // Revealed text reads like any other; that it is found shows that the recording would show
        // a hidden one too.
        QVERIFY2(occurrences(traffic, runes.mid(3) + lastRune).size() == 3,
                 "the text typed after revealing is not read");
        return;
    }

    const QString everythingTyped = runes + otherRunes + lastRune + expected;
    const QStringList found = occurrences(traffic, everythingTyped);
    QVERIFY2(found.isEmpty(),
             qPrintable(u"password characters crossed the buses (%1 bytes recorded): "_s.arg(traffic.size())
                        + found.join(u"; "_s)));

    // The listener's own view of the text events agrees.
    (void)session.collectEvents();
    int textEvents = 0;
    int telling = 0;
    for (const QJsonValue &value : std::as_const(session.events)) {
        const QJsonObject event = value.toObject();
        if (!event.value(u"type"_s).toString().startsWith(u"object:text-changed"_s)
            || !isFieldRole(event.value(u"role"_s).toString()))
            continue;
        ++textEvents;
        if (!hides(event.value(u"data"_s), nothingAtAll))
            ++telling;
    }
    QVERIFY2(telling == 0,
             qPrintable(u"%1 of %2 text events of the field told the text"_s.arg(telling).arg(textEvents)));
}

// The dialog's tree and its changes as the listener sees them: names, relations, what is offered
// while hidden, the reveal toggle by keyboard, and an error that appears.
void TestZondAccessibility::dialogAsAScreenReaderSeesIt()
{
    ScreenReaderSession session(display);
    QString whyNot;
    QVERIFY2(session.startBus(&whyNot), qPrintable(whyNot));
    QVERIFY2(session.startAccessibility(false, &whyNot), qPrintable(whyNot));
    QVERIFY(session.startZond());
    QVERIFY2(!session.ask(QByteArray()).isEmpty(), session.zond.log());
    QVERIFY2(session.findDialog(), "the listener does not find the dialog's password field");
    // The reveal toggle is offered once something is typed.
    QVERIFY(session.perform({u"type x"_s}));
    QVERIFY(!session
                 .waitForEvent([](const QJsonObject &event) {
                     return isToggleEvent(event, u"object:state-changed:showing"_s, 1);
                 })
                 .isEmpty());

    QJsonArray nodes = session.accessibility.command("tree").value(u"nodes"_s).toArray();
    QVERIFY(!nodes.isEmpty());
    QVERIFY2(!findNamed(nodes, u"dialog"_s, dialogTitle).isEmpty(), "the dialog is not named by its title");

    const QJsonObject field = findNamed(nodes, u"password text"_s, prompt);
    QVERIFY2(!field.isEmpty(), "no password field named by the prompt");
    QVERIFY2(offered(field) && statesOf(field).contains(u"focused"_s),
             qPrintable(statesOf(field).join(u' ')));
    // The prompt is a label of its own, related to nothing: screen readers read it with the dialog's
    // title as the dialog comes, where they would leave a label of the field to the field.
    const QJsonObject promptLabel = findNamed(nodes, u"label"_s, prompt);
    QVERIFY(!promptLabel.isEmpty() && offered(promptLabel));
    QVERIFY2(promptLabel.value(u"relations"_s).toArray().isEmpty(), "the prompt is related to something");
    const QJsonObject detail = findNode(nodes, [](const QJsonObject &node) {
        return node.value(u"role"_s) == u"label"_s
            && node.value(u"name"_s).toString().startsWith(u"Requested by"_s);
    });
    QVERIFY2(!detail.isEmpty() && offered(detail), "the requester line is not read");

    // While there is no error, the error line is not even made: nothing of it is offered.
    QVERIFY(findNamed(nodes, u"notification"_s, u"Error"_s).isEmpty());

    const QJsonObject toggle = findToggle(nodes);
    QVERIFY2(!toggle.isEmpty(), "no reveal toggle");
    QVERIFY2(statesOf(toggle).contains(u"focusable"_s), qPrintable(statesOf(toggle).join(u' ')));
    QVERIFY2(!statesOf(toggle).contains(u"checked"_s), qPrintable(statesOf(toggle).join(u' ')));

    // Tab reaches the toggle, Shift+Tab goes back.
    QVERIFY(session.perform({u"key Tab"_s}));
    QVERIFY2(
        !session.waitForEvent([](const QJsonObject &event) { return isToggleEvent(event, u"focus:"_s, 0); })
             .isEmpty(),
        "Tab does not reach the reveal toggle");
    QVERIFY(session.perform({u"key shift+Tab"_s}));
    QVERIFY2(!session
                  .waitForEvent([](const QJsonObject &event) {
                      return event.value(u"type"_s) == u"focus:"_s
                          && isFieldRole(event.value(u"role"_s).toString());
                  })
                  .isEmpty(),
             "Shift+Tab does not go back to the field");

    // Its shortcut checks and unchecks it.
    QVERIFY(session.perform({u"key ctrl+h"_s}));
    QVERIFY2(!session
                  .waitForEvent([](const QJsonObject &event) {
                      return isToggleEvent(event, u"object:state-changed:checked"_s, 1);
                  })
                  .isEmpty(),
             "Ctrl+H does not check the reveal toggle");
    nodes = session.accessibility.command("tree").value(u"nodes"_s).toArray();
    QVERIFY(statesOf(findToggle(nodes)).contains(u"checked"_s));
    QVERIFY(session.perform({u"key ctrl+h"_s}));
    QVERIFY2(!session
                  .waitForEvent([](const QJsonObject &event) {
                      return isToggleEvent(event, u"object:state-changed:checked"_s, 0);
                  })
                  .isEmpty(),
             "Ctrl+H does not uncheck the reveal toggle");

    // A password longer than the agent takes is refused with an error, which appears for the reader.
    QVERIFY(session.perform({u"paste "_s + QString(2049, u'x'), u"key Return"_s}));
    QVERIFY2(!session
                  .waitForEvent([](const QJsonObject &event) {
                      return event.value(u"type"_s) == u"object:state-changed:showing"_s
                          && event.value(u"detail1"_s) == 1 && event.value(u"role"_s) == u"notification"_s
                          && event.value(u"name"_s) == u"Error"_s;
                  })
                  .isEmpty(),
             "the error does not appear as a notification");
    nodes = session.accessibility.command("tree").value(u"nodes"_s).toArray();
    QVERIFY(offered(findNamed(nodes, u"notification"_s, u"Error"_s)));
    QVERIFY2(offered(findNamed(nodes, u"label"_s, errorMessage)), "the error message is not read");

    QVERIFY(session.perform({u"key Escape"_s}));
    const std::optional<QByteArray> answer = session.answer();
    QVERIFY(answer.has_value());
    QCOMPARE(*answer, "-");
}

void TestZondAccessibility::joinsWhenSwitchedOnLater_data()
{
    QTest::addColumn<bool>("whileShown");
    QTest::newRow("before the request") << false;
    QTest::newRow("while the dialog is shown") << true;
}

// The accessibility bus runs from before zond, switched off; a screen reader coming switches it on
// later, and zond joins it, with the request it shows or the next one.
void TestZondAccessibility::joinsWhenSwitchedOnLater()
{
    QFETCH(bool, whileShown);

    ScreenReaderSession session(display);
    QString whyNot;
    QVERIFY2(session.startBus(&whyNot), qPrintable(whyNot));
    QVERIFY2(session.startAccessibility(PrivateAccessibility::SwitchedOn::Later, &whyNot),
             qPrintable(whyNot));
    QVERIFY(session.startZond());
    if (whileShown)
        QVERIFY2(!session.ask(QByteArray()).isEmpty(), session.zond.log());
    // Nothing of zond on the bus while accessibility is off.
    QVERIFY(session.accessibility.command("ping").contains(u"pong"_s));
    QVERIFY(!session.accessibility.applications().contains(u"zond"_s));

    QVERIFY2(session.accessibility.switchOn(&whyNot), qPrintable(whyNot));
    if (!whileShown) {
        QTRY_VERIFY_WITH_TIMEOUT(session.accessibility.applications().contains(u"zond"_s), 30000);
        QVERIFY2(!session.ask(QByteArray()).isEmpty(), session.zond.log());
    }
    QVERIFY2(session.findDialog(), "the listener does not find the dialog's password field");
    QJsonArray nodes = session.accessibility.command("tree").value(u"nodes"_s).toArray();
    QVERIFY2(!findNamed(nodes, u"dialog"_s, dialogTitle).isEmpty(), "the dialog is not on the bus");

    // The request was not lost on the way: it is answered as typed.
    QVERIFY(session.perform({u"type "_s + runes, u"key Return"_s}));
    const std::optional<QByteArray> answer = session.answer();
    QVERIFY2(answer.has_value(), "no answer arrived");
    QVERIFY2(*answer == "+" + runes.toUtf8(), "the answer differs from what was typed");
}

QTEST_GUILESS_MAIN(TestZondAccessibility)
#include "tst_zondaccessibility.moc"
