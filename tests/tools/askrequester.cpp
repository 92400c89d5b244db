// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// ask-requester: asks the user's password agent for a password the way a systemd service does, through
// an ask file and a datagram socket. The password goes only to the descriptor named by --answer-fd.

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Runs one password request from option parsing to exit status: main blocks the ending signals,
// binds the reply socket, publishes an ask file that names it, and then polls until a reply, a
// signal or the deadline decides the result. That order matters, since the signals must be held
// back before there are files to clean up, and the socket must exist before an agent can read its
// path. Helpers print their own error and return an empty or false result, so main just returns
// Failed, and the destructors of Leftovers and Fd tidy up on each return.
enum ExitStatus {
    Answered = 0,
    Cancelled = 1,
    Failed = 2, // timed out, interrupted or an error
};

// Owns one file descriptor.
class Fd
{
public:
    explicit Fd(int fd = -1)
        : fd(fd)
    { }
    // The source is left at -1, so that only one of the two objects closes the descriptor.
    Fd(Fd &&other) noexcept
        : fd(std::exchange(other.fd, -1))
    { }
    // Swapping hands the old descriptor to other, whose destructor closes it.
    Fd &operator=(Fd &&other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0)
            (void)::close(fd);
    }
    int get() const { return fd; }

private:
    int fd;
};

// What the requester leaves in the file system, removed again however it ends.
struct Leftovers
{
    // An empty path means nothing to remove. Each path is filled in only once its file or
    // directory exists, so an early return removes just what was made. Pass the struct by
    // reference: a copy's destructor would remove the files too.
    QByteArray askFile;
    QByteArray socketFile;
    QByteArray privateDir;

    ~Leftovers()
    {
        // Gone already is fine: an agent or the user may have withdrawn the request.
        if (!askFile.isEmpty())
            (void)::unlink(askFile.constData());
        if (!socketFile.isEmpty())
            (void)::unlink(socketFile.constData());
        // rmdir removes only an empty directory, so the socket file has to be unlinked first.
        if (!privateDir.isEmpty())
            (void)::rmdir(privateDir.constData());
    }
};

struct Options
{
    QString message;
    QString icon;
    QString askDir;
    bool echo = false;
    bool silent = false;
    // 0 means no deadline.
    quint64 timeoutSeconds = 0;
    // -1 means that no descriptor was given; the reply is then accepted but its password is not
    // written.
    int answerFd = -1;
};

// Only prints, to stderr; the caller must still return. Results go to stdout.
void fail(const QString &text)
{
    std::fprintf(stderr, "ask-requester: %s\n", qPrintable(text));
}

// The error is a parameter, so the caller can save errno before clean-up calls change it.
QString systemError(const char *what, int error)
{
    return QString::fromLocal8Bit(what) + u": "_s + QString::fromLocal8Bit(::strerror(error));
}

// The ask file's NotAfter and the local deadline both use this clock, so setting the wall clock
// does not move them. For example, 2 s and 5000000 ns give 2005000.
quint64 monotonicMicroseconds()
{
    struct timespec now = {};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return quint64(now.tv_sec) * 1000000 + quint64(now.tv_nsec) / 1000;
}

