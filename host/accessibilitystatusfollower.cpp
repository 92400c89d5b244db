// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "accessibilitystatusfollower.h"

#include "zondhostlogging.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QMetaObject>

#include <qpa/qplatformintegration.h>
#include <QtGui/private/dbusconnection_p.h>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/private/qspiaccessiblebridge_p.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString statusService = u"org.a11y.Bus"_s;
const QString statusPath = u"/org/a11y/bus"_s;
const QString statusInterface = u"org.a11y.Status"_s;

// The bridge keeps its session-bus side, the object that reads the status, to itself. An explicit
// instantiation may name a private member: this one hands out the pointer to it.
struct BridgeConnection
{
    using Member = DBusConnection *QSpiAccessibleBridge::*;
    friend Member member(BridgeConnection);
};
template<typename Tag, typename Tag::Member pointer> struct MemberOf
{
    friend typename Tag::Member member(Tag) { return pointer; }
};
template struct MemberOf<BridgeConnection, &QSpiAccessibleBridge::dbusConnection>;

QSpiAccessibleBridge *atSpiBridge()
{
    const QString platform = QGuiApplication::platformName();
    if (platform != u"xcb"_s && !platform.startsWith(u"wayland"_s))
        return nullptr;
    QPlatformIntegration *integration = QGuiApplicationPrivate::platformIntegration();
    return integration ? dynamic_cast<QSpiAccessibleBridge *>(integration->accessibility()) : nullptr;
}

} // namespace

AccessibilityStatusFollower::AccessibilityStatusFollower(QObject *parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !atSpiBridge())
        return;
    // Matched by name: the bus launcher may come later, or again.
    following
        = bus.connect(statusService, statusPath, u"org.freedesktop.DBus.Properties"_s, u"PropertiesChanged"_s,
                      this, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

bool AccessibilityStatusFollower::refreshBridge()
{
    QSpiAccessibleBridge *bridge = atSpiBridge();
    QObject *connection = bridge ? bridge->*member(BridgeConnection {}) : nullptr;
    // The slot Qt runs when the accessibility bus appears: it reads both properties and connects
    // to that bus, or switches the bridge on or off, as they say.
    return connection && QMetaObject::invokeMethod(connection, "serviceRegistered", Qt::DirectConnection);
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
    qCDebug(ZOND_HOST) << "Accessibility status changed:" << changed;
    if (!refreshBridge())
        qCWarning(ZOND_HOST) << "Accessibility status changed, but the accessibility bridge cannot follow";
}
