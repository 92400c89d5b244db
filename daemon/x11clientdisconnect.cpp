// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "x11clientdisconnect.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>

void applyClientDisconnectMode()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Not on X11: there is no server to tell, and no connection to touch.
    if (!x11 || !x11->connection())
        return;
    applyClientDisconnectMode(x11->connection());
}

void applyClientDisconnectMode(xcb_connection_t *connection)
{
    if (!xfixesPresent(xcb_get_extension_data(connection, &xcb_xfixes_id))) {
        qWarning("No xfixes, zond-x11 may keep Xwayland around");
        return;
    }

    // The server only accepts XFIXES requests once the client has announced its version; 6.0 is the
    // first with SetClientDisconnectMode.
    const xcb_xfixes_query_version_cookie_t cookie = xcb_xfixes_query_version(connection, 6, 0);
    xcb_xfixes_query_version_reply_t *version = xcb_xfixes_query_version_reply(connection, cookie, nullptr);
    if (!clientDisconnectModeSupported(version)) {
        qWarning("xcb_xfixes_set_client_disconnect_mode is unsupported");
    } else {
        xcb_xfixes_set_client_disconnect_mode(connection, XCB_XFIXES_CLIENT_DISCONNECT_FLAGS_TERMINATE);
        // Before any module runs, the server must already know.
        (void)xcb_flush(connection);
    }
    std::free(version);
}

bool xfixesPresent(const xcb_query_extension_reply_t *extension)
{
    return extension && extension->present;
}

bool clientDisconnectModeSupported(const xcb_xfixes_query_version_reply_t *version)
{
    return version && version->major_version > 5;
}
