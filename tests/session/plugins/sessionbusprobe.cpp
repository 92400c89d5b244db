// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// A module for zond and for zond-x11 that uses the session bus as soon as it is created, the way a
// module or the toolkit itself may, and writes what came of it to the file named by
// SESSIONBUS_TEST_REPORT: whether the bus is connected, and what a child process of the host finds
// in the variables that its host may set for itself: DBUS_SESSION_BUS_ADDRESS, LD_BIND_NOW,
// QT_IM_MODULE and QT_QPA_PLATFORM, a line each.
#include <vpluginfactory.h>
#include <zondmodule.h>

#include <QDBusConnection>
#include <QFile>
#include <QProcess>

namespace {

QByteArray childsEnvironment()
{
    QProcess child;
    child.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("printf '%s\\n' \"${DBUS_SESSION_BUS_ADDRESS-unset}\" \"${LD_BIND_NOW-unset}\" "
                        "\"${QT_IM_MODULE-unset}\" \"${QT_QPA_PLATFORM-unset}\"")});
    if (!child.waitForFinished(30000))
        return "no child";
    return child.readAllStandardOutput();
}

class SessionBusProbe : public ZONDModule
{
public:
    explicit SessionBusProbe(QObject *parent)
        : ZONDModule(parent)
    {
        const bool connected = QDBusConnection::sessionBus().isConnected();
        QFile report(qEnvironmentVariable("SESSIONBUS_TEST_REPORT"));
        if (report.open(QIODevice::WriteOnly))
            (void)report.write(QByteArray(connected ? "connected" : "unavailable") + '\n'
                               + childsEnvironment());
    }
};

QObject *createProbe(QWidget *, QObject *parent, const VPluginMetaData &, const QVariantList &)
{
    return new SessionBusProbe(parent);
}

} // namespace

class SessionBusProbeFactory : public VPluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VPluginFactory_iid FILE "sessionbusprobe.json")
    Q_INTERFACES(VPluginFactory)

public:
    SessionBusProbeFactory() { registerPlugin(&ZONDModule::staticMetaObject, &createProbe); }
};

#include "sessionbusprobe.moc"
