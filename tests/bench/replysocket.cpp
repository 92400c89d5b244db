// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "replysocket.h"

#include <QFile>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Binds a datagram socket in the constructor, yields one datagram for each receive, and closes and
// unlinks it at the end. A failed step leaves fd at -1, and the destructor then leaves the path
// alone, since the file there is not its own.
ReplySocket::ReplySocket(const QString &path)
    : socketPath(path)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Equal length is refused too, so that a zero byte from memset still ends the path.
    if (encoded.size() >= qsizetype(sizeof address.sun_path))
        return;
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());

    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        (void)::close(fd);
        fd = -1;
    }
}

ReplySocket::~ReplySocket()
{
    if (fd < 0)
        return;
    (void)::close(fd);
    (void)::unlink(QFile::encodeName(socketPath).constData());
}

std::optional<QByteArray> ReplySocket::receive()
{
    // A reply carries at most 2048 password bytes and its "+".
    QByteArray datagram(4096, Qt::Uninitialized);
    const ssize_t length = ::recv(fd, datagram.data(), datagram.size(), 0);
    // A length of 0 is an empty datagram, returned as an empty array rather than as nothing.
    if (length < 0)
        return std::nullopt;
    datagram.truncate(length);
    return datagram;
}
