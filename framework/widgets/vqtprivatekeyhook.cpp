// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vqtprivatekeyhook.h"

#include "vqtversioncheck.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qwindowsysteminterface_p.h>

class VQtPrivateKeyHook::Handler : public QWindowSystemEventHandler
{
public:
    explicit Handler(VQtPrivateKeyHook *hook)
        : hook(hook)
    { }

    bool sendEvent(QWindowSystemInterfacePrivate::WindowSystemEvent *event) override
    {
        if (event->type == QWindowSystemInterfacePrivate::Key)
            hook->keyArriving();
        return QWindowSystemEventHandler::sendEvent(event);
    }

private:
    VQtPrivateKeyHook *hook;
};

VQtPrivateKeyHook::~VQtPrivateKeyHook()
{
    if (handler) {
        QWindowSystemInterfacePrivate::removeWindowSystemEventhandler(handler);
        delete handler;
    }
}

bool VQtPrivateKeyHook::install()
{
    if (handler)
        return true;
    if (!VQtVersionCheck::privateApiUsable(
            "libbrisna-widgets", "the keystroke shield moves in front only between rounds of the event loop")
        || QWindowSystemInterfacePrivate::eventHandler)
        return false;
    handler = new Handler(this);
    QWindowSystemInterfacePrivate::installWindowSystemEventHandler(handler);
    return true;
}

void *VQtPrivateNative::waylandDisplay()
{
    if (QGuiApplication::platformName() != QLatin1String("wayland"))
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? native->nativeResourceForIntegration("wl_display") : nullptr;
}

void *VQtPrivateNative::waylandSurface(QWindow *window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("wayland"))
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? native->nativeResourceForWindow("surface", window) : nullptr;
}
