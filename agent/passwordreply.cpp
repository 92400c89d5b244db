// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "passwordreply.h"

#include "drevanalogging.h"

#include <secretbytes.h>
#include <uniquefd.h>

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>

// Makes an unbound datagram socket for this one reply, checks that the path fits the address, then
// builds the payload and sends it; each failure returns at once with a negative errno.
int sendPasswordReply(const QString &socketPath, const QString &password, bool ok)
{
    // Non-blocking, so a requester whose receive queue is full makes sendto() fail with EAGAIN
    // instead of stalling the caller.
    UniqueFd replySocket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!replySocket.isValid()) {
        // Saved first, since logging may itself change errno.
        const int error = errno;
        qCWarning(DREVANA) << "Failed to create password response socket:" << std::strerror(error);
        return -error;
    }

    const QByteArray encodedPath = QFile::encodeName(socketPath);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path field must keep a terminating zero byte.
    if (encodedPath.size() >= qsizetype(sizeof address.sun_path)) {
        qCWarning(DREVANA) << "Password response socket path is too long:" << socketPath;
        return -ENAMETOOLONG;
    }
    // The memset above already supplies the terminating zero.
    std::memcpy(address.sun_path, encodedPath.constData(), encodedPath.size());

    // An empty password still gives "+", one byte, so an empty payload can only mean that building
    // it failed.
    const SecretBytes payload = ok ? SecretBytes::fromUtf16(password, "+") : SecretBytes::fromUtf16({}, "-");
    if (payload.isEmpty())
        return -ENOMEM;
    if (::sendto(replySocket.get(), payload.data(), payload.size(), 0,
                 reinterpret_cast<const sockaddr *>(&address), sizeof address)
        < 0) {
        const int error = errno;
        qCWarning(DREVANA) << "Failed to send password response:" << std::strerror(error);
        return -error;
    }
    return 0;
}
