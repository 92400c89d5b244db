// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vsessionbus.h"

#include <QDBusConnection>
#include <QFile>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char addressVariable[] = "DBUS_SESSION_BUS_ADDRESS";

} // namespace

bool VSessionBus::isReachable()
{
    // libdbus takes an empty address for none.
    if (!qEnvironmentVariableIsEmpty(addressVariable))
        return true;
    // The same test as libdbus's before it falls back to autolaunching.
    const QByteArray runtimeDirectory = qgetenv("XDG_RUNTIME_DIR");
    if (runtimeDirectory.isEmpty())
        return false;
    struct stat status = {};
    return ::lstat((runtimeDirectory + "/bus").constData(), &status) == 0 && S_ISSOCK(status.st_mode)
        && status.st_uid == ::getuid();
}

bool VSessionBus::keepFromAutolaunching()
{
    if (isReachable())
        return false;
    // An address of no transport fails at once, without touching anything. libdbus reads the address
    // once per process and Qt keeps its first session connection, failed or not, so the bus stays
    // unavailable after the variable is as before again, and children never see it.
    const bool wasSet = qEnvironmentVariableIsSet(addressVariable);
    if (::setenv(addressVariable, "disabled:", 1) != 0)
        return false;
    (void)QDBusConnection::sessionBus();
    if (wasSet)
        (void)::setenv(addressVariable, "", 1);
    else
        (void)::unsetenv(addressVariable);
    return true;
}