std::optional<Options> parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Asks the password agent for a password through the systemd password-agent protocol. "
        "Exits 0 when answered, 1 when cancelled, 2 on timeout, interruption or error. The password "
        "is written only to the descriptor given with --answer-fd."_s);
    parser.addHelpOption();
    const QCommandLineOption message(u"message"_s, u"The prompt shown to the user."_s, u"text"_s,
                                     u"Password for ask-requester:"_s);
    const QCommandLineOption timeout(u"timeout"_s, u"Seconds to wait for an answer; 0 waits for ever."_s,
                                     u"seconds"_s, u"90"_s);
    const QCommandLineOption echo(u"echo"_s, u"Ask the agent to show the typed text."_s);
    const QCommandLineOption silent(u"silent"_s, u"Ask the agent to show nothing of the typed text."_s);
    const QCommandLineOption icon(u"icon"_s, u"Icon name for the agent's dialog."_s, u"name"_s);
    const QCommandLineOption askDir(u"ask-dir"_s,
                                    u"The agent's ask directory; $XDG_RUNTIME_DIR/systemd/ask-password "
                                    "by default."_s,
                                    u"dir"_s);
    const QCommandLineOption answerFd(
        u"answer-fd"_s, u"Write the password, without newline, to this open descriptor."_s, u"n"_s);
    parser.addOptions({message, timeout, echo, silent, icon, askDir, answerFd});
    parser.process(app);

    Options options;
    options.message = parser.value(message);
    options.icon = parser.value(icon);
    options.echo = parser.isSet(echo);
    options.silent = parser.isSet(silent);
    // The ask file holds one key per line.
    for (const QString &value : {options.message, options.icon}) {
        if (value.contains(u'\n') || value.contains(u'\r')) {
            fail(u"--message and --icon must be single lines"_s);
            return std::nullopt;
        }
    }

    bool ok = false;
    options.timeoutSeconds = parser.value(timeout).toULongLong(&ok);
    if (!ok || options.timeoutSeconds > 100 * 365 * 86400ULL) {
        fail(u"--timeout needs a number of seconds"_s);
        return std::nullopt;
    }

    if (parser.isSet(answerFd)) {
        options.answerFd = parser.value(answerFd).toInt(&ok);
        if (!ok || options.answerFd < 0 || ::fcntl(options.answerFd, F_GETFD) < 0) {
            fail(u"--answer-fd needs an open descriptor"_s);
            return std::nullopt;
        }
    }

    if (parser.isSet(askDir)) {
        options.askDir = parser.value(askDir);
    } else {
        const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtimeDir.isEmpty()) {
            fail(u"XDG_RUNTIME_DIR is not set; name the ask directory with --ask-dir"_s);
            return std::nullopt;
        }
        options.askDir = runtimeDir + u"/systemd/ask-password"_s;
    }
    return options;
}

// The reply socket, bound in a new private directory; the paths go into leftovers.
std::optional<Fd> bindReplySocket(Leftovers &leftovers, QByteArray &socketPath)
{
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        base = QDir::tempPath();
    QByteArray dir = QFile::encodeName(base + u"/ask-requester.XXXXXX"_s);
    // mkdtemp replaces the XXXXXX in place and creates the directory with access for its owner
    // only, so dir holds the real path afterwards.
    if (!::mkdtemp(dir.data())) {
        fail(systemError("cannot create a private directory", errno));
        return std::nullopt;
    }
    leftovers.privateDir = dir;

    socketPath = dir + "/reply";
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The comparison includes equality to keep a byte for the terminating zero, which the zeroed
    // address supplies. With the 108 bytes of Linux, a path of 107 fits and one of 108 is refused.
    if (size_t(socketPath.size()) >= sizeof address.sun_path) {
        fail(u"the socket path %1 is too long"_s.arg(QFile::decodeName(socketPath)));
        return std::nullopt;
    }
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());

    Fd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        fail(systemError("cannot create the reply socket", errno));
        return std::nullopt;
    }
    if (::bind(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) < 0) {
        fail(systemError("cannot bind the reply socket", errno));
        return std::nullopt;
    }
    // Recorded only now because bind is what creates the socket file.
    leftovers.socketFile = socketPath;
    // The sender's credentials come with each datagram, so that replies from strangers are ignored.
    const int on = 1;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) < 0) {
        fail(systemError("cannot ask for sender credentials", errno));
        return std::nullopt;
    }
    return socket;
}

