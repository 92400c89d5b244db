// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The dialog asks to be seen: zond with drevana on a private headless sway beneath a fullscreen foot,
// and on private X servers with openbox and with twm where another window holds the focus; the
// compositor's tree and the window properties, read with swaymsg and xprop, say what it asked for.
#include "privatedisplay.h"
#include "privatesway.h"
#include "requesterprocess.h"
#include "runtool.h"
#include "zondprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString dialogTitle = u"Password Required"_s;
const QString terminalTitle = u"attention-terminal"_s;
const QSize outputSize(1024, 768);

QString drevanaFile()
{
    return QStringLiteral(BRISNA_PLUGIN_DIR) + u"/zq6/zond/drevana.so"_s;
}

QStringList requesterArguments()
{
    return {u"--message"_s, u"Unlock the test vault"_s, u"--timeout"_s, u"120"_s};
}

// A long-running program of the test's (a window manager, a terminal), ended when the object goes.
class Peer
{
public:
    Peer() = default;
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;
    ~Peer()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        (void)process.waitForFinished(10000);
    }

    bool start(const QStringList &command, const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(command.constFirst(), command.mid(1), QIODevice::ReadOnly);
        return process.waitForStarted(10000);
    }
    bool isRunning() const { return process.state() != QProcess::NotRunning; }

private:
    QProcess process;
};

// WM_HINTS as xprop prints it says "urgency hint" only while the flag is set; _NET_WM_STATE names
// its atoms.
bool isUrgent(const QByteArray &wmHints)
{
    return wmHints.contains("urgency hint");
}

bool hasRootProperty(const QProcessEnvironment &session, const QString &name)
{
    QByteArray output;
    // xprop prints "NAME(TYPE) = value" for a property it found, and a sentence otherwise.
    return runTool({u"xprop"_s, u"-root"_s, name}, session, &output)
        && output.startsWith(name.toLatin1() + '(');
}

bool demandsAttention(const QByteArray &netWmState)
{
    return netWmState.contains("_NET_WM_STATE_DEMANDS_ATTENTION");
}

} // namespace

class TestZondAttention : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void waylandBeneathFullscreen_data();
    void waylandBeneathFullscreen();
    void x11WithoutFocus_data();
    void x11WithoutFocus();

private:
    bool stageForSway();

    PrivateSway sway;
    bool swayStarted = false;
    QString swayWhyNot;
    QString stagedZond;
    QString stagedRequester;
};

void TestZondAttention::initTestCase()
{
    QVERIFY2(QFile::exists(drevanaFile()), qPrintable(drevanaFile() + u" is not built"_s));
}

bool TestZondAttention::stageForSway()
{
    if (swayStarted)
        return true;
    if (!sway.start(outputSize, &swayWhyNot))
        return false;
    stagedZond = sway.stage(QStringLiteral(ZOND_PATH), u"bin/zond"_s);
    stagedRequester = sway.stage(QStringLiteral(ASK_REQUESTER_PATH), u"bin/ask-requester"_s);
    bool staged = !stagedZond.isEmpty() && !stagedRequester.isEmpty()
        && !sway.stage(drevanaFile(), u"plugins/zq6/zond/drevana.so"_s).isEmpty();
    for (const QString &library :
         {QStringLiteral(BRISNA_CORE_LIBRARY), QStringLiteral(BRISNA_WIDGETS_LIBRARY)})
        staged = staged && !sway.stage(library, u"lib/"_s + QFileInfo(library).fileName()).isEmpty();
    if (!staged)
        swayWhyNot = u"cannot stage zond for the session's user"_s;
    swayStarted = staged;
    return staged;
}

void TestZondAttention::waylandBeneathFullscreen_data()
{
    QTest::addColumn<QString>("sessionToken");

    QTest::newRow("no token from the session") << QString();
    // A launcher's token that the compositor no longer knows: it is used, and the dialog still asks.
    QTest::newRow("stale token from the session") << u"stale-launcher-token"_s;
}

