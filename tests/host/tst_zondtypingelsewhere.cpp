// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Input that began elsewhere, against the real thing: a person types into a terminal, or holds a key,
// as a request's dialog comes and takes the keyboard, on Xvfb without a window manager and with twm
// (zond takes the focus itself there) and on a headless sway, with xdotool and wtype as the keyboard.
// None of those keys answers; the dialog says it ignored them and its line is empty; a password typed
// after a pause is answered exactly. On X11 the dialog is read as a screen reader reads it, over a
// private accessibility bus.
//
// Every password here is dummy test data, not a secret.

#include "humanpace.h"
#include "privateaccessibility.h"
#include "privatedisplay.h"
#include "privatesway.h"
#include "requesterprocess.h"
#include "zondprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString dialogTitle = u"Password Required"_s;
const QString terminalTitle = u"typed-into-terminal"_s;
const QByteArray notice = "Typing that began before this dialog appeared was ignored.";
const QString password = u"after-a-pause"_s;

enum class Desktop { BareX11, Twm, Sway };

// What goes on as the dialog comes.
enum class Scene {
    // A burst of typing into the terminal that runs on into the dialog.
    TypingAsItComes,
    // A burst that begins just after the dialog got the keyboard, inside the settling time, and runs
    // past it.
    TypingIntoTheSettlingTime,
    // A key held down before and while the dialog comes.
    HeldReturn,
    HeldLetter,
    // Return alone, after the settling time but inside the enable delay.
    EarlyReturn,
};

// A person typing "uvwxyz0123456789" and Return, 50 ms a key, over and over, until stopped, with a
// tool that types wherever the keyboard is.
class Typist
{
public:
    using Starter = std::function<void(QProcess &)>;
    explicit Typist(Starter start)
        : start(std::move(start))
    {
        QObject::connect(&tool, &QProcess::finished, &tool, [this] {
            if (running)
                this->start(tool);
        });
    }
    ~Typist() { stop(); }

    void begin()
    {
        running = true;
        start(tool);
    }
    // Stops after the line being typed, as a person finishes the word they are on.
    void stop()
    {
        running = false;
        if (tool.state() != QProcess::NotRunning)
            (void)tool.waitForFinished(20000);
    }

private:
    Starter start;
    QProcess tool;
    bool running = false;
};

} // namespace

Q_DECLARE_METATYPE(Desktop)
Q_DECLARE_METATYPE(Scene)

class TestZondTypingElsewhere : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void x11_data();
    void x11();
    void sway_data();
    void sway();

private:
    void addScenes();
    bool startZondOnX11(ZondProcess &zond, const PrivateDisplay &display);
    bool startRequester(RequesterProcess &requester, const ZondProcess &zond, const QStringList &extra = {});
    QString waitForDialog(const PrivateDisplay &display);
    bool startTerminal(QProcess &terminal, const PrivateDisplay &display);
    QProcessEnvironment x11Environment(const PrivateDisplay &display) const;

    PrivateDisplay bare;
    PrivateDisplay twm;
    QProcess twmProcess;
    QTemporaryFile twmConfig;
    PrivateAccessibility accessibility;
    PrivateSway swaySession;
    bool swayRuns = false;
    QString stagedZond;
    QString stagedRequester;
    QString whyNoSway;
};

