// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "busmonitor.h"

#include <QTest>

using namespace Qt::StringLiterals;

BusMonitor::~BusMonitor()
{
    if (monitor.state() == QProcess::NotRunning)
        return;
    monitor.terminate();
    if (!monitor.waitForFinished(10000)) {
        monitor.kill();
        (void)monitor.waitForFinished(10000);
    }
}

bool BusMonitor::start(const QString &address)
{
    monitor.setStandardErrorFile(QProcess::nullDevice());
    monitor.start(u"dbus-monitor"_s, {u"--address"_s, address, u"--monitor"_s}, QIODevice::ReadOnly);
    // Becoming a monitor drops the monitor's own name, which it reports as its first messages.
    return monitor.waitForStarted(10000)
        && QTest::qWaitFor([&] { return recorded().contains("member=NameLost"); }, 20000);
}

QByteArray BusMonitor::recorded()
{
    text += monitor.readAllStandardOutput();
    return text;
}
