// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "accessibilitystatusfollower.h"

#include "drevanalogging.h"
#include "qtprivateapi.h"

#include <QDBusConnection>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString statusService = u"org.a11y.Bus"_s;
const QString statusPath = u"/org/a11y/bus"_s;
const QString statusInterface = u"org.a11y.Status"_s;

} // namespace

AccessibilityStatusFollower::AccessibilityStatusFollower(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !QtPrivateApi::hasAtSpiBridge())
        return;
    // Matched by name: the bus launcher may come later, or again.
    following
        = bus.connect(statusService, statusPath, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s,
                      this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

void AccessibilityStatusFollower::propertiesChanged(const QString &interface, const QVariantMap &changed,
                                                    const QStringList &invalidated)
{
    if (interface != statusInterface)
        return;
    const QStringList names {u"IsEnabled"_s, u"ScreenReaderEnabled"_s};
    const bool relevant = std::any_of(names.begin(), names.end(), [&](const QString &name) {
        return changed.contains(name) || invalidated.contains(name);
    });
    if (!relevant)
        return;
    qCDebug(DREVANA) << "Accessibility status changed:" << changed;
    (void)QtPrivateApi::rereadAccessibilityStatus();
}
