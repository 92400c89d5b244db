// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "qtprivateapi.h"

#include "vqtversioncheck.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <qpa/qplatformfontdatabase.h>
#include <qpa/qplatformintegration.h>
#include <QtGui/private/dbusconnection_p.h>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/private/qspiaccessiblebridge_p.h>

namespace {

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
    if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland")))
        return nullptr;
    QPlatformIntegration *integration = QGuiApplicationPrivate::platformIntegration();
    return integration ? dynamic_cast<QSpiAccessibleBridge *>(integration->accessibility()) : nullptr;
}

} // namespace

bool QtPrivateApi::repopulateFontDatabase()
{
    if (!VQtVersionCheck::privateApiUsable("drevana", "the fonts of closed dialogs are kept"))
        return false;
    QPlatformFontDatabase::repopulateFontDatabase();
    return true;
}

bool QtPrivateApi::hasAtSpiBridge()
{
    return atSpiBridge() != nullptr;
}

bool QtPrivateApi::rereadAccessibilityStatus()
{
    if (!VQtVersionCheck::privateApiUsable("drevana", "a screen reader started later is not followed"))
        return false;
    QSpiAccessibleBridge *bridge = atSpiBridge();
    QObject *connection = bridge ? bridge->*member(BridgeConnection {}) : nullptr;
    // The slot Qt runs when the accessibility bus appears: it reads both properties and connects to
    // that bus, or switches the bridge on or off, as they say.
    return connection && QMetaObject::invokeMethod(connection, "serviceRegistered", Qt::DirectConnection);
}
