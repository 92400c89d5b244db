// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The requester's end of a password request: a non-blocking datagram socket bound at a path, removed
// again with the object.
class ReplySocket
{
public:
    // Binds a socket at path; check isValid().
    explicit ReplySocket(const QString &path);
    ~ReplySocket();
    ReplySocket(const ReplySocket &) = delete;
    ReplySocket &operator=(const ReplySocket &) = delete;

    bool isValid() const { return fd >= 0; }
    QString path() const { return socketPath; }
    // The next datagram waiting, or nothing.
    std::optional<QByteArray> receive();

private:
    QString socketPath;
    int fd = -1;
};
