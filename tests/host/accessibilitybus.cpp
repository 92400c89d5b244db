// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "accessibilitybus.h"

#include "runtool.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Runs a private accessibility stack for a test: its own session bus first, then the AT-SPI
// launcher and registry on top of it. startSessionBus has to succeed before startAtSpi, because
// the address it reads goes into the environment that clientEnvironment builds for the later
// processes. startAtSpi then learns a second address, that of the accessibility bus, by asking the
// launcher over the session bus. When either start fails it puts a reason in whyNot and returns
// false, leaving whatever already runs to the destructor.
const QString launcherPath = u"/usr/libexec/at-spi-bus-launcher"_s;
const QString registryPath = u"/usr/libexec/at-spi2-registryd"_s;

// A session bus that starts no services of its own and lets anyone on this machine's test monitor it.
QByteArray sessionBusConfiguration(const QString &socketDirectory)
{
    // The directory is escaped because it lands inside XML: an ampersand in the path has to become
    // an entity. With unix:dir= the daemon picks the socket name itself, so the address can only
    // be learned from its output.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir="
        + QFile::encodeName(socketDirectory.toHtmlEscaped())
        + "</listen>\n"
          "  <auth>EXTERNAL</auth>\n"
          "  <policy context=\"default\">\n"
          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
          "    <allow eavesdrop=\"true\"/>\n"
          "    <allow own=\"*\"/>\n"
          "  </policy>\n"
          "</busconfig>\n";
}

void stop(QProcess &process)
{
    // Covers a process that was never started or has already exited, so the destructor can stop
    // all three however far the start got.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        (void)process.waitForFinished(10000);
    }
}

} // namespace

AccessibilityBus::~AccessibilityBus()
{
    // Reverse of the start order, so the clients end before the bus they are connected to.
    stop(registry);
    stop(launcher);
    stop(sessionBus);
}

bool AccessibilityBus::startSessionBus(QString *whyNot)
{
    for (const QString &tool : {u"dbus-daemon"_s, u"dbus-send"_s, u"dbus-monitor"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            *whyNot = tool + u" is not installed (Debian packages dbus-daemon and dbus-bin)"_s;
            return false;
        }
    }
    const QString configuration = directory.filePath(u"session.conf"_s);
    QFile file(configuration);
    // The checks run left to right and stop at the first failure. Since mkdir fails on an existing
    // directory, a second call on the same object returns false.
    if (!directory.isValid() || !QDir(directory.path()).mkdir(u"runtime"_s)
        || !QFile::setPermissions(directory.filePath(u"runtime"_s),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        || !file.open(QIODevice::WriteOnly) || file.write(sessionBusConfiguration(directory.path())) < 0) {
        *whyNot = u"cannot write the session bus configuration"_s;
        return false;
    }
    // Closing flushes the buffered text, which must be on disk before the daemon reads it.
    file.close();
    sessionBus.setStandardErrorFile(QProcess::nullDevice());
    // Without --nofork the daemon would detach, and stop() would no longer hold the process that
    // serves the bus.
    sessionBus.start(u"dbus-daemon"_s,
                     {u"--config-file="_s + configuration, u"--nofork"_s, u"--nopidfile"_s, u"--nosyslog"_s,
                      u"--print-address=1"_s});
    QByteArray reported;
    // The address may arrive in pieces, so output is gathered until a newline. The loop also ends
    // after 20 seconds without output or when the daemon exits; if nothing was read, the empty
    // address is reported as a failure below.
    while (sessionBus.waitForReadyRead(20000)
           && !(reported += sessionBus.readAllStandardOutput()).contains('\n')) { }
    sessionBusAddress = QString::fromUtf8(reported).trimmed();
    if (sessionBusAddress.isEmpty()) {
        *whyNot = u"dbus-daemon reported no address"_s;
        return false;
    }
    return true;
}

QProcessEnvironment AccessibilityBus::clientEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Inherited values could lead clients to the user's display or accessibility bus, or override
    // the enabled state under test.
    for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"AT_SPI_BUS_ADDRESS"_s,
                                u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"QT_ACCESSIBILITY"_s})
        environment.remove(name);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, sessionBusAddress);
    environment.insert(u"XDG_RUNTIME_DIR"_s, directory.filePath(u"runtime"_s));
    // Settings stay in memory: nothing of the user's own is read or written.
    environment.insert(u"GSETTINGS_BACKEND"_s, u"memory"_s);
    return environment;
}

bool AccessibilityBus::sendOnSessionBus(const QStringList &arguments, QByteArray *output) const
{
    // The literal form prints the bare value without its type, so a returned address only needs
    // trimming.
    return runTool(QStringList {u"dbus-send"_s, u"--session"_s, u"--print-reply=literal"_s} + arguments,
                   clientEnvironment(), output);
}

bool AccessibilityBus::startAtSpi(bool enabledAtLaunch, QString *whyNot)
{
    if (!QFile::exists(launcherPath) || !QFile::exists(registryPath)) {
        *whyNot = u"the AT-SPI bus launcher or registry is not installed (Debian package at-spi2-core)"_s;
        return false;
    }
    launcher.setProcessEnvironment(clientEnvironment());
    launcher.setStandardOutputFile(QProcess::nullDevice());
    launcher.setStandardErrorFile(QProcess::nullDevice());
    launcher.start(launcherPath,
                   {u"--launch-immediately"_s, enabledAtLaunch ? u"--a11y=1"_s : u"--a11y=0"_s});
    QByteArray address;
    // A started process does not yet own its bus name, so the question is repeated until it is
    // answered or 20 seconds pass.
    const bool launched
        = launcher.waitForStarted(10000)
        && QTest::qWaitFor(
              [&] {
                  return sendOnSessionBus(
                      {u"--dest=org.a11y.Bus"_s, u"/org/a11y/bus"_s, u"org.a11y.Bus.GetAddress"_s}, &address);
              },
              20000);
    atSpiBusAddress = QString::fromUtf8(address).trimmed();
    if (!launched || atSpiBusAddress.isEmpty()) {
        *whyNot = u"the AT-SPI bus launcher does not serve"_s;
        return false;
    }

    registry.setProcessEnvironment(clientEnvironment());
    registry.setStandardOutputFile(QProcess::nullDevice());
    registry.setStandardErrorFile(QProcess::nullDevice());
    registry.start(registryPath, QStringList {});
    if (!registry.waitForStarted(10000) || !QTest::qWaitFor([&] { return registryServes(); }, 20000)) {
        *whyNot = u"the AT-SPI registry does not serve"_s;
        return false;
    }
    return true;
}

bool AccessibilityBus::registryServes() const
{
    QByteArray reply;
    // The bus daemon itself answers this query, so it can succeed while the registry is still
    // absent; the reply text must therefore be checked for true as well.
    return runTool({u"dbus-send"_s, u"--bus="_s + atSpiBusAddress, u"--print-reply=literal"_s,
                    u"--dest=org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                    u"org.freedesktop.DBus.NameHasOwner"_s, u"string:org.a11y.atspi.Registry"_s},
                   clientEnvironment(), &reply)
        && reply.contains("true");
}

bool AccessibilityBus::setEnabled(bool enabled) const
{
    // The property lives on the session bus, not the AT-SPI bus. Set takes its value as a variant,
    // hence the variant: prefix before the boolean.
    return sendOnSessionBus({u"--dest=org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                             u"org.freedesktop.DBus.Properties.Set"_s, u"string:org.a11y.Status"_s,
                             u"string:IsEnabled"_s,
                             enabled ? u"variant:boolean:true"_s : u"variant:boolean:false"_s});
}
