// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "lockedsecret.h"
#include "uniquefd.h"

#include <cstddef>
#include <string>

// The datagram socket an agent answers on, bound in a directory of its own (mode 0700) below the
// runtime directory; both are removed when the object goes.
class ReplySocket
{
public:
    // What one datagram said.
    enum class Reply { None, Password, Cancelled };

    ReplySocket() = default;
    ReplySocket(const ReplySocket &) = delete;
    ReplySocket &operator=(const ReplySocket &) = delete;
    // Closes the socket and removes it and its directory.
    ~ReplySocket();

    // Makes the directory below runtimeDirectory and binds the socket there; 0, or a negative errno.
    int create(const std::string &runtimeDirectory);
    int fd() const { return socket.get(); }
    // The socket's absolute path, for the ask file.
    const std::string &path() const { return socketPath; }

    // Reads one waiting datagram without blocking. A "+" datagram puts the password (up to its first
    // null byte, as one entry of systemd's list) into password, followed by a newline, and its
    // length with that newline into length; "-" is a cancellation. A datagram from anybody but this
    // user or root, and one that is neither, count as None, as does an empty queue.
    Reply receive(LockedSecret &password, std::size_t &length);
    // Closes the socket and removes it and its directory now.
    void remove();

private:
    UniqueFd socket;
    std::string directory;
    std::string socketPath;
};
