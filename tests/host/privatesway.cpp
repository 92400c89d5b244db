// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "privatesway.h"

#include "humanpace.h"
#include "runtool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The first node of tree, depth first through tiled and floating nodes, whose name is title.
std::optional<QJsonObject> findNode(const QJsonObject &tree, const QString &title)
{
    // A container or workspace can carry the same name as a window; the pid, read as 0 where the
    // key is missing, tells them apart.
    if (tree.value(u"name"_s).toString() == title && tree.value(u"pid"_s).toInt() > 0)
        return tree;
    // A missing list reads as empty, which ends the recursion at the leaves. Among windows of the
    // same title, a tiled one wins over a floating one of the same parent.
    for (const QString &children : {u"nodes"_s, u"floating_nodes"_s}) {
        for (const QJsonValue &child : tree.value(children).toArray()) {
            if (std::optional<QJsonObject> found = findNode(child.toObject(), title))
                return found;
        }
    }
    return std::nullopt;
}

// Missing members count as 0, so a value that is no object gives an empty rectangle at the origin.
QRect rectOf(const QJsonValue &value)
{
    const QJsonObject rect = value.toObject();
    return QRect(rect.value(u"x"_s).toInt(), rect.value(u"y"_s).toInt(), rect.value(u"width"_s).toInt(),
                 rect.value(u"height"_s).toInt());
}

} // namespace

PrivateSway::~PrivateSway()
{
    if (compositor.state() != QProcess::NotRunning) {
        compositor.terminate();
        // After a kill the second wait collects the process; after a normal end it returns at
        // once.
        if (!compositor.waitForFinished(10000))
            compositor.kill();
        (void)compositor.waitForFinished(10000);
    }
}

bool PrivateSway::start(QSize outputSize, QString *whyNot)
{
    // swaymsg, wtype and grim are used only by later calls; checking them here turns their absence
    // into a reason instead of a puzzling failure there.
    for (const QString &tool : {u"sway"_s, u"swaymsg"_s, u"wtype"_s, u"grim"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            *whyNot = tool + u" is not installed (Debian packages sway, wtype and grim)"_s;
            return false;
        }
    }
    // Must come first: the staging directory, the runtime directory and the command line used
    // below depend on it.
    if (!user.setUp(whyNot))
        return false;

    output = outputSize;
    const QString config = user.stagingDirectory() + u"/sway.config"_s;
    QFile configFile(config);
    // HEADLESS-1 is the name wlroots gives the first output of its headless backend. An outputSize
    // of 1280 by 720 gives "output HEADLESS-1 mode 1280x720". Without Xwayland, only Wayland
    // clients can connect.
    if (!configFile.open(QIODevice::WriteOnly)
        || configFile.write(u"output HEADLESS-1 mode %1x%2\nxwayland disable\n"_s.arg(output.width())
                                .arg(output.height())
                                .toUtf8())
            < 0) {
        *whyNot = u"cannot write sway's configuration"_s;
        return false;
    }
    // Closing writes out what is still buffered, before sway reads the file.
    configFile.close();

    // Built from nothing rather than from the test's environment, so that no display or sway
    // socket of the surrounding session leaks in.
    QProcessEnvironment environment;
    environment.insert(u"PATH"_s, qEnvironmentVariable("PATH", u"/usr/bin:/bin"_s));
    environment.insert(u"HOME"_s, runtimeDirectory());
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtimeDirectory());
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    // A compositor of its own: no outputs or input devices of the machine, software rendering.
    environment.insert(u"WLR_BACKENDS"_s, u"headless"_s);
    environment.insert(u"WLR_LIBINPUT_NO_DEVICES"_s, u"1"_s);
    environment.insert(u"WLR_RENDERER"_s, u"pixman"_s);
    compositor.setProcessEnvironment(environment);
    // Only standard output is dropped; standard error stays readable for the failure message of
    // waitUntilServing.
    compositor.setStandardOutputFile(QProcess::nullDevice());
    const QStringList line = command(u"sway"_s, {u"--config"_s, config});
    compositor.start(line.constFirst(), line.mid(1), QIODevice::ReadOnly);
    if (!compositor.waitForStarted(10000)) {
        *whyNot = u"sway does not start: "_s + compositor.errorString();
        return false;
    }
    return waitUntilServing(whyNot);
}

