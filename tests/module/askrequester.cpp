/*
 * Plays a password-asking service for tests and inspects the test process's own descriptors. The
 * constructor binds a non-blocking datagram socket first and only then spawns a sleeping process,
 * so a failed bind leaves no process behind. askFile() puts that process's PID and the socket path
 * into text which writeAskFile() can place in a folder; replies then arrive through receive() or
 * drain(). exit() and closeSocket() can end either half early, and the destructor calls both.
 */
#include "askrequester.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Refuses a path that would leave no room for the terminating null: with a 108-byte sun_path, 107
// bytes pass and 108 do not.
bool fillAddress(const QByteArray &encoded, sockaddr_un &address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (encoded.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    return true;
}

} // namespace

AskRequester::AskRequester(const QString &socketPath, const QString &bindVia)
    : path(socketPath)
{
    socketFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // bind() is limited by the size of sun_path but rename() is not; the bound socket stays
    // reachable under its new name.
    const QString bindPath = bindVia.isEmpty() ? socketPath : bindVia;
    sockaddr_un address;
    if (socketFd < 0 || !fillAddress(QFile::encodeName(bindPath), address)
        || ::bind(socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || (!bindVia.isEmpty()
            && ::rename(QFile::encodeName(bindVia).constData(), QFile::encodeName(socketPath).constData())
                != 0)) {
        if (socketFd >= 0)
            (void)::close(socketFd);
        socketFd = -1;
        return;
    }

    char program[] = "sleep";
    char duration[] = "600";
    char *argv[] = {program, duration, nullptr};
    // The child drops every inherited descriptor before it runs: close-on-exec alone would leave it a
    // copy of the test's sockets for a moment after this call returns, keeping a closed one alive.
    posix_spawn_file_actions_t actions;
    (void)::posix_spawn_file_actions_init(&actions);
    (void)::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (::posix_spawnp(&processId, program, &actions, nullptr, argv, environ) != 0)
        processId = -1;
    (void)::posix_spawn_file_actions_destroy(&actions);
}

AskRequester::~AskRequester()
{
    exit();
    closeSocket();
    for (int filler : std::as_const(fillers))
        (void)::close(filler);
}

std::optional<QByteArray> AskRequester::receive()
{
    if (socketFd < 0)
        return std::nullopt;
    QByteArray buffer(65536, '\0');
    const ssize_t received = ::recv(socketFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (received < 0)
        return std::nullopt;
    // A zero-length datagram gives an empty array, not nullopt, so drain() counts it and goes on.
    buffer.resize(received);
    return buffer;
}

int AskRequester::drain()
{
    int count = 0;
    while (receive())
        ++count;
    return count;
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
        fillers.append(filler);
        int sent = 0;
        while (::sendto(filler, "x", 1, 0, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 1)
            ++sent;
        // EAGAIN means a full queue or an exhausted send buffer; another error, such as no
        // receiver at the path, ends the attempt.
        if (errno != EAGAIN)
            return false;
        // A fresh socket has its whole send buffer free, so its refusal points to the receiver. If
        // the queue holds 11, the first filler sends 11 and the second sends 0, which ends the
        // loop.
        if (sent == 0)
            return true;
    }
    return false;
}

// After exit() the PID line reads -1, so text naming the ended process must be built before that
// call.
QByteArray AskRequester::askFile(const QByteArray &moreLines) const
{
    return "[Ask]\nPID=" + QByteArray::number(processId) + "\nSocket=" + QFile::encodeName(path) + "\n"
        + moreLines;
}

void AskRequester::exit()
{
    // kill() with -1 would signal every process the test may signal, and with 0 its own process
    // group.
    if (processId <= 0)
        return;
    (void)::kill(processId, SIGKILL);
    (void)::waitpid(processId, nullptr, 0);
    // Once reaped, the PID can be reused, so a second call must not signal it.
    processId = -1;
}

void AskRequester::closeSocket()
{
    if (socketFd >= 0)
        (void)::close(socketFd);
    socketFd = -1;
}

void AskRequester::removeSocketFile()
{
    (void)::unlink(QFile::encodeName(path).constData());
}

namespace AskTest {

QString writeAskFile(const QString &dir, const QString &name, const QByteArray &content)
{
    const QString target = QDir(dir).absoluteFilePath(name);
    const QString temporary = QDir(dir).absoluteFilePath(QStringLiteral(".tmp-") + name);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return QString();
    file.close();
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
        return QString();
    return target;
}

QMap<int, QString> openDescriptors()
{
    QMap<int, QString> descriptors;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // System is needed to list links whose targets are not files on disk, such as sockets and
    // pipes.
    const QStringList entries = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        char target[4096];
        const ssize_t length
            = ::readlink(QFile::encodeName(fds.absoluteFilePath(entry)).constData(), target, sizeof target);
        // The listing's own descriptor is gone by now.
        if (length > 0)
            descriptors.insert(entry.toInt(), QString::fromLocal8Bit(target, length));
    }
    return descriptors;
}

QStringList newDescriptors(const QMap<int, QString> &before)
{
    QStringList added;
    const QMap<int, QString> now = openDescriptors();
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // A number missing from before yields an empty string, which differs from any stored
        // target. Comparing targets also catches reuse: 5 going from socket:[100] to socket:[200]
        // is reported.
        if (before.value(it.key()) != it.value())
            added.append(QString::number(it.key()) + QStringLiteral(" -> ") + it.value());
    }
    return added;
}

int openPidfds()
{
    const QMap<int, QString> now = openDescriptors();
    return int(std::count(now.cbegin(), now.cend(), QStringLiteral("anon_inode:[pidfd]")));
}

} // namespace AskTest
