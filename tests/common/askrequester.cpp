// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "askrequester.h"

#include "asktest.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Plays the requester in a password request: a socket bound at a path, a process whose id goes
// into the ask file, and the replies read from the socket. The constructors bind first and set the
// process id only when that has worked. exit and closeSocket each reset their member to -1, so a
// test may call exit early and the destructor can still call both.
bool fillAddress(const QByteArray &encoded, sockaddr_un &address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Leaves room for the terminating zero byte that memset has put there.
    if (encoded.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    return true;
}

} // namespace

AskRequester::AskRequester(const QString &socketPath, const QString &bindVia)
    : path(socketPath)
{
    // With bindVia the socket is bound there and then renamed to socketPath. Only the bound path
    // has to fit into sun_path, so socketPath itself may be longer.
    if (bindSocket(bindVia.isEmpty() ? socketPath : bindVia, !bindVia.isEmpty()))
        processId = AskTest::spawnSleeper(600);
}

AskRequester::AskRequester(const QString &socketPath, pid_t borrowedPid)
    : path(socketPath)
    , ownsProcess(false)
{
    // As ownsProcess is false, exit forgets this id without ending the process.
    if (bindSocket(socketPath, false))
        processId = borrowedPid;
}

AskRequester::~AskRequester()
{
    exit();
    closeSocket();
    for (int filler : std::as_const(fillers))
        (void)::close(filler);
}

bool AskRequester::bindSocket(const QString &bindPath, bool renameAfterwards)
{
    socketFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address;
    // The order matters: each step runs only if the one before it succeeded, and the first failure
    // falls through to closeSocket.
    if (socketFd >= 0 && fillAddress(QFile::encodeName(bindPath), address)
        && ::bind(socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
        && (!renameAfterwards
            || ::rename(QFile::encodeName(bindPath).constData(), QFile::encodeName(path).constData()) == 0))
        return true;
    closeSocket();
    return false;
}

std::optional<QByteArray> AskRequester::receive()
{
    if (socketFd < 0)
        return std::nullopt;
    QByteArray buffer(65536, '\0');
    const ssize_t received = ::recv(socketFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // Only an error, such as an empty queue, gives nothing; an empty datagram is returned as an
    // empty array, so receiveAll goes on past it.
    if (received < 0)
        return std::nullopt;
    buffer.resize(received);
    return buffer;
}

QList<QByteArray> AskRequester::receiveAll()
{
    QList<QByteArray> datagrams;
    while (const std::optional<QByteArray> datagram = receive())
        datagrams.append(*datagram);
    return datagrams;
}

int AskRequester::drain()
{
    return int(receiveAll().size());
}

bool AskRequester::fillQueue()
{
    sockaddr_un address;
    if (!fillAddress(QFile::encodeName(path), address))
        return false;
    // A receiver's queue holds a fixed number of datagrams, and a sender's buffer may run out first:
    // keep adding senders until a fresh one is refused too.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const int filler = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (filler < 0)
            return false;
        // Stored before anything is sent, so that the destructor closes it on every way out of the
        // loop.
        fillers.append(filler);
        int sent = 0;
        while (::sendto(filler, "x", 1, 0, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 1)
            ++sent;
        // The inner loop ends when sendto fails. EAGAIN means that a buffer or the queue is full;
        // another error, such as a missing socket file, ends the attempt.
        if (errno != EAGAIN)
            return false;
        // If the first sender gets 11 datagrams through and the second none, the second pass
        // returns true: a sender with an empty buffer was refused, so the receiver is full.
        if (sent == 0)
            return true;
    }
    return false;
}

// Uses the id as it stands now: after exit the file would say PID=-1, so build it earlier to name
// the process that has ended.
QByteArray AskRequester::askFile(const QByteArray &moreLines) const
{
    return "[Ask]\nPID=" + QByteArray::number(processId) + "\nSocket=" + QFile::encodeName(path) + "\n"
        + moreLines;
}

void AskRequester::exit()
{
    // A borrowed process is left running, and an id of -1 from a failed bind or an earlier call is
    // not passed on.
    if (processId > 0 && ownsProcess)
        AskTest::endProcess(processId);
    processId = -1;
}

void AskRequester::closeSocket()
{
    if (socketFd >= 0)
        (void)::close(socketFd);
    socketFd = -1;
}

// Removes only the name: socketFd stays open and datagrams already queued can still be received,
// but new senders no longer find the path.
void AskRequester::removeSocketFile()
{
    (void)::unlink(QFile::encodeName(path).constData());
}