QByteArray askFileContent(const Options &options, const QByteArray &socketPath, quint64 notAfter)
{
    QByteArray content = "[Ask]\n";
    content += "PID=" + QByteArray::number(::getpid()) + '\n';
    content += "Socket=" + socketPath + '\n';
    content += "Message=" + options.message.toUtf8() + '\n';
    content += "NotAfter=" + QByteArray::number(notAfter) + '\n';
    content += QByteArray("Echo=") + (options.echo ? "1" : "0") + '\n';
    if (options.silent)
        content += "Silent=1\n";
    if (!options.icon.isEmpty())
        content += "Icon=" + options.icon.toUtf8() + '\n';
    return content;
}

// Returns true only when all bytes are written. With size 0 it succeeds without a write, so an
// empty password leaves the descriptor untouched.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure; retrying it could loop for ever.
        if (written <= 0)
            return false;
        // A pipe may take only part: after 4 of 10 bytes, the next round writes the remaining 6.
        data += written;
        size -= size_t(written);
    }
    return true;
}

// Writes the request under a temporary name and renames it into place, so that an agent never reads
// half a file.
bool publishAskFile(const Options &options, const QByteArray &content, Leftovers &leftovers)
{
    const QByteArray dir = QFile::encodeName(options.askDir);
    if (!QDir().mkpath(options.askDir)) {
        fail(u"cannot create the ask directory %1"_s.arg(options.askDir));
        return false;
    }
    // The temporary file is in the target directory because rename cannot cross file systems, and
    // its name lacks the "ask." prefix by which agents recognise requests.
    QByteArray temporary = dir + "/.ask-requester.XXXXXX";
    Fd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        fail(systemError("cannot create the ask file", errno));
        return false;
    }
    // Agents of the system form run as root; nothing secret is in the file.
    (void)::fchmod(file.get(), 0644);
    const bool written = writeAll(file.get(), content.constData(), size_t(content.size()));
    const QByteArray target
        = dir + "/ask." + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    if (!written || ::rename(temporary.constData(), target.constData()) < 0) {
        // Saved first, as unlink may overwrite errno.
        const int error = errno;
        (void)::unlink(temporary.constData());
        fail(systemError("cannot write the ask file", error));
        return false;
    }
    // From here on Leftovers withdraws the request; until the rename, the temporary file is
    // removed by hand above.
    leftovers.askFile = target;
    return true;
}

// The uid of the datagram's sender, or nullopt when it carried no credentials.
std::optional<uid_t> senderUid(struct msghdr &header)
{
    for (struct cmsghdr *control = CMSG_FIRSTHDR(&header); control; control = CMSG_NXTHDR(&header, control)) {
        // The length check makes sure that a whole ucred is there before it is copied out.
        if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SCM_CREDENTIALS
            && control->cmsg_len == CMSG_LEN(sizeof(struct ucred))) {
            struct ucred credentials;
            std::memcpy(&credentials, CMSG_DATA(control), sizeof credentials);
            return credentials.uid;
        }
    }
    return std::nullopt;
}