bool PrivateSway::waitUntilServing(QString *whyNot)
{
    const QDir directory(runtimeDirectory());
    const bool serving = QTest::qWaitFor(
        [&] {
            // An exited sway will never serve, so the wait ends early with true; the state check
            // after the wait turns that into a failure.
            if (compositor.state() == QProcess::NotRunning)
                return true;
            // Sockets are listed only with QDir::System. Of wayland-1 and wayland-1.lock, the
            // first names the display.
            const QStringList sockets = directory.entryList({u"wayland-*"_s}, QDir::System);
            const QStringList ipc = directory.entryList({u"sway-ipc.*.sock"_s}, QDir::System);
            for (const QString &socket : sockets) {
                if (!socket.endsWith(u".lock"_s))
                    waylandDisplay = socket;
            }
            if (waylandDisplay.isEmpty() || ipc.isEmpty())
                return false;
            // Assigned before swaymsg runs, because environment() hands both members to it as
            // WAYLAND_DISPLAY and SWAYSOCK.
            ipcSocket = directory.filePath(ipc.constFirst());
            QByteArray outputs;
            // The sockets can exist before sway is ready, so it must also answer and report an
            // active output.
            return run(u"swaymsg"_s, {u"--raw"_s, u"--type"_s, u"get_outputs"_s}, &outputs)
                && outputs.contains("\"active\": true");
        },
        30000);
    if (!serving || compositor.state() == QProcess::NotRunning) {
        const QByteArray log = compositor.readAllStandardError().right(2000);
        *whyNot = u"sway does not come up in this environment; it said: "_s + QString::fromUtf8(log);
        return false;
    }
    return true;
}

QProcessEnvironment PrivateSway::environment() const
{
    // Unlike sway itself, clients inherit the test's environment. The X variables go, so that no
    // client falls back to an X server, and the sanitizer options come last, so that they override
    // inherited ones.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"DISPLAY"_s, u"XAUTHORITY"_s})
        environment.remove(name);
    environment.insert(u"HOME"_s, runtimeDirectory());
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtimeDirectory());
    environment.insert(u"WAYLAND_DISPLAY"_s, waylandDisplay);
    environment.insert(u"SWAYSOCK"_s, ipcSocket);
    environment.insert(u"LD_LIBRARY_PATH"_s, stagingDirectory() + u"/lib"_s);
    environment.insert(user.sanitizerOptions());
    return environment;
}

QStringList PrivateSway::command(const QString &program, const QStringList &arguments) const
{
    return user.command(program, arguments);
}

std::optional<PrivateSway::Window> PrivateSway::window(const QString &title) const
{
    QByteArray tree;
    if (!run(u"swaymsg"_s, {u"--raw"_s, u"--type"_s, u"get_tree"_s}, &tree))
        return std::nullopt;
    const std::optional<QJsonObject> node = findNode(QJsonDocument::fromJson(tree).object(), title);
    if (!node)
        return std::nullopt;
    Window window;
    window.id = node->value(u"id"_s).toInteger();
    window.floating = node->value(u"type"_s).toString() == u"floating_con"_s;
    window.focused = node->value(u"focused"_s).toBool();
    window.urgent = node->value(u"urgent"_s).toBool();
    const QRect frame = rectOf(node->value(u"rect"_s));
    const QRect content = rectOf(node->value(u"window_rect"_s));
    window.content = content.translated(frame.topLeft());
    // sway reports as "geometry" the size the client asked for before any tiling or resizing.
    window.naturalSize = rectOf(node->value(u"geometry"_s)).size();
    return window;
}

bool PrivateSway::swayCommand(const QString &command) const
{
    QByteArray reply;
    // sway answers with one result per command in the string, so a single failed one makes the
    // whole call false.
    return run(u"swaymsg"_s, {u"--raw"_s, command}, &reply) && !reply.contains("\"success\": false");
}

bool PrivateSway::type(const QString &text, const QStringList &keys) const
{
    // As a person would, once the window has the keyboard: typing and confirming wait for the dialog.
    QTest::qWait(typingDelayMs);
    // wtype gives the compositor a keymap of its own, and the first key of a call is lost about every
    // other time, however long the window has had the keyboard. A Shift alone, which types nothing,
    // takes that place. wtype then acts on its arguments in order; "-" types its standard input, which
    // keeps the text off the command line.
    QStringList arguments {u"-k"_s, u"Shift_L"_s};
    if (!text.isEmpty())
        arguments << u"-"_s;
    for (const QString &key : keys)
        arguments << u"-k"_s << key;
    return run(u"wtype"_s, arguments, nullptr, text.toUtf8());
}

QImage PrivateSway::screenshot(const QRect &area) const
{
    QByteArray png;
    // grim expects "x,y widthxheight": a 300 by 200 area at 10,20 becomes "10,20 300x200". The
    // final "-" sends the PNG to standard output; a failed run or undecodable data gives a null
    // image.
    const QString geometry
        = u"%1,%2 %3x%4"_s.arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
    if (!run(u"grim"_s, {u"-g"_s, geometry, u"-t"_s, u"png"_s, u"-"_s}, &png))
        return QImage();
    return QImage::fromData(png, "PNG");
}

bool PrivateSway::run(const QString &program, const QStringList &arguments, QByteArray *output,
                      const QByteArray &input) const
{
    // The common path of the swaymsg, wtype and grim calls: command() wraps the program for the
    // test's user, and environment() points it at this sway.
    return runTool(command(program, arguments), environment(), output, input);
}
