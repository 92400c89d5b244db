// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// close-window WINDOW: asks an X client to close one of its windows the way a window manager does when
// the user clicks the close button in the title bar, with a WM_PROTOCOLS client message carrying
// WM_DELETE_WINDOW, so that no window manager has to run. WINDOW is the id in decimal or 0x hex, on
// the display named by $DISPLAY. Exits 0 once the server has the message, 1 when the window does not
// take part in WM_DELETE_WINDOW, 2 on any other failure.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct Freer
{
    void operator()(void *pointer) const { std::free(pointer); }
};
template<typename T> using Reply = std::unique_ptr<T, Freer>;

struct Disconnecter
{
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

int fail(const char *what)
{
    std::fprintf(stderr, "close-window: %s\n", what);
    return 2;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Whether window lists protocol in its WM_PROTOCOLS, as a client that wants the message must.
bool takesPart(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t protocols, xcb_atom_t protocol)
{
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, protocols, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!reply || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == protocol)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return fail("usage: close-window WINDOW");
    char *end = nullptr;
    const unsigned long id = std::strtoul(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0' || id == 0 || id > UINT32_MAX)
        return fail("WINDOW is not a window id");
    const auto window = xcb_window_t(id);

    const std::unique_ptr<xcb_connection_t, Disconnecter> connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()))
        return fail("cannot connect to the X server");
    const xcb_atom_t protocols = atom(connection.get(), "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(connection.get(), "WM_DELETE_WINDOW");
    if (protocols == XCB_ATOM_NONE || deleteWindow == XCB_ATOM_NONE)
        return fail("the server knows no WM_PROTOCOLS or WM_DELETE_WINDOW");
    if (!takesPart(connection.get(), window, protocols, deleteWindow)) {
        std::fprintf(stderr, "close-window: the window does not take WM_DELETE_WINDOW\n");
        return 1;
    }

    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = deleteWindow;
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With no event mask the server delivers the message to the client that created the window.
    const Reply<xcb_generic_error_t> error(
        xcb_request_check(connection.get(),
                          xcb_send_event_checked(connection.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                 reinterpret_cast<const char *>(&message))));
    return error ? fail("the server refused the message") : 0;
}