// sway maps a new window beneath a fullscreen one without the focus; asked to activate it, sway marks
// it urgent, which its bar shows on the workspace.
void TestZondAttention::waylandBeneathFullscreen()
{
    QFETCH(QString, sessionToken);

    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath)
                       + u"/platforms/libqwayland-generic.so"_s))
        QSKIP("Qt's Wayland platform plug-in is not installed (Debian package qt6-wayland)");
    if (QStandardPaths::findExecutable(u"foot"_s).isEmpty())
        QSKIP("foot is not installed");
    if (!stageForSway())
        QSKIP(qPrintable(u"No private sway: "_s + swayWhyNot));

    Peer terminal;
    QProcessEnvironment footEnvironment = sway.environment();
    footEnvironment.insert(u"XDG_CONFIG_HOME"_s, sway.stagingDirectory());
    QVERIFY(terminal.start(sway.command(u"foot"_s, {u"--title"_s, terminalTitle, u"sleep"_s, u"300"_s}),
                           footEnvironment));
    QTRY_VERIFY_WITH_TIMEOUT(sway.window(terminalTitle) && sway.window(terminalTitle)->focused, 30000);
    QVERIFY(sway.swayCommand(u"[title=\"^%1$\"] fullscreen enable"_s.arg(terminalTitle)));

    QProcessEnvironment session = sway.environment();
    if (!sessionToken.isEmpty())
        session.insert(u"XDG_ACTIVATION_TOKEN"_s, sessionToken);
    // The protocol trace shows which token the dialog gave; nothing is typed in this test.
    if (!sessionToken.isEmpty())
        session.insert(u"WAYLAND_DEBUG"_s, u"1"_s);
    ZondProcess zond(sway.command(stagedZond), session);
    QVERIFY(zond.start(sway.stagingDirectory() + u"/plugins"_s));
    QVERIFY(QTest::qWaitFor([&] { return zond.log().contains("Loaded module \"drevana\""); }, 30000));

    RequesterProcess requester;
    const QStringList command = sway.command(stagedRequester, requesterArguments());
    QVERIFY(requester.start(command.constFirst(), command.mid(1), sway.environment()));
    QTRY_VERIFY_WITH_TIMEOUT(sway.window(dialogTitle), 30000);
    auto markedUrgent = [&] {
        const std::optional<PrivateSway::Window> dialog = sway.window(dialogTitle);
        return dialog && dialog->urgent && !dialog->focused;
    };
    QTRY_VERIFY_WITH_TIMEOUT(markedUrgent(), 10000);
    if (!sessionToken.isEmpty())
        QVERIFY(zond.log().contains(".activate(\"" + sessionToken.toUtf8() + "\", wl_surface@"));
}

void TestZondAttention::x11WithoutFocus_data()
{
    QTest::addColumn<QString>("windowManager");
    // Whether the window manager keeps _NET_WM_STATE, which twm, older than it, does not know.
    QTest::addColumn<bool>("keepsNetWmState");
    // What the window manager puts on the root window once it manages windows: a window mapped before
    // may stay unmanaged and unmapped. twm puts nothing there, and manages such windows.
    QTest::addColumn<QString>("readyProperty");

    QTest::newRow("openbox") << u"openbox"_s << true << u"_NET_CLIENT_LIST"_s;
    QTest::newRow("twm") << u"twm"_s << false << QString();
}

