// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "privateaccessibility.h"

#include "runtool.h"

#include <QFile>
#include <QTest>

#include <grp.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString busLauncher = u"/usr/libexec/at-spi-bus-launcher"_s;
const QString python = u"/usr/bin/python3"_s;

// Listens to every event that carries or concerns text, and reads the text of the object each one
// came from; writes "app NAME" for each application on the bus, and "text HEX" for each text. For
// each line "dump PID" on its input it writes the names and texts of every object of the application
// that process PID runs as "shown HEX".
const char *listenerScript = R"(
import os
import pyatspi
from gi.repository import Atspi, GLib

# An application that stops answering costs two seconds a call, not D-Bus's 25.
Atspi.set_timeout(2000, 10000)

seen = set()

def say(line):
    os.write(1, (line + '\n').encode())

def text_of(accessible):
    try:
        return accessible.queryText().getText(0, -1)
    except Exception:
        return None

def on_event(event):
    for text in (event.any_data, text_of(event.source)):
        if isinstance(text, str) and text:
            say('text ' + text.encode('utf-8', 'surrogatepass').hex())

def look_for_applications():
    try:
        for application in pyatspi.Registry.getDesktop(0):
            if application is not None and application.name not in seen:
                seen.add(application.name)
                say('app ' + application.name)
    except Exception:
        pass
    return True

pyatspi.Registry.registerEventListener(on_event, 'object:text-changed', 'object:text-caret-moved',
                                       'object:text-selection-changed', 'object:state-changed:focused',
                                       'object:property-change:accessible-name', 'focus:')
def walk(node, depth):
    if node is None or depth > 40:
        return
    try:
        for text in (node.name, text_of(node)):
            if isinstance(text, str) and text:
                say('shown ' + text.encode('utf-8', 'surrogatepass').hex())
        for child in node:
            walk(child, depth + 1)
    except Exception:
        pass

def on_request(source, condition):
    request = os.read(0, 64)
    if not request:
        os._exit(0)
    pid = int(request.split()[1])
    for application in pyatspi.Registry.getDesktop(0):
        try:
            if application is not None and application.get_process_id() == pid:
                walk(application, 0)
        except Exception:
            pass
    say('dumped')
    return True

GLib.timeout_add(200, look_for_applications)
GLib.io_add_watch(0, GLib.IO_IN | GLib.IO_HUP, on_request)
say('ready')
pyatspi.Registry.start()
)";

} // namespace

PrivateAccessibility::~PrivateAccessibility()
{
    stopListener();
    for (QProcess *process : {&launcher, &bus}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(10000))
            process->kill();
        (void)process->waitForFinished(10000);
    }
}

bool PrivateAccessibility::startAsUser(QProcess &process, const QString &program,
                                       const QStringList &arguments, const QProcessEnvironment &environment)
{
    const uid_t uid = user;
    const gid_t gid = group;
    if (uid != uid_t(-1)) {
        process.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(127);
        });
    }
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForStarted(10000);
}