// Handles one datagram; returns the exit status once a valid reply arrived, nullopt to keep waiting.
std::optional<ExitStatus> receiveReply(int socket, const Options &options)
{
    static char payload[65536];
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
    struct iovec vector = {payload, sizeof payload};
    struct msghdr header = {};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;

    // MSG_DONTWAIT keeps a wake-up without a datagram from blocking here, where neither the
    // signals nor the deadline would be noticed.
    const ssize_t size = ::recvmsg(socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (size < 0)
        return std::nullopt;
    // Only root and the user's own agents may answer, as with systemd's own requesters.
    const std::optional<uid_t> uid = senderUid(header);
    if (!uid || (*uid != 0 && *uid != ::getuid())) {
        fail(u"ignoring a reply from another user"_s);
        return std::nullopt;
    }
    // MSG_TRUNC marks a datagram longer than the buffer, whose password would be cut short. The
    // size is tested before payload[0], which an empty datagram would not have set.
    if ((header.msg_flags & MSG_TRUNC) || size == 0 || (payload[0] != '+' && payload[0] != '-')) {
        fail(u"ignoring a malformed reply"_s);
        return std::nullopt;
    }
    if (payload[0] == '-') {
        std::printf("cancelled\n");
        return Cancelled;
    }

    // The leading '+' is not part of the password: "+abc" delivers 3 bytes, and "+" alone is a
    // valid empty answer.
    const size_t passwordSize = size_t(size) - 1;
    const bool delivered = options.answerFd < 0 || writeAll(options.answerFd, payload + 1, passwordSize);
    const int error = errno;
    ::explicit_bzero(payload, sizeof payload);
    if (!delivered) {
        fail(systemError("cannot write the answer", error));
        return Failed;
    }
    std::printf("answered (%zu bytes)\n", passwordSize);
    return Answered;
}

// Waits on the socket and the signal descriptor together. An ignored datagram just starts another
// round, and since notAfter is an absolute time, it does not extend the wait.
ExitStatus waitForReply(int socket, int signals, const Options &options, quint64 notAfter)
{
    for (;;) {
        // A negative timeout lets poll wait without limit.
        int timeout = -1;
        if (notAfter != 0) {
            const quint64 now = monotonicMicroseconds();
            if (now >= notAfter) {
                fail(u"timed out"_s);
                return Failed;
            }
            // Rounded up, so that 1 microsecond left waits 1 ms; rounding down would give 0 and
            // spin until the deadline. The cap of one hour keeps the value within int, and longer
            // waits simply take several rounds.
            timeout = int(qMin<quint64>((notAfter - now + 999) / 1000, 3600 * 1000));
        }
        struct pollfd watched[2] = {{socket, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(watched, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            fail(systemError("poll", errno));
            return Failed;
        }
        // Checked before the socket, so an interruption wins when a reply is ready as well.
        if (watched[1].revents & POLLIN) {
            struct signalfd_siginfo info = {};
            (void)::read(signals, &info, sizeof info);
            fail(u"interrupted by SIG%1, request withdrawn"_s.arg(
                QString::fromLatin1(::sigabbrev_np(int(info.ssi_signo)))));
            return Failed;
        }
        if (watched[0].revents & POLLIN) {
            if (const std::optional<ExitStatus> status = receiveReply(socket, options))
                return *status;
        }
    }
}

// Signals that end the wait; taken through a descriptor so that the files are always removed.
Fd blockEndingSignals()
{
    sigset_t ending;
    (void)sigemptyset(&ending);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        (void)sigaddset(&ending, signalNumber);
    (void)::sigprocmask(SIG_BLOCK, &ending, nullptr);
    // The signals must be blocked before this, or their default action would end the process
    // without running destructors. One that arrives before the wait starts stays pending and is
    // read there.
    return Fd(::signalfd(-1, &ending, SFD_CLOEXEC));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"ask-requester"_s);
    const std::optional<Options> options = parseOptions(app);
    if (!options)
        return Failed;

    const Fd signals = blockEndingSignals();
    if (signals.get() < 0) {
        fail(systemError("cannot watch signals", errno));
        return Failed;
    }

    // Declared before the socket and so destroyed after it: the descriptor is closed first, then
    // the paths are removed.
    Leftovers leftovers;
    QByteArray socketPath;
    const std::optional<Fd> socket = bindReplySocket(leftovers, socketPath);
    if (!socket)
        return Failed;

    // 0 stands for no limit, both in the ask file and in waitForReply. A timeout of 90 adds
    // 90000000 microseconds to the present time.
    const quint64 notAfter
        = options->timeoutSeconds == 0 ? 0 : monotonicMicroseconds() + options->timeoutSeconds * 1000000;
    if (!publishAskFile(*options, askFileContent(*options, socketPath, notAfter), leftovers))
        return Failed;
    (void)std::fflush(stdout);

    const ExitStatus status = waitForReply(socket->get(), signals.get(), *options, notAfter);
    (void)std::fflush(stdout);
    // Returning, rather than calling exit(), is what runs the destructor of leftovers.
    return status;
}