void TestZondTypingElsewhere::initTestCase()
{
    const QString drevana = QStringLiteral(BRISNA_PLUGIN_DIR) + u"/zq6/zond/drevana.so"_s;
    QVERIFY2(QFile::exists(drevana), qPrintable(drevana + u" is not built"_s));
    for (const QString &tool : {u"xterm"_s, u"twm"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + u" is not installed (Debian packages xterm and twm)"_s));
    }
    QString whyNot;
    if (!bare.start(&whyNot) || !twm.start(&whyNot))
        QSKIP(qPrintable(u"No private X server: "_s + whyNot));
    // twm would have the user place each new window with the pointer.
    QVERIFY(twmConfig.open() && twmConfig.write("RandomPlacement\nUsePPosition \"on\"\n") > 0
            && twmConfig.flush());
    twmProcess.setProcessEnvironment(x11Environment(twm));
    twmProcess.setStandardOutputFile(QProcess::nullDevice());
    twmProcess.setStandardErrorFile(QProcess::nullDevice());
    twmProcess.start(u"twm"_s, {u"-f"_s, twmConfig.fileName()});
    QVERIFY(twmProcess.waitForStarted(10000));
    if (!accessibility.start(uid_t(-1), gid_t(-1), &whyNot))
        QSKIP(qPrintable(u"No accessibility bus: "_s + whyNot));

    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath)
                       + u"/platforms/libqwayland-generic.so"_s)) {
        whyNoSway = u"Qt's Wayland platform plug-in is not installed (Debian package qt6-wayland)"_s;
    } else if (QStandardPaths::findExecutable(u"foot"_s).isEmpty()) {
        whyNoSway = u"foot is not installed"_s;
    } else if (!swaySession.start(QSize(1024, 768), &whyNoSway)) {
        whyNoSway.prepend(u"No private sway: "_s);
    } else {
        stagedZond = swaySession.stage(QStringLiteral(ZOND_PATH), u"bin/zond"_s);
        stagedRequester = swaySession.stage(QStringLiteral(ASK_REQUESTER_PATH), u"bin/ask-requester"_s);
        QVERIFY(!stagedZond.isEmpty() && !stagedRequester.isEmpty());
        QVERIFY(!swaySession.stage(drevana, u"plugins/zq6/zond/drevana.so"_s).isEmpty());
        for (const QString &library :
             {QStringLiteral(BRISNA_CORE_LIBRARY), QStringLiteral(BRISNA_WIDGETS_LIBRARY)})
            QVERIFY(!swaySession.stage(library, u"lib/"_s + QFileInfo(library).fileName()).isEmpty());
        swayRuns = true;
    }
}

QProcessEnvironment TestZondTypingElsewhere::x11Environment(const PrivateDisplay &display) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display.name());
    return environment;
}

bool TestZondTypingElsewhere::startZondOnX11(ZondProcess &zond, const PrivateDisplay &display)
{
    Q_UNUSED(display);
    zond.setEnvironmentVariable(u"DBUS_SESSION_BUS_ADDRESS"_s, accessibility.sessionAddress());
    return zond.start(QStringLiteral(BRISNA_PLUGIN_DIR)) && zond.waitUntilAgentRuns();
}

bool TestZondTypingElsewhere::startRequester(RequesterProcess &requester, const ZondProcess &zond,
                                             const QStringList &extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, zond.runtimeDirectory());
    const QStringList arguments = QStringList {u"--message"_s, u"Unlock the test vault"_s, u"--timeout"_s,
                                               u"120"_s,       u"--answer-fd"_s,           u"3"_s}
        + extra;
    return requester.start(QStringLiteral(ASK_REQUESTER_PATH), arguments, environment, true);
}

QString TestZondTypingElsewhere::waitForDialog(const PrivateDisplay &display)
{
    QStringList windows;
    (void)QTest::qWaitFor([&] { return !(windows = display.windowsTitled(dialogTitle)).isEmpty(); }, 30000);
    return windows.isEmpty() ? QString() : windows.constFirst();
}

// A terminal that has the keyboard and takes keys without echoing them.
bool TestZondTypingElsewhere::startTerminal(QProcess &terminal, const PrivateDisplay &display)
{
    terminal.setProcessEnvironment(x11Environment(display));
    terminal.setStandardOutputFile(QProcess::nullDevice());
    terminal.setStandardErrorFile(QProcess::nullDevice());
    // A title of its own: the terminal of the row before may not have gone yet.
    static int terminals = 0;
    const QString title = terminalTitle + u'-' + QString::number(++terminals);
    terminal.start(u"xterm"_s, {u"-T"_s, title, u"-e"_s, u"sleep"_s, u"600"_s});
    QStringList windows;
    return terminal.waitForStarted(10000)
        && QTest::qWaitFor([&] { return !(windows = display.windowsTitled(title)).isEmpty(); }, 30000)
        && display.runClient(u"xdotool"_s, {u"windowfocus"_s, u"--sync"_s, windows.constFirst()})
        && display.waitForFocus(windows.constFirst());
}

void TestZondTypingElsewhere::addScenes()
{
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<Desktop>("desktop");
}

void TestZondTypingElsewhere::x11_data()
{
    addScenes();
    for (const auto &[desktop, name] :
         {std::pair {Desktop::BareX11, "no window manager"}, {Desktop::Twm, "twm"}}) {
        QTest::addRow("%s: typing as it comes", name) << Scene::TypingAsItComes << desktop;
        QTest::addRow("%s: typing into the settling time", name)
            << Scene::TypingIntoTheSettlingTime << desktop;
        QTest::addRow("%s: Return held", name) << Scene::HeldReturn << desktop;
        QTest::addRow("%s: letter held", name) << Scene::HeldLetter << desktop;
        QTest::addRow("%s: Return inside the enable delay", name) << Scene::EarlyReturn << desktop;
    }
}