bool PrivateAccessibility::start(uid_t uid, gid_t gid, QString *whyNot)
{
    for (const QString &tool : {u"/usr/bin/dbus-daemon"_s, u"/usr/bin/dbus-send"_s, busLauncher, python}) {
        if (!QFile::exists(tool)) {
            *whyNot = tool + u" is not installed (Debian packages dbus, at-spi2-core and python3-pyatspi)"_s;
            return false;
        }
    }
    user = uid;
    group = gid;
    if (!runtime.isValid()
        || (uid != uid_t(-1) && ::chown(QFile::encodeName(runtime.path()).constData(), uid, gid) != 0)) {
        *whyNot = u"cannot prepare a runtime directory for the buses"_s;
        return false;
    }

    QProcessEnvironment environment;
    environment.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
    environment.insert(u"HOME"_s, runtime.path());
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    if (!startAsUser(bus, u"/usr/bin/dbus-daemon"_s,
                     {u"--session"_s, u"--nofork"_s, u"--nopidfile"_s, u"--print-address=1"_s},
                     environment)) {
        *whyNot = u"dbus-daemon does not start"_s;
        return false;
    }
    QByteArray printed;
    while (!printed.contains('\n') && bus.waitForReadyRead(10000))
        printed += bus.readAllStandardOutput();
    address = QString::fromUtf8(printed.trimmed());
    if (address.isEmpty()) {
        *whyNot = u"dbus-daemon gives no address"_s;
        return false;
    }

    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
    launcher.setStandardOutputFile(QProcess::nullDevice());
    if (!startAsUser(launcher, busLauncher, {u"--launch-immediately"_s}, environment)) {
        *whyNot = u"at-spi-bus-launcher does not start"_s;
        return false;
    }
    const QStringList getAddress {u"--dest=org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus.GetAddress"_s};
    if (!QTest::qWaitFor([&] { return call(getAddress); }, 20000)) {
        *whyNot = u"the accessibility bus does not come up"_s;
        return false;
    }
    // What a screen reader does when it starts.
    if (!call({u"--dest=org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.freedesktop.DBus.Properties.Set"_s,
               u"string:org.a11y.Status"_s, u"string:IsEnabled"_s, u"variant:boolean:true"_s})) {
        *whyNot = u"cannot switch accessibility on"_s;
        return false;
    }
    return true;
}

QProcessEnvironment PrivateAccessibility::environment() const
{
    QProcessEnvironment environment;
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
    return environment;
}

bool PrivateAccessibility::call(const QStringList &arguments) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
    QStringList command {u"/usr/bin/dbus-send"_s, u"--session"_s, u"--print-reply"_s};
    if (user != uid_t(-1))
        command = QStringList {u"setpriv"_s, u"--reuid=%1"_s.arg(user), u"--regid=%1"_s.arg(group),
                               u"--clear-groups"_s, u"--"_s}
            + command;
    return runTool(command + arguments, environment);
}

bool PrivateAccessibility::startListener()
{
    stopListener();
    QProcessEnvironment environment;
    environment.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
    environment.insert(u"HOME"_s, runtime.path());
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
    if (!startAsUser(listener, python, {u"-c"_s, QString::fromLatin1(listenerScript)}, environment))
        return false;
    return QTest::qWaitFor(
               [&] {
                   readListener();
                   return listenerReady || listener.state() == QProcess::NotRunning;
               },
               20000)
        && listener.state() == QProcess::Running;
}

void PrivateAccessibility::readListener()
{
    pending += listener.readAllStandardOutput();
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QByteArray line = pending.left(end);
        if (line.startsWith("app "))
            seenApplications.append(QString::fromUtf8(line.mid(4)));
        else if (line.startsWith("text "))
            receivedTexts.append(QByteArray::fromHex(line.mid(5)));
        else if (line.startsWith("shown "))
            dumpedTexts.append(QByteArray::fromHex(line.mid(6)));
        else if (line == "dumped")
            dumped = true;
        else if (line == "ready")
            listenerReady = true;
        pending.remove(0, end + 1);
    }
}

QList<QByteArray> PrivateAccessibility::shownTexts(qint64 pid)
{
    dumpedTexts.clear();
    dumped = false;
    const QByteArray request = "dump " + QByteArray::number(pid) + '\n';
    if (listener.write(request) != request.size())
        return {};
    (void)QTest::qWaitFor(
        [&] {
            readListener();
            return dumped || listener.state() == QProcess::NotRunning;
        },
        10000);
    return dumpedTexts;
}

QStringList PrivateAccessibility::applications()
{
    readListener();
    return seenApplications;
}

QList<QByteArray> PrivateAccessibility::texts()
{
    readListener();
    return receivedTexts;
}

void PrivateAccessibility::stopListener()
{
    if (listener.state() != QProcess::NotRunning) {
        listener.kill();
        (void)listener.waitForFinished(10000);
    }
    pending.clear();
    listenerReady = false;
    seenApplications.clear();
    receivedTexts.clear();
}
