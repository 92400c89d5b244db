// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "waylandseatprobe.h"

#include <uniquefd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QList>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Object ids, opcodes and values of the core protocol (wayland.xml) that the probe needs.
constexpr quint32 displayId = 1;
constexpr quint32 registryId = 2;
constexpr quint16 displaySync = 0;
constexpr quint16 displayGetRegistry = 1;
constexpr quint16 displayError = 0;
constexpr quint16 registryBind = 0;
constexpr quint16 registryGlobal = 0;
constexpr quint16 callbackDone = 0;
constexpr quint16 seatCapabilities = 0;
constexpr quint32 seatPointer = 1;
constexpr quint32 seatKeyboard = 2;

// One message on the wire: the object, then its size in bytes and the opcode, then the arguments,
// each a multiple of four bytes in the host's byte order.
class Message
{
public:
    Message(quint32 object, quint16 opcode)
        : object(object)
        , opcode(opcode)
    { }
    Message &add(quint32 value)
    {
        arguments.append(reinterpret_cast<const char *>(&value), sizeof value);
        return *this;
    }
    // A string goes as its length including the terminating NUL, then its bytes, then zeros up to
    // a multiple of four: "wl_seat" is sent as length 8 and eight bytes without padding, a text of
    // five letters as length 6 and eight bytes, the last two padding.
    Message &add(const QByteArray &text)
    {
        add(quint32(text.size() + 1));
        arguments.append(text).append('\0');
        while (arguments.size() % 4)
            arguments.append('\0');
        return *this;
    }
    QByteArray bytes() const
    {
        QByteArray message;
        // The 8 counts the header itself. The size takes the upper 16 bits of the second word and
        // the opcode the lower, so the registry request with its one argument has 12 << 16 | 1
        // there.
        const quint32 header[2] = {object, quint32(8 + arguments.size()) << 16 | opcode};
        message.append(reinterpret_cast<const char *>(header), sizeof header);
        return message + arguments;
    }

private:
    quint32 object;
    quint16 opcode;
    QByteArray arguments;
};

// Reads the arguments of one received message in order; every read fails once one has.
class Arguments
{
public:
    explicit Arguments(QByteArrayView bytes)
        : bytes(bytes)
    { }
    std::optional<quint32> number()
    {
        if (offset + 4 > bytes.size())
            return std::nullopt;
        quint32 value = 0;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        offset += 4;
        return value;
    }
    // The length counts the NUL, so 0 is no usable string; length 6 returns 5 bytes and skips 8.
    // The bounds check uses the padded size, so a length that points past the message gives
    // nothing instead of a read beyond its end.
    std::optional<QByteArray> text()
    {
        const std::optional<quint32> length = number();
        const qsizetype padded = length ? (qsizetype(*length) + 3) / 4 * 4 : 0;
        if (!length || *length == 0 || offset + padded > bytes.size())
            return std::nullopt;
        const QByteArray value(bytes.data() + offset, *length - 1);
        offset += padded;
        return value;
    }

private:
    QByteArrayView bytes;
    qsizetype offset = 0;
};

// A socket together with the bytes received but not yet handled. What readUntilDone() leaves in
// the buffer after its callback serves the next call, and one deadline, started at construction,
// is shared by the waits of both calls in query().
class Connection
{
public:
    Connection(UniqueFd socket, int timeoutMs)
        : socket(std::move(socket))
        , deadline(timeoutMs)
    { }

    bool send(const Message &message)
    {
        const QByteArray bytes = message.bytes();
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            // With MSG_NOSIGNAL a connection closed by the compositor gives an error here;
            // otherwise SIGPIPE would by default end the whole process. The socket may take only
            // part of the bytes, hence the loop.
            const ssize_t written
                = ::send(socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            sent += written;
        }
        return true;
    }