void TestZondTypingElsewhere::x11()
{
    QFETCH(Scene, scene);
    QFETCH(Desktop, desktop);
    const PrivateDisplay &display = desktop == Desktop::Twm ? twm : bare;

    QString whyNot;
    QVERIFY2(accessibility.startListener(PrivateAccessibility::Texts::Kept, &whyNot), qPrintable(whyNot));
    QProcess terminal;
    QVERIFY(startTerminal(terminal, display));
    const auto closeTerminal = qScopeGuard([&] {
        terminal.kill();
        (void)terminal.waitForFinished(10000);
    });
    ZondProcess zond(display.name());
    QVERIFY(startZondOnX11(zond, display));

    Typist typist([&](QProcess &tool) {
        tool.setProcessEnvironment(x11Environment(display));
        tool.start(u"sh"_s, {u"-c"_s, u"xdotool type --delay 50 uvwxyz0123456789 && xdotool key Return"_s});
    });
    const QString heldKey = scene == Scene::HeldReturn ? u"Return"_s : u"a"_s;
    const bool holds = scene == Scene::HeldReturn || scene == Scene::HeldLetter;
    const auto release = qScopeGuard([&] {
        if (holds)
            (void)display.runClient(u"xdotool"_s, {u"keyup"_s, heldKey});
    });
    if (scene == Scene::TypingAsItComes) {
        typist.begin();
        QTest::qWait(300);
    }
    if (holds)
        QVERIFY(display.runClient(u"xdotool"_s, {u"keydown"_s, heldKey}));

    RequesterProcess requester;
    QVERIFY(startRequester(requester, zond));
    const QString dialog = waitForDialog(display);
    QVERIFY2(!dialog.isEmpty(), zond.log());
    QVERIFY(display.waitForFocus(dialog));
    switch (scene) {
    case Scene::TypingAsItComes:
    case Scene::TypingIntoTheSettlingTime:
        if (scene == Scene::TypingIntoTheSettlingTime)
            typist.begin();
        // Well past the settling time and the enable delay.
        QTest::qWait(1500);
        typist.stop();
        break;
    case Scene::HeldReturn:
    case Scene::HeldLetter:
        // The server repeats the key into the dialog, well past the enable delay.
        QTest::qWait(2000);
        QVERIFY(display.runClient(u"xdotool"_s, {u"keyup"_s, heldKey}));
        break;
    case Scene::EarlyReturn:
        QTest::qWait(VInputGuard::humanDelays.settleMs + 150);
        QVERIFY(display.runClient(u"xdotool"_s, {u"key"_s, u"Return"_s}));
        break;
    }

    // No answer from any of it, and an empty line.
    QVERIFY2(!requester.waitForExit(500), "keys that began elsewhere answered the request");
    QVERIFY(
        accessibility.command("find " + QByteArray::number(zond.pid()) + " 20").value(u"found"_s).toBool());
    const QJsonObject field = accessibility.command("field");
    QCOMPARE(field.value(u"characterCount"_s).toInt(-1), 0);
    if (scene != Scene::EarlyReturn)
        QVERIFY2(accessibility.shownTexts(zond.pid()).contains(notice),
                 "the dialog does not say what it ignored");

    // A password typed after a pause is answered as it is.
    QVERIFY(display.typeInto(dialog, password, {u"Return"_s}));
    QVERIFY(requester.waitForExit(30000));
    QCOMPARE(requester.exitCode(), 0);
    QVERIFY2(requester.answer() == password.toUtf8(), "the answer is not the password typed after the pause");
    QVERIFY(zond.isRunning());
}

void TestZondTypingElsewhere::sway_data()
{
    addScenes();
    QTest::newRow("typing as it comes") << Scene::TypingAsItComes << Desktop::Sway;
    QTest::newRow("typing into the settling time") << Scene::TypingIntoTheSettlingTime << Desktop::Sway;
    QTest::newRow("Return held") << Scene::HeldReturn << Desktop::Sway;
    QTest::newRow("Return inside the enable delay") << Scene::EarlyReturn << Desktop::Sway;
}

