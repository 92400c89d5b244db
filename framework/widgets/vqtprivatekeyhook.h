// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

// The one use of Qt's private API in libbrisna-widgets (qpa/qwindowsysteminterface_p.h), kept here.
//
// Why: a widget is told of a key only once Qt delivers it, through the application's event filters,
// where Qt's accessibility bridge may already have put its own filter ahead of ours. The only point
// that comes before every filter, for each key the platform reports, is the window-system event
// handler of QWindowSystemInterfacePrivate; Qt 6.4 has no public hook there (QAbstractNativeEventFilter
// sees native events of xcb only, not of Wayland, and before Qt has made a key of them).
//
// What it costs: the private API has no compatibility promise, so the library is bound to the exact
// Qt it was built with (Debian: the dependency qt6-base-abi (= <version>) that dpkg-shlibdeps adds from
// the symbols' Qt_6_PRIVATE_API version) and must be rebuilt with every new Qt. Built against another
// Qt than the one it runs with, the hook is not installed and a warning says so once.
class VQtPrivateKeyHook
{
public:
    virtual ~VQtPrivateKeyHook();

    // Has keyArriving() called just before Qt delivers each key event of the platform, for as long as
    // the hook lives; false when Qt's handler cannot be taken (another one is installed, or this Qt is
    // not the one the library was built with).
    bool install();

protected:
    virtual void keyArriving() = 0;

private:
    class Handler;
    Handler *handler = nullptr;
};

class QWindow;

// The native handles of Qt's Wayland connection, for the dialog's activation request; the only other
// use of Qt's platform API in libbrisna-widgets (qpa/qplatformnativeinterface.h), kept here.
//
// Why: the request names Qt's own wl_surface and goes on Qt's own connection, and Qt 6.4 has no public
// interface that gives either (QNativeInterface::QWaylandApplication comes with Qt 6.5).
//
// What it costs: the same binding to the Qt the library was built with as the key hook; on any other
// platform than Wayland the handles are null and the dialog asks nothing of a compositor.
namespace VQtPrivateNative {
// Qt's wl_display, or null.
void *waylandDisplay();
// The wl_surface of window while it is shown on Wayland, or null.
void *waylandSurface(QWindow *window);
} // namespace VQtPrivateNative