// The dialog takes the focus as it appears (openbox grants it, and on twm zond sets it itself); then
// the terminal takes it back, as a window manager that refuses the dialog would keep it there. The
// dialog is then marked as waiting, and unmarked again once the user focuses it.
void TestZondAttention::x11WithoutFocus()
{
    QFETCH(QString, windowManager);
    QFETCH(bool, keepsNetWmState);
    QFETCH(QString, readyProperty);

    for (const QString &tool : {windowManager, u"xterm"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + u" is not installed"_s));
    }
    PrivateDisplay display;
    QString whyNot;
    if (!display.start(&whyNot))
        QSKIP(qPrintable(u"No private X server: "_s + whyNot));
    QProcessEnvironment session = QProcessEnvironment::systemEnvironment();
    session.insert(u"DISPLAY"_s, display.name());

    // twm places a new window where the user clicks, unless told to place it itself; a file of its
    // own names fonts too, which twm otherwise takes from fontsets an Xvfb does not have.
    QTemporaryDir configuration;
    QVERIFY(configuration.isValid());
    QStringList managerCommand {windowManager};
    if (windowManager == u"twm"_s) {
        QFile twmrc(configuration.filePath(u"twmrc"_s));
        QVERIFY(twmrc.open(QIODevice::WriteOnly)
                && twmrc.write("RandomPlacement\nUsePPosition \"on\"\n"
                               "TitleFont \"fixed\"\nResizeFont \"fixed\"\n"
                               "MenuFont \"fixed\"\nIconFont \"fixed\"\n"
                               "IconManagerFont \"fixed\"\n")
                    > 0);
        twmrc.close();
        managerCommand << u"-f"_s << twmrc.fileName();
    }
    Peer manager;
    QVERIFY(manager.start(managerCommand, session));
    if (!readyProperty.isEmpty())
        QVERIFY(QTest::qWaitFor([&] { return hasRootProperty(session, readyProperty); }, 30000));
    Peer terminal;
    QVERIFY(terminal.start({u"xterm"_s, u"-T"_s, terminalTitle, u"-e"_s, u"sleep"_s, u"300"_s}, session));
    QStringList terminals;
    QTRY_VERIFY_WITH_TIMEOUT(!(terminals = display.windowsTitled(terminalTitle)).isEmpty(), 30000);
    QVERIFY(manager.isRunning());
    auto focus = [&](const QString &window) {
        return display.runClient(u"xdotool"_s, {u"windowfocus"_s, u"--sync"_s, window});
    };
    QVERIFY(focus(terminals.constFirst()));

    ZondProcess zond(display.name());
    QVERIFY(zond.start(QStringLiteral(BRISNA_PLUGIN_DIR)));
    QVERIFY(QTest::qWaitFor([&] { return zond.log().contains("Loaded module \"drevana\""); }, 30000));
    RequesterProcess requester;
    QProcessEnvironment requesterEnvironment = QProcessEnvironment::systemEnvironment();
    requesterEnvironment.insert(u"XDG_RUNTIME_DIR"_s, zond.runtimeDirectory());
    QVERIFY(requester.start(QStringLiteral(ASK_REQUESTER_PATH), requesterArguments(), requesterEnvironment));
    QStringList dialogs;
    QTRY_VERIFY_WITH_TIMEOUT(!(dialogs = display.windowsTitled(dialogTitle)).isEmpty(), 30000);
    const QString dialog = dialogs.constFirst();
    QVERIFY(display.waitForFocus(dialog));
    // A dialog that has the focus is not marked, also once the window manager's time to give it passed.
    QTest::qWait(2 * 500);
    QVERIFY(!isUrgent(display.property(dialog, u"WM_HINTS"_s)));

    // Each time another window takes the focus from the waiting dialog, it is marked again.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(focus(terminals.constFirst()));
        QTRY_VERIFY_WITH_TIMEOUT(isUrgent(display.property(dialog, u"WM_HINTS"_s)), 10000);
        if (keepsNetWmState)
            QTRY_VERIFY_WITH_TIMEOUT(demandsAttention(display.property(dialog, u"_NET_WM_STATE"_s)), 10000);

        QVERIFY(focus(dialog));
        QTRY_VERIFY_WITH_TIMEOUT(!isUrgent(display.property(dialog, u"WM_HINTS"_s)), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!demandsAttention(display.property(dialog, u"_NET_WM_STATE"_s)), 10000);
    }
    QVERIFY(requester.isRunning());
}

QTEST_GUILESS_MAIN(TestZondAttention)
#include "tst_zondattention.moc"