// The same under sway, with foot as the terminal and wtype as the keyboard. A held key is the
// client's to repeat on Wayland: the dialog gets none of it, only its release.
void TestZondTypingElsewhere::sway()
{
    QFETCH(Scene, scene);
    if (!swayRuns)
        QSKIP(qPrintable(whyNoSway));
    PrivateSway &session = swaySession;

    // A keyboard for the whole session, as a person's stays plugged in: each wtype brings a virtual
    // keyboard of its own and takes it away again, and a seat that loses its last keyboard takes the
    // keyboard focus from every window.
    QProcess keyboard;
    const QStringList keyboardCommand = session.command(u"wtype"_s, {u"-s"_s, u"600000"_s});
    keyboard.setProcessEnvironment(session.environment());
    keyboard.start(keyboardCommand.constFirst(), keyboardCommand.mid(1));
    QVERIFY(keyboard.waitForStarted(10000));
    const auto unplugKeyboard = qScopeGuard([&] {
        keyboard.kill();
        (void)keyboard.waitForFinished(10000);
    });

    QProcess terminal;
    // A title of its own: the terminal of the row before may not have gone yet.
    static int terminals = 0;
    const QString title = terminalTitle + u"-wayland-"_s + QString::number(++terminals);
    const QStringList footCommand = session.command(u"foot"_s, {u"-T"_s, title, u"sleep"_s, u"600"_s});
    terminal.setProcessEnvironment(session.environment());
    terminal.setStandardOutputFile(QProcess::nullDevice());
    terminal.setStandardErrorFile(QProcess::nullDevice());
    terminal.start(footCommand.constFirst(), footCommand.mid(1));
    const auto closeTerminal = qScopeGuard([&] {
        terminal.kill();
        (void)terminal.waitForFinished(10000);
    });
    QVERIFY(terminal.waitForStarted(10000));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const auto window = session.window(title);
            return window && window->focused;
        },
        30000));

    ZondProcess zond(session.command(stagedZond), session.environment());
    QVERIFY(zond.start(session.stagingDirectory() + u"/plugins"_s));
    QVERIFY(QTest::qWaitFor([&] { return zond.log().contains("Loaded module \"drevana\""); }, 30000));

    Typist typist([&](QProcess &tool) {
        const QStringList command
            = session.command(u"wtype"_s, {u"-d"_s, u"50"_s, u"uvwxyz0123456789"_s, u"-k"_s, u"Return"_s});
        tool.setProcessEnvironment(session.environment());
        tool.start(command.constFirst(), command.mid(1));
    });
    QProcess holder;
    if (scene == Scene::TypingAsItComes) {
        typist.begin();
        QTest::qWait(300);
    }
    if (scene == Scene::HeldReturn) {
        const QStringList command
            = session.command(u"wtype"_s, {u"-P"_s, u"Return"_s, u"-s"_s, u"3500"_s, u"-p"_s, u"Return"_s});
        holder.setProcessEnvironment(session.environment());
        holder.start(command.constFirst(), command.mid(1));
        QVERIFY(holder.waitForStarted(10000));
        QTest::qWait(200);
    }

    RequesterProcess requester;
    const QStringList requesterCommand = session.command(
        stagedRequester,
        {u"--message"_s, u"Unlock the test vault"_s, u"--timeout"_s, u"120"_s, u"--answer-fd"_s, u"3"_s});
    QVERIFY(
        requester.start(requesterCommand.constFirst(), requesterCommand.mid(1), session.environment(), true));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const auto window = session.window(dialogTitle);
                     return window && window->focused;
                 },
                 30000),
             zond.log());
    switch (scene) {
    case Scene::TypingAsItComes:
    case Scene::TypingIntoTheSettlingTime:
        if (scene == Scene::TypingIntoTheSettlingTime)
            typist.begin();
        QTest::qWait(1500);
        typist.stop();
        break;
    case Scene::HeldReturn:
        QVERIFY(holder.waitForFinished(20000));
        break;
    case Scene::HeldLetter:
        break;
    case Scene::EarlyReturn:
        QTest::qWait(VInputGuard::humanDelays.settleMs + 150);
        QVERIFY(session.wtype({u"-k"_s, u"Shift_L"_s, u"-k"_s, u"Return"_s}));
        break;
    }
    QVERIFY2(!requester.waitForExit(500), "keys that began elsewhere answered the request");

    // An answer of exactly the password also says that the line was empty.
    QVERIFY(session.type(password, {u"Return"_s}));
    QVERIFY2(requester.waitForExit(30000), zond.log());
    QCOMPARE(requester.exitCode(), 0);
    QVERIFY2(requester.answer() == password.toUtf8(), "the answer is not the password typed after the pause");
    QVERIFY(zond.isRunning());
}

QTEST_GUILESS_MAIN(TestZondTypingElsewhere)
#include "tst_zondtypingelsewhere.moc"
