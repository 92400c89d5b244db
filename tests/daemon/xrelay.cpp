// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "xrelay.h"

#include <QFile>

#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr uint8_t queryExtensionOpcode = 98;
constexpr uint8_t xfixesQueryVersion = 0;
constexpr uint8_t replyCode = 1;
constexpr uint8_t genericEventCode = 35;
constexpr uint8_t badImplementation = 17;

// Both sides speak in the byte order of this machine, which the client announces in its set-up.
// Callers check the size first. Read through a view, the bytes are no longer taken by the compiler for
// ones past the end of Qt's shared empty array (a false -Warray-bounds in sanitized builds).
template<typename Card> Card card(QByteArrayView data, qsizetype at)
{
    Card value;
    std::memcpy(&value, data.sliced(at, sizeof value).data(), sizeof value);
    return value;
}

uint16_t card16(const QByteArray &data, qsizetype at)
{
    return card<uint16_t>(data, at);
}

uint32_t card32(const QByteArray &data, qsizetype at)
{
    return card<uint32_t>(data, at);
}

void setCard32(QByteArray &data, qsizetype at, uint32_t value)
{
    std::memcpy(data.data() + at, &value, sizeof value);
}

qsizetype padded(qsizetype length)
{
    return (length + 3) & ~qsizetype(3);
}

bool sendAll(int fd, const QByteArray &data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t result = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (result <= 0)
            return false;
        sent += result;
    }
    return true;
}

int connectUnix(const QString &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || encoded.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        (void)::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

XRelay::XRelay(const QString &display, XfixesVersion answer)
    : answer(answer)
    , serverPath(QStringLiteral("/tmp/.X11-unix/X") + display.mid(display.indexOf(u':') + 1))
{ }

XRelay::~XRelay()
{
    if (thread.joinable()) {
        // The client is gone by now; this ends the relay if the server has not hung up yet.
        (void)::shutdown(clientFd, SHUT_RDWR);
        thread.join();
    }
    for (const int fd : {clientFd, serverFd}) {
        if (fd >= 0)
            (void)::close(fd);
    }
}

xcb_connection_t *XRelay::connect()
{
    int pair[2];
    serverFd = connectUnix(serverPath);
    if (serverFd < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    clientFd = pair[0];
    thread = std::thread([this] { run(); });
    // The set-up goes through the relay already.
    return xcb_connect_to_fd(pair[1], nullptr);
}

uint8_t XRelay::xfixesOpcode() const
{
    const std::lock_guard lock(mutex);
    return xfixes;
}

QList<XRelay::Request> XRelay::requests() const
{
    const std::lock_guard lock(mutex);
    return log;
}

bool XRelay::waitForRequest(uint8_t major, uint8_t minor, int timeoutMs) const
{
    std::unique_lock lock(mutex);
    return received.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const Request &request : log) {
            if (request.major == major && request.minor == minor)
                return true;
        }
        return false;
    });
}

void XRelay::run()
{
    pollfd fds[2] = {{clientFd, POLLIN, 0}, {serverFd, POLLIN, 0}};
    char buffer[64 * 1024];
    while (::poll(fds, 2, -1) > 0) {
        for (int side = 0; side < 2; ++side) {
            if (!fds[side].revents)
                continue;
            const ssize_t length = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
            if (length <= 0)
                return; // either side hung up: so does the relay
            if (side == 0) {
                fromClient.append(buffer, length);
                takeRequests();
            } else {
                fromServer.append(buffer, length);
                passReplies();
            }
        }
    }
}

// Hands on every whole request, numbering them as the server does and noting the ones whose replies
// matter here.
void XRelay::takeRequests()
{
    if (!clientSetUp) {
        if (fromClient.size() < 12)
            return;
        const qsizetype length = 12 + padded(card16(fromClient, 6)) + padded(card16(fromClient, 8));
        if (fromClient.size() < length || !sendAll(serverFd, fromClient.first(length)))
            return;
        fromClient.remove(0, length);
        clientSetUp = true;
    }
    while (fromClient.size() >= 4) {
        qsizetype length = qsizetype(card16(fromClient, 2)) * 4;
        if (length == 0) { // BIG-REQUESTS: the length follows in 32 bits
            if (fromClient.size() < 8)
                return;
            length = qsizetype(card32(fromClient, 4)) * 4;
        }
        if (fromClient.size() < length)
            return;
        Request request {uint8_t(fromClient.at(0)), uint8_t(fromClient.at(1)), fromClient.first(length)};
        fromClient.remove(0, length);
        ++sequence;
        if (request.major == queryExtensionOpcode && request.bytes.size() >= 8
            && request.bytes.mid(8, card16(request.bytes, 4)) == "XFIXES")
            queryExtensionXfixes = sequence;
        {
            const std::lock_guard lock(mutex);
            if (xfixes != 0 && request.major == xfixes && request.minor == xfixesQueryVersion)
                xfixesVersionQuery = sequence;
            log.append(request);
        }
        received.notify_all();
        if (!sendAll(serverFd, request.bytes))
            return;
    }
}

// Hands on every whole reply, event and error, answering the XFIXES version query as asked.
void XRelay::passReplies()
{
    if (!serverSetUp) {
        if (fromServer.size() < 8)
            return;
        const qsizetype length = 8 + qsizetype(card16(fromServer, 6)) * 4;
        if (fromServer.size() < length || !sendAll(clientFd, fromServer.first(length)))
            return;
        fromServer.remove(0, length);
        serverSetUp = true;
    }
    while (fromServer.size() >= 32) {
        const uint8_t code = uint8_t(fromServer.at(0)) & 0x7f;
        const qsizetype length
            = 32 + (code == replyCode || code == genericEventCode ? qsizetype(card32(fromServer, 4)) * 4 : 0);
        if (fromServer.size() < length)
            return;
        QByteArray packet = fromServer.first(length);
        fromServer.remove(0, length);
        if (code == replyCode && card16(packet, 2) == queryExtensionXfixes && packet.at(8)) {
            const std::lock_guard lock(mutex);
            xfixes = uint8_t(packet.at(9));
        }
        if (code == replyCode && xfixesVersionQuery != 0 && card16(packet, 2) == xfixesVersionQuery) {
            if (answer == XfixesVersion::Major5) {
                setCard32(packet, 8, 5);
            } else if (answer == XfixesVersion::Error) {
                // The reply has no data beyond 32 bytes: an error of the same size takes its place.
                const uint16_t replySequence = card16(packet, 2);
                packet.fill('\0');
                packet[1] = char(badImplementation);
                std::memcpy(packet.data() + 2, &replySequence, sizeof replySequence);
                packet[8] = char(xfixesQueryVersion);
                packet[10] = char(xfixes);
            }
        }
        if (!sendAll(clientFd, packet))
            return;
    }
}
