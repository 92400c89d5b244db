// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "replysocket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The sender's credentials of the datagram that msg received, or nullptr.
const ucred *senderOf(msghdr &msg)
{
    for (cmsghdr *header = CMSG_FIRSTHDR(&msg); header; header = CMSG_NXTHDR(&msg, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS
            && header->cmsg_len == CMSG_LEN(sizeof(ucred)))
            return reinterpret_cast<const ucred *>(CMSG_DATA(header));
    }
    return nullptr;
}

// recvmsg into length bytes at data (none for a peek at the size), with the sender's credentials;
// the datagram's full length, or a negative errno.
ssize_t receiveInto(int fd, char *data, std::size_t length, int flags, uid_t *sender)
{
    iovec part {data, length};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg {};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t count;
    do
        count = ::recvmsg(fd, &msg, flags | MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    while (count < 0 && errno == EINTR);
    if (count < 0)
        return -errno;
    const ucred *credentials = senderOf(msg);
    *sender = credentials ? credentials->uid : uid_t(-1);
    return count;
}

} // namespace

ReplySocket::~ReplySocket()
{
    remove();
}

int ReplySocket::create(const std::string &runtimeDirectory)
{
    std::string folder = runtimeDirectory + "/drevana-askpass.XXXXXX";
    // mkdtemp makes it with mode 0700.
    if (!::mkdtemp(folder.data()))
        return -errno;
    directory = folder;
    const std::string name = folder + "/reply";
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (name.size() >= sizeof address.sun_path)
        return -ENAMETOOLONG;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);

    socket.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int on = 1;
    if (!socket.isValid() || ::setsockopt(socket.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
        return -errno;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return -errno;
    socketPath = name;
    return 0;
}

ReplySocket::Reply ReplySocket::receive(LockedSecret &password, std::size_t &length)
{
    uid_t sender = uid_t(-1);
    // A peek of no bytes learns the datagram's size without copying any of it.
    const ssize_t size = receiveInto(socket.get(), nullptr, 0, MSG_PEEK, &sender);
    if (size < 0)
        return Reply::None;
    LockedSecret datagram = LockedSecret::allocate(std::size_t(size) + 1);
    if (datagram.isNull()) {
        // Without memory for it, it is taken off the queue unread.
        (void)receiveInto(socket.get(), nullptr, 0, 0, &sender);
        return Reply::None;
    }
    const ssize_t count = receiveInto(socket.get(), datagram.data(), std::size_t(size), 0, &sender);
    if (count < 1 || (sender != ::getuid() && sender != 0))
        return Reply::None;
    if (datagram.data()[0] == '-')
        return Reply::Cancelled;
    if (datagram.data()[0] != '+')
        return Reply::None;
    // The password moves to the front, in place: no other buffer ever holds it.
    const std::size_t end = std::size_t(count);
    std::size_t passwordLength = 0;
    while (1 + passwordLength < end && datagram.data()[1 + passwordLength] != '\0')
        ++passwordLength;
    std::memmove(datagram.data(), datagram.data() + 1, passwordLength);
    ::explicit_bzero(datagram.data() + passwordLength, datagram.capacity() - passwordLength);
    datagram.data()[passwordLength] = '\n';
    length = passwordLength + 1;
    password = std::move(datagram);
    return Reply::Password;
}

void ReplySocket::remove()
{
    socket.reset();
    if (!socketPath.empty())
        (void)::unlink(socketPath.c_str());
    if (!directory.empty())
        (void)::rmdir(directory.c_str());
    socketPath.clear();
    directory.clear();
}
