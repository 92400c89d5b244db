// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <xcb/xcb.h>

// A relay between one X connection of the test and a real X server: it hands every byte on and
// records each request as the server receives it. It can also answer the client's XFIXES version
// query as an older server would, or with an error, with the real server behind it for all else.
class XRelay
{
public:
    enum class XfixesVersion { AsServer, Major5, Error };

    // One request as sent: its major opcode, the byte after it (an extension's minor opcode) and all
    // its bytes.
    struct Request
    {
        uint8_t major = 0;
        uint8_t minor = 0;
        QByteArray bytes;
    };

    // Relays to the X server of display (":N", on its local socket).
    explicit XRelay(const QString &display, XfixesVersion answer = XfixesVersion::AsServer);
    ~XRelay();
    XRelay(const XRelay &) = delete;
    XRelay &operator=(const XRelay &) = delete;

    // The client connection through the relay, to be disconnected by the caller before the relay
    // goes; null when the server cannot be reached. Once per relay.
    xcb_connection_t *connect();

    // XFIXES's major opcode as the server told the client; 0 before the client asked.
    uint8_t xfixesOpcode() const;
    // Every request the server has received so far, in order.
    QList<Request> requests() const;
    // Waits until the server has received a request of that major and minor opcode.
    bool waitForRequest(uint8_t major, uint8_t minor, int timeoutMs) const;

private:
    void run();
    void takeRequests();
    void passReplies();

    XfixesVersion answer;
    QString serverPath;
    int clientFd = -1; // the relay's end of the client's socket pair
    int serverFd = -1;
    QByteArray fromClient;
    QByteArray fromServer;
    bool clientSetUp = false;
    bool serverSetUp = false;
    uint16_t sequence = 0;
    uint16_t queryExtensionXfixes = 0; // sequence of the client's QueryExtension for "XFIXES", or 0
    uint16_t xfixesVersionQuery = 0;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable received;
    QList<Request> log;
    uint8_t xfixes = 0;
};