    // Hands each message received to handle(object, opcode, arguments) until the callback done
    // arrives; false on an error, a protocol error or the deadline.
    template<typename Handler> bool readUntilDone(quint32 callback, Handler handle)
    {
        for (;;) {
            while (buffer.size() >= 8) {
                quint32 header[2];
                std::memcpy(header, buffer.constData(), sizeof header);
                const qsizetype size = header[1] >> 16;
                // The size includes the header, so less than 8 is malformed; with 0, nothing would
                // be removed from the buffer and the loop would read the same header forever.
                if (size < 8)
                    return false;
                // The rest of this message has not arrived; its start stays in the buffer until
                // receive() has appended more.
                if (buffer.size() < size)
                    break;
                const quint32 object = header[0];
                const quint16 opcode = header[1] & 0xffff;
                // A copy, because the next line removes these bytes from the buffer. Arguments
                // only views it, so a handler must not keep its Arguments beyond the call.
                const QByteArray arguments = buffer.mid(8, size - 8);
                buffer.remove(0, size);
                if (object == displayId && opcode == displayError)
                    return false;
                if (object == callback && opcode == callbackDone)
                    return true;
                handle(object, opcode, Arguments(arguments));
            }
            if (!receive())
                return false;
        }
    }

private:
    bool receive()
    {
        pollfd readable = {socket.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(deadline.remainingTime()));
        // An interrupted wait is no failure while time remains: the caller finds no new message
        // and comes back to poll for what is left of the deadline.
        if (ready < 0 && errno == EINTR)
            return !deadline.hasExpired();
        if (ready <= 0)
            return false;
        char chunk[4096];
        const ssize_t received = ::recv(socket.get(), chunk, sizeof chunk, 0);
        if (received < 0 && errno == EINTR)
            return true;
        // 0 bytes means that the compositor has closed the connection, so the awaited callback can
        // no longer come.
        if (received <= 0)
            return false;
        buffer.append(chunk, received);
        return true;
    }

    UniqueFd socket;
    QDeadlineTimer deadline;
    QByteArray buffer;
};

UniqueFd connectTo(const QString &path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // The path must be shorter than sun_path, so that the zeroed struct leaves a NUL after it. An
    // empty path, which socketPath() returns when it finds no runtime directory, ends here too.
    if (encoded.isEmpty() || encoded.size() >= qsizetype(sizeof address.sun_path))
        return UniqueFd();
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.isValid()
        || ::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return UniqueFd();
    return socket;
}

} // namespace

QString WaylandSeatProbe::socketPath()
{
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    if (display.startsWith(u'/'))
        return display;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QString() : runtime + u'/' + display;
}

// Makes two round trips. The first asks for the registry and collects the global names of the
// seats, the second binds each seat and collects its capabilities. Each ends with a sync request:
// the compositor handles requests in order, so once the callback is done, the events caused by the
// requests before it have been read.
std::optional<WaylandSeatProbe::Input> WaylandSeatProbe::query(const QString &socketPath, int timeoutMs)
{
    UniqueFd socket = connectTo(socketPath);
    if (!socket.isValid())
        return std::nullopt;
    Connection connection(std::move(socket), timeoutMs);

    quint32 nextId = registryId + 1;
    const quint32 listed = nextId++;
    if (!connection.send(Message(displayId, displayGetRegistry).add(registryId))
        || !connection.send(Message(displayId, displaySync).add(listed)))
        return std::nullopt;
    QList<quint32> seats; // their global names
    const bool listingDone
        = connection.readUntilDone(listed, [&](quint32 object, quint16 opcode, Arguments arguments) {
              if (object != registryId || opcode != registryGlobal)
                  return;
              const std::optional<quint32> name = arguments.number();
              const std::optional<QByteArray> interface = arguments.text();
              const std::optional<quint32> version = arguments.number();
              if (name && interface && version && *interface == "wl_seat")
                  seats.append(*name);
          });
    if (!listingDone)
        return std::nullopt;

    Input input;
    input.seats = int(seats.size());
    // No seat is a valid answer, unlike the empty optional for a failed query; the caller tells
    // the two apart.
    if (seats.isEmpty())
        return input;
    // New ids must follow each other without gaps, and the seats' ids form the range from
    // firstSeat up to, but without, bound. The registry is 2 and the first callback 3, so two
    // seats get 4 and 5, and bound is 6.
    const quint32 firstSeat = nextId;
    for (const quint32 name : std::as_const(seats)) {
        // Version 1 of wl_seat already sends its capabilities when bound.
        if (!connection.send(Message(registryId, registryBind).add(name).add("wl_seat").add(1).add(nextId++)))
            return std::nullopt;
    }
    const quint32 bound = nextId++;
    if (!connection.send(Message(displayId, displaySync).add(bound)))
        return std::nullopt;
    const bool capabilitiesDone
        = connection.readUntilDone(bound, [&](quint32 object, quint16 opcode, Arguments arguments) {
              // Seats send other events as well, such as their name, and the registry may announce
              // more globals meanwhile; both are passed over.
              if (object < firstSeat || object >= bound || opcode != seatCapabilities)
                  return;
              const quint32 capabilities = arguments.number().value_or(0);
              // Bits add up over the seats: one seat with 3 sets both flags, and a further seat
              // with 0 clears neither.
              input.keyboard = input.keyboard || (capabilities & seatKeyboard);
              input.pointer = input.pointer || (capabilities & seatPointer);
          });
    if (!capabilitiesDone)
        return std::nullopt;
    return input;
}
