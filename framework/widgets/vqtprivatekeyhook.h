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
