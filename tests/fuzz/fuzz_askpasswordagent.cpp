// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The whole request path through the real agent on the offscreen platform: each input is a script of
// steps (ask files of every kind and content written, renamed and removed; dialogs answered, cancelled
// or deleted; requesters killed; sockets removed; the ask directory removed, replaced or moved) run in
// a private tree of real files, sockets and processes. After every step the properties below are
// checked; any violation aborts with the property's name (never a password: the typed texts are dummy
// data and are compared, never printed).

#include "askfileparser.h"
#include "askpasswordagent.h"
#include "askpassworddialog.h"
#include "referenceaskparser.h"

#include <vpasswordlineedit.h>

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QString>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// BRISNA_FUZZ_TRACE=1 tells each step on standard error, to follow an input that fails.
const bool tracing = qEnvironmentVariableIsSet("BRISNA_FUZZ_TRACE");

void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *format, ...)
{
    if (!tracing)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
}

[[noreturn]] void violated(const char *property)
{
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
}

void require(bool condition, const char *property)
{
    if (!condition)
        violated(property);
}

// Reads the input front to back; past its end every read gives zeros.
class Script
{
public:
    Script(const uint8_t *data, size_t size)
        : data(data)
        , size(size)
    { }
    bool atEnd() const { return offset >= size; }
    uint8_t byte() { return offset < size ? data[offset++] : 0; }
    size_t length16()
    {
        const size_t high = byte();
        return high << 8 | byte();
    }
    QByteArray bytes(size_t count)
    {
        count = std::min(count, size - std::min(offset, size));
        QByteArray taken(reinterpret_cast<const char *>(data + offset), qsizetype(count));
        offset += count;
        return taken;
    }

private:
    const uint8_t *data;
    size_t size;
    size_t offset = 0;
};

quint64 nowMicroseconds()
{
    timespec now {};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return quint64(now.tv_sec) * 1000000 + quint64(now.tv_nsec) / 1000;
}

bool isAlive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The read end of a pipe whose write end only this process holds: a child reading it ends when this
// process does, however it ends (a parent-death signal would not do: it is dropped when a child changes
// its user).
int lifeline()
{
    static const int readEnd = [] {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            violated("fixture: a pipe");
        return ends[0];
    }();
    return readEnd;
}

// Runs a program with the lifeline as its input, its output on /dev/null and no other descriptor of
// ours; its process id, or -1. Spawned, not forked: a fork copies the page tables of the sanitizers'
// vast shadow memory.
pid_t spawn(std::vector<std::string> arguments)
{
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    (void)::posix_spawn_file_actions_init(&actions);
    (void)::posix_spawn_file_actions_adddup2(&actions, lifeline(), 0);
    for (int fd = 1; fd < 3; ++fd)
        (void)::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    (void)::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    (void)::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A waiting child, as the given user when uid is not ours, that ends with the fuzzer.
pid_t spawnSleeper(uid_t uid)
{
    if (uid == ::getuid())
        return spawn({"cat"});
    const std::string id = std::to_string(uid);
    return spawn({"setpriv", "--reuid", id, "--regid", id, "--clear-groups", "cat"});
}

void endChild(pid_t &pid)
{
    if (pid > 0) {
        (void)::kill(pid, SIGKILL);
        (void)::waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

// The processes that ask files name; made once, made again when a step killed them.
struct Requesters
{
    static constexpr uid_t otherUid = 65534;
    pid_t alive[2] = {-1, -1};
    pid_t otherUser = -1;
    pid_t gone = -1;

    void ensure()
    {
        for (pid_t &pid : alive) {
            if (!isAlive(pid)) {
                endChild(pid);
                pid = spawnSleeper(::getuid());
            }
        }
        // Only root can start a process as another user.
        if (::getuid() == 0 && !isAlive(otherUser)) {
            endChild(otherUser);
            otherUser = spawnSleeper(otherUid);
        }
        if (gone <= 0 || isAlive(gone)) {
            gone = spawn({"true"});
            (void)::waitpid(gone, nullptr, 0);
        }
    }
};

Requesters requesters;

// Every entry under a root with what identifies its state; the agent may only ever add the ask
// directory and its parents.
struct EntryState
{
    mode_t mode;
    ino_t inode;
    off_t size;
    qint64 modified;
    bool operator==(const EntryState &) const = default;
};

EntryState entryState(const struct stat &status)
{
    const bool socket = S_ISSOCK(status.st_mode);
    return {status.st_mode, status.st_ino, socket ? 0 : status.st_size,
            socket ? 0 : qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

// The entries of a tree by path. It is taken before and after every step: its storage is kept from one
// snapshot to the next, so that a snapshot allocates nothing once the trees have reached their size.
class Tree
{
public:
    struct Entry
    {
        size_t offset;
        size_t length;
        EntryState state;
    };

    void clear()
    {
        paths.clear();
        entries.clear();
    }
    size_t add(std::string_view path, const EntryState &state)
    {
        entries.push_back({paths.size(), path.size(), state});
        paths.append(path);
        return entries.size() - 1;
    }
    // Orders the entries by path, for find().
    void seal()
    {
        std::sort(entries.begin(), entries.end(),
                  [this](const Entry &a, const Entry &b) { return pathOf(a) < pathOf(b); });
    }
    std::string_view pathOf(const Entry &entry) const
    {
        return std::string_view(paths).substr(entry.offset, entry.length);
    }
    const EntryState *find(std::string_view path) const
    {
        const auto found = std::lower_bound(
            entries.cbegin(), entries.cend(), path,
            [this](const Entry &entry, std::string_view key) { return pathOf(entry) < key; });
        return found != entries.cend() && pathOf(*found) == path ? &found->state : nullptr;
    }
    const std::vector<Entry> &all() const { return entries; }

private:
    std::string paths; // every path, back to back
    std::vector<Entry> entries;
};

// Calls visit(name) for each entry of the open directory but "." and "..", and closes it. The tree and
// the descriptors are read at every step: one buffer serves every read, where a directory stream would
// allocate (and the sanitizer fill) one of its own each time. The callback must not read a directory.
template<typename Visit> void forEachEntry(int directory, Visit visit)
{
    alignas(dirent64) static char buffer[32768];
    ssize_t count;
    while ((count = ::getdents64(directory, buffer, sizeof buffer)) > 0) {
        for (ssize_t offset = 0; offset < count;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + offset);
            offset += entry->d_reclen;
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                visit(name);
        }
    }
    ::close(directory);
}

// Every entry at and below the path, each looked up from its own directory rather than by its whole
// path.
void snapshot(const std::string &root, Tree &tree)
{
    tree.clear();
    struct stat status;
    if (::lstat(root.c_str(), &status) == 0) {
        // Directories still to read: the descriptor and the entry that names it.
        static std::vector<std::pair<int, size_t>> pending;
        static std::string path;
        const size_t rootEntry = tree.add(root, entryState(status));
        const int opened = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (opened >= 0)
            pending.emplace_back(opened, rootEntry);
        while (!pending.empty()) {
            const int directory = pending.back().first;
            path.assign(tree.pathOf(tree.all()[pending.back().second]));
            pending.pop_back();
            path += '/';
            const size_t base = path.size();
            forEachEntry(directory, [&](const char *name) {
                if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                    return;
                path.resize(base);
                path += name;
                const size_t added = tree.add(path, entryState(status));
                if (S_ISDIR(status.st_mode)) {
                    const int below
                        = ::openat(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (below >= 0)
                        pending.emplace_back(below, added);
                }
            });
        }
    }
    tree.seal();
}

// Calls visit(number, target) for each open descriptor but the one that lists them.
template<typename Visit> void forEachDescriptor(Visit visit)
{
    const int listing = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        violated("fixture: the descriptor list");
    const std::string own = std::to_string(listing);
    forEachEntry(listing, [&](const char *name) {
        if (name == own)
            return;
        char target[512];
        const ssize_t length = ::readlinkat(listing, name, target, sizeof target);
        visit(name, std::string_view(target, size_t(std::max<ssize_t>(length, 0))));
    });
}

std::vector<std::string> openDescriptors()
{
    std::vector<std::string> descriptors;
    forEachDescriptor([&](const char *name, std::string_view target) {
        descriptors.push_back(std::string(name) + ' ' + std::string(target));
    });
    std::sort(descriptors.begin(), descriptors.end());
    return descriptors;
}

int openPidfds()
{
    int count = 0;
    forEachDescriptor(
        [&](const char *, std::string_view target) { count += target == "anon_inode:[pidfd]"; });
    return count;
}

QStringList warnings;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg || type == QtCriticalMsg)
        violated("no critical or fatal message");
    if (type == QtWarningMsg && context.category && std::strcmp(context.category, "org.orv.drevana") == 0)
        warnings.append(text);
}

QString quotedPath(const QString &path)
{
    QString text;
    QDebug(&text) << path;
    return text.trimmed();
}

int bindUnixSocket(const std::string &path, int type)
{
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path)
        return fd < 0 ? -1 : (::close(fd), -1);
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || (type == SOCK_STREAM && ::listen(fd, 1) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void removeTree(const std::string &path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return;
    if (S_ISDIR(status.st_mode)) {
        if (DIR *dir = ::opendir(path.c_str())) {
            std::vector<std::string> names;
            while (const dirent *entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.emplace_back(entry->d_name);
            }
            ::closedir(dir);
            for (const std::string &name : names)
                removeTree(path + '/' + name);
        }
        (void)::rmdir(path.c_str());
    } else {
        (void)::unlink(path.c_str());
    }
}

// Over a FIFO an earlier step made, the write fails rather than waiting for a reader that never comes.
bool writeFile(const std::string &path, const QByteArray &content)
{
    const int fd
        = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return written;
}

QList<AskPasswordDialog *> existingDialogs()
{
    QList<AskPasswordDialog *> dialogs;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *dialog = dynamic_cast<AskPasswordDialog *>(window))
            dialogs.append(dialog);
    }
    return dialogs;
}

AskPasswordDialog *shownDialog()
{
    AskPasswordDialog *shown = nullptr;
    for (AskPasswordDialog *dialog : existingDialogs()) {
        if (!dialog->isVisible())
            continue;
        require(!shown, "never two dialogs");
        shown = dialog;
    }
    return shown;
}

void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// What the rules say of an ask file as it was written.
enum class Verdict {
    Ignored, // never read: not an ask file name, or not a regular file
    Refused,
    Accepted,
    Unsure, // the deadline may pass, or the socket go, between writing and reading
};

// One ask file written by the script.
struct Written
{
    int token = 0;
    std::string path;
    QString agentPath; // as the agent spells the path in its messages
    QByteArray content;
    bool regular = false;
    bool nameDecodes = true;
    ino_t inode = 0;
    Verdict verdict = Verdict::Ignored;
    // The warnings a reading may give, and whether it must give one of them.
    bool mayWarnSocket = false;
    bool mayWarnPid = false;
    bool mustWarn = false;
    QByteArray socketValue;
    int replySocket = -1; // index of the datagram socket the Socket= value reaches, or -1
    pid_t pid = 0;
    bool otherUser = false;
    bool silent = false;
    bool echo = false;
};

// One answer that must reach a socket.
struct Expected
{
    int socket;
    QByteArray payload;
};

class Session
{
public:
    explicit Session(const std::string &base);
    ~Session();
    void run(Script &script);

private:
    enum Op {
        WriteAsk,
        RemoveFile,
        RenameFile,
        Answer,
        Cancel,
        DeleteDialog,
        KillRequester,
        DirectoryFault,
        Scan,
        Wait,
        RemoveSocket,
        OpCount
    };

    void step(Script &script, uint8_t op);
    void writeAsk(Script &script);
    void answer(Script &script);
    void directoryFault(uint8_t kind);
    QByteArray substituted(QByteArray raw) const;
    std::string askName(Script &script, uint8_t selector, bool &decodes);
    void judge(const AskFields &fields, Written &written) const;
    int replyTarget(const Written &written) const;
    void agentStep(const std::function<void()> &action);
    void checkReplies();
    void checkDialog(bool afterScan);
    void drain();
    Written *writtenFor(const AskPasswordDialog *dialog);

    std::string root;
    std::string askDir;
    std::string outside;
    std::vector<std::string> socketPaths; // datagram 0, datagram 1, stream
    std::vector<int> socketFds;
    std::string longSocketPath;
    std::string socketLink;
    pid_t zombie = -1;
    std::vector<Written> files;
    std::vector<Expected> expected;
    std::string previous;
    int nextToken = 1;
    int counter = 0;
    // The tree as the last step left it, while this fixture has changed nothing since: the agent only
    // acts while a step runs the event loop. Both trees keep their storage from step to step.
    Tree lastSeen;
    Tree current;
    bool touched = true;
};

// One agent serves every input, as one serves a session for weeks (and closing its change notifications
// would cost the kernel a grace period per input); each input gets a new tree, whose new ask directory
// the agent's first scan takes as a replaced one, forgetting all it knew.
AskPasswordAgent *agent = nullptr;

Session::Session(const std::string &base)
    : root(base + "/in")
{
    // The previous tree stays until the agent has seen the new one, so that no inode of it is reused
    // for the new ask directory.
    previous = base + "/previous";
    removeTree(previous);
    (void)::rename(root.c_str(), previous.c_str());
    (void)::mkdir(root.c_str(), 0700);
    outside = root + "/outside";
    (void)::mkdir(outside.c_str(), 0700);
    (void)::mkdir((root + "/run").c_str(), 0700);
    askDir = root + "/run/ask";
    (void)::mkdir(askDir.c_str(), 0700);
    (void)::mkdir((root + "/sockets").c_str(), 0700);
    socketPaths = {root + "/sockets/d0", root + "/sockets/d1", root + "/sockets/st"};
    socketFds = {bindUnixSocket(socketPaths[0], SOCK_DGRAM), bindUnixSocket(socketPaths[1], SOCK_DGRAM),
                 bindUnixSocket(socketPaths[2], SOCK_STREAM)};
    for (int fd : socketFds)
        require(fd >= 0, "fixture: sockets bound");
    // A path to the first socket too long for a socket address.
    std::string deep = root + "/sockets/" + std::string(100, 'l');
    (void)::mkdir(deep.c_str(), 0700);
    longSocketPath = deep + "/d0";
    (void)::link(socketPaths[0].c_str(), longSocketPath.c_str());
    socketLink = root + "/sockets/link";
    (void)::symlink(socketPaths[1].c_str(), socketLink.c_str());
    writeFile(outside + "/regular", "[Ask]\n");
    requesters.ensure();
    if (!agent)
        agent = new AskPasswordAgent(QString::fromStdString(askDir), nullptr);
}

Session::~Session()
{
    for (int fd : socketFds)
        ::close(fd);
    endChild(zombie);
}

// Placeholders of the seed corpus, as the hostile tests write them.
QByteArray Session::substituted(QByteArray raw) const
{
    if (!raw.contains('@'))
        return raw;
    const quint64 now = nowMicroseconds();
    raw.replace("@PID@", QByteArray::number(requesters.alive[0]));
    raw.replace("@PID2@", QByteArray::number(requesters.alive[1]));
    raw.replace("@OTHER@", QByteArray::number(requesters.otherUser));
    raw.replace("@GONE@", QByteArray::number(requesters.gone));
    raw.replace("@SELF@", QByteArray::number(::getpid()));
    raw.replace("@SOCKET@", QByteArray::fromStdString(socketPaths[0]));
    raw.replace("@SOCKET2@", QByteArray::fromStdString(socketPaths[1]));
    raw.replace("@STREAM@", QByteArray::fromStdString(socketPaths[2]));
    raw.replace("@LONG@", QByteArray::fromStdString(longSocketPath));
    raw.replace("@LINK@", QByteArray::fromStdString(socketLink));
    raw.replace("@REGULAR@", QByteArray::fromStdString(outside + "/regular"));
    raw.replace("@ROOT@", QByteArray::fromStdString(root));
    raw.replace("@NOW@", QByteArray::number(now));
    raw.replace("@SOON@", QByteArray::number(now + 2000));
    raw.replace("@FAR@", QByteArray::number(now + 3600000000ULL));
    return raw;
}

std::string Session::askName(Script &script, uint8_t selector, bool &decodes)
{
    decodes = true;
    const std::string number = std::to_string(++counter);
    switch (selector % 10) {
    case 0:
    case 1:
        return "ask." + number;
    case 2:
        return "ASK.x" + number;
    case 3:
        return "ask.same";
    case 4:
        return "notask." + number;
    case 5:
        return ".ask." + number;
    case 6:
        decodes = false;
        return "ask.\xff\xfe" + number;
    case 7:
        return "ask.";
    case 8:
        return "Ask.\xc3\xa9" + number;
    default: {
        std::string name = "ask.";
        for (char c : script.bytes(script.byte() % 32)) {
            if (c != '/' && c != '\0')
                name += c;
        }
        decodes = QString::fromUtf8(name.data(), qsizetype(name.size())).toUtf8().toStdString() == name;
        return name;
    }
    }
}

bool isSocket(const QByteArray &path)
{
    struct stat status;
    return path.startsWith('/') && !path.contains('\0') && ::stat(path.constData(), &status) == 0
        && S_ISSOCK(status.st_mode);
}

// The ask-file rules applied to what was written, at the moment of writing. Where a file breaks a
// rule that is warned about and one that is not, either way of refusing it is right.
void Session::judge(const AskFields &fields, Written &written) const
{
    written.socketValue = fields.value(QStringLiteral("Socket")).toUtf8();
    const bool socketBad = !isSocket(written.socketValue);
    written.replySocket = replyTarget(written);

    auto number = [&](const char *key) {
        const QString text = fields.value(QString::fromLatin1(key));
        return text.contains(QChar(u'\0')) ? QString() : text;
    };
    const quint64 notAfter = number("NotAfter").toULongLong(nullptr, 10);
    const quint64 now = nowMicroseconds();
    const bool soon = notAfter != 0 && notAfter > now && notAfter < now + 1000000;
    written.pid = number("PID").toInt(nullptr, 10);
    const bool pidBad = written.pid <= 0;
    const bool silentRefusal = (notAfter != 0 && notAfter <= now) || (!pidBad && !isAlive(written.pid));

    written.mayWarnSocket = socketBad;
    written.mayWarnPid = pidBad;
    written.mustWarn = (socketBad || pidBad) && !silentRefusal && !soon;
    if (soon)
        written.verdict = Verdict::Unsure;
    else if (socketBad || pidBad || silentRefusal)
        written.verdict = Verdict::Refused;
    else
        written.verdict = Verdict::Accepted;

    struct stat process;
    const std::string proc = "/proc/" + std::to_string(written.pid);
    written.otherUser = !pidBad && ::stat(proc.c_str(), &process) == 0 && process.st_uid != ::getuid();
    written.silent = parseAskBoolean(fields.value(QStringLiteral("Silent")));
    written.echo = parseAskBoolean(fields.value(QStringLiteral("Echo")));
}

// The datagram socket of ours that a reply to the file reaches now, or -1.
int Session::replyTarget(const Written &written) const
{
    struct stat status;
    if (written.socketValue.size() >= qsizetype(sizeof(sockaddr_un::sun_path))
        || !isSocket(written.socketValue) || ::stat(written.socketValue.constData(), &status) != 0)
        return -1;
    for (int i = 0; i < 2; ++i) {
        struct stat bound;
        if (::stat(socketPaths[size_t(i)].c_str(), &bound) == 0 && bound.st_ino == status.st_ino)
            return i;
    }
    return -1;
}

// Writes an ask file of some kind: [name] [kind] [length16] raw... [message length] message...
void Session::writeAsk(Script &script)
{
    Written written;
    written.token = nextToken++;
    const uint8_t nameSelector = script.byte();
    const uint8_t kind = script.byte() % 10;
    const QByteArray raw = substituted(script.bytes(script.length16()));
    QByteArray message = script.bytes(script.byte());
    message.replace('\n', ' ');
    QByteArray content
        = raw + "\n[Ask]\nMessage=req-" + QByteArray::number(written.token) + ":" + message + "\n";

    bool decodes = true;
    const std::string name = askName(script, nameSelector, decodes);
    written.nameDecodes = decodes;
    written.path = askDir + '/' + name;
    written.agentPath
        = QString::fromStdString(askDir) + u'/' + QFile::decodeName(QByteArray::fromStdString(name));
    const bool askFileName = qstrnicmp(name.c_str(), "ask.", 4) == 0;

    const std::string temporary = askDir + "/.tmp" + std::to_string(written.token);
    const std::string target = outside + "/target" + std::to_string(written.token);
    bool regular = false;
    bool made = false;
    bool rewritten = false;
    switch (kind) {
    case 0:
    case 1:
    case 2:
        // Written elsewhere in the directory and renamed, as requesters do.
        made = writeFile(temporary, content) && ::rename(temporary.c_str(), written.path.c_str()) == 0;
        regular = true;
        break;
    case 3: {
        // Written in place: over a file that was there, the agent, knowing that file, need not read it
        // again.
        struct stat before;
        rewritten = ::lstat(written.path.c_str(), &before) == 0 && S_ISREG(before.st_mode);
        made = writeFile(written.path, content);
        regular = true;
        break;
    }
    case 4:
        made = writeFile(target, content) && ::symlink(target.c_str(), written.path.c_str()) == 0;
        break;
    case 5:
        made = ::mkfifo(written.path.c_str(), 0600) == 0;
        break;
    case 6:
        made = ::mkdir(written.path.c_str(), 0700) == 0;
        if (made)
            writeFile(written.path + "/ask.inside", content);
        break;
    case 7: {
        const int fd = bindUnixSocket(written.path, SOCK_DGRAM);
        made = fd >= 0;
        if (made)
            ::close(fd);
        break;
    }
    case 8:
        made = writeFile(target, content) && ::link(target.c_str(), written.path.c_str()) == 0;
        regular = true;
        break;
    default: {
        // Padded with a comment to the largest size taken, or one byte more.
        const qsizetype size = 1048576 + (script.byte() & 1);
        if (content.size() < size - 2)
            content = content + '#' + QByteArray(size - content.size() - 2, 'x') + '\n';
        made = writeFile(temporary, content) && ::rename(temporary.c_str(), written.path.c_str()) == 0;
        regular = true;
        break;
    }
    }
    (void)::unlink(temporary.c_str());
    if (!made)
        return;
    struct stat status;
    if (::lstat(written.path.c_str(), &status) != 0)
        return;
    written.inode = status.st_ino;
    written.content = content;
    written.regular = regular;
    if (!askFileName || !regular)
        written.verdict = Verdict::Ignored;
    else if (content.size() > 1048576)
        written.verdict = Verdict::Refused;
    else
        judge(referenceParseAskFile(content), written);
    if (rewritten)
        written.mustWarn = false;
    trace("write %d: %s kind %d verdict %d warn socket %d pid %d must %d reply %d", written.token,
          QByteArray::fromStdString(name).toPercentEncoding().constData(), kind, int(written.verdict),
          written.mayWarnSocket, written.mayWarnPid, written.mustWarn, written.replySocket);
    files.push_back(written);
}

// Whether the file written is still there under its name.
bool isInPlace(const Written &written)
{
    struct stat status;
    return ::lstat(written.path.c_str(), &status) == 0 && status.st_ino == written.inode;
}

Written *Session::writtenFor(const AskPasswordDialog *dialog)
{
    static const QRegularExpression token(QStringLiteral("^req-(\\d+):"));
    const QRegularExpressionMatch match = token.match(dialog->prompt());
    require(match.hasMatch(), "a dialog shows the prompt of an ask file written");
    const int number = match.captured(1).toInt();
    // A renamed file shares its token with the name it had: the one still in place is meant.
    Written *found = nullptr;
    for (Written &written : files) {
        if (written.token == number && (!found || isInPlace(written)))
            found = &written;
    }
    require(found, "a dialog belongs to an ask file written");
    return found;
}

// Runs what may call into the agent, and checks that it changed no file and left nothing behind.
void Session::agentStep(const std::function<void()> &action)
{
    if (touched)
        snapshot(root, lastSeen);
    const Tree &before = lastSeen;
    action();
    settle();
    Tree &after = current;
    snapshot(root, after);
    auto isAskDirOrParent = [this](std::string_view path) {
        return askDir == path || (askDir.starts_with(path) && askDir[path.size()] == '/');
    };
    bool created = false;
    for (const Tree::Entry &entry : after.all()) {
        const std::string_view path = after.pathOf(entry);
        if (before.find(path))
            continue;
        require(isAskDirOrParent(path) && S_ISDIR(entry.state.mode),
                "the agent creates only the ask directory");
        created = true;
    }
    for (const Tree::Entry &entry : before.all()) {
        const std::string_view path = before.pathOf(entry);
        const EntryState &state = entry.state;
        const EntryState *now = after.find(path);
        if (!now || !(*now == state))
            trace("entry changed: %.*s (mode %o inode %lu size %ld modified %lld)", int(path.size()),
                  path.data(), state.mode, ulong(state.inode), long(state.size), state.modified);
        if (now && !(*now == state))
            trace("now: mode %o inode %lu size %ld modified %lld", now->mode, ulong(now->inode),
                  long(now->size), now->modified);
        require(now, "the agent removes nothing");
        // Making the ask directory changes the folder it is made in.
        const bool madeInto
            = created && S_ISDIR(state.mode) && isAskDirOrParent(path) && now->inode == state.inode;
        require(*now == state || madeInto, "the agent changes no file");
    }
    checkReplies();
    require(openPidfds() <= 1, "at most the current request's process descriptor is open");
    std::swap(lastSeen, current);
    touched = false;
}

void Session::checkReplies()
{
    char buffer[8192];
    for (int i = 0; i < 2; ++i) {
        for (;;) {
            const ssize_t count = ::recv(socketFds[size_t(i)], buffer, sizeof buffer, MSG_DONTWAIT);
            if (count < 0)
                break;
            const QByteArray payload(buffer, qsizetype(count));
            auto match = std::find_if(expected.begin(), expected.end(), [&](const Expected &e) {
                return e.socket == i && e.payload == payload;
            });
            require(match != expected.end(), "a reply goes only to the socket answered, with its bytes");
            expected.erase(match);
            std::memset(buffer, 0, size_t(count));
        }
    }
    require(expected.empty(), "every answer that could be sent reached its socket");
}

void Session::checkDialog(bool afterScan)
{
    AskPasswordDialog *dialog = shownDialog();
    if (!dialog)
        return;
    const Written *written = writtenFor(dialog);
    require(written->verdict == Verdict::Accepted || written->verdict == Verdict::Unsure,
            "no dialog for a request the rules refuse");
    if (written->otherUser)
        require(dialog->detail().isEmpty(), "no requester line for another user's process");
    auto *line = dialog->findChild<VPasswordLineEdit *>();
    require(line, "the dialog has a password line");
    if (written->silent)
        require(line->echoMode() == QLineEdit::NoEcho, "Silent=1 shows nothing of the password");
    if (written->pid > 0 && !isAlive(written->pid))
        violated("the dialog closes when its requester has exited");
    if (afterScan) {
        require(isInPlace(*written), "the dialog closes when its ask file is gone or replaced");
    }
}

void Session::answer(Script &script)
{
    const uint8_t how = script.byte();
    QByteArray typed = script.bytes(how % 64);
    if (how >= 250)
        typed = typed.repeated(2100 / std::max<qsizetype>(typed.size(), 1) + 1);
    AskPasswordDialog *dialog = shownDialog();
    if (!dialog)
        return;
    const Written *written = writtenFor(dialog);
    auto *line = dialog->findChild<VPasswordLineEdit *>();
    const QString password = QString::fromUtf8(typed);
    const QByteArray payload = "+" + password.toUtf8();
    const bool fits = payload.size() - 1 <= AskPasswordDialog::maximumPasswordBytes;
    const int target = replyTarget(*written);
    if (fits && target >= 0)
        expected.push_back({target, payload});
    agentStep([&] {
        line->setPassword(password);
        dialog->accept();
    });
    if (!fits)
        require(shownDialog() == dialog, "a password too long for the reply keeps the dialog");
}

void Session::directoryFault(uint8_t kind)
{
    const std::string alternative = root + "/alt";
    trace("directory fault %d", kind % 7);
    switch (kind % 7) {
    case 0:
        removeTree(askDir);
        break;
    case 1:
        removeTree(askDir);
        writeFile(askDir, "not a directory");
        break;
    case 2:
        removeTree(askDir);
        (void)::mkdir(alternative.c_str(), 0700);
        (void)::symlink(alternative.c_str(), askDir.c_str());
        break;
    case 3:
        removeTree(askDir);
        (void)::symlink((outside + "/nowhere/deeper").c_str(), askDir.c_str());
        break;
    case 4:
        (void)::rename(askDir.c_str(), (root + "/old" + std::to_string(++counter)).c_str());
        (void)::mkdir(askDir.c_str(), 0700);
        break;
    case 5:
        removeTree(root + "/run");
        break;
    default: {
        struct stat status;
        if (::stat(askDir.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            removeTree(askDir);
            (void)::mkdir((root + "/run").c_str(), 0700);
            (void)::mkdir(askDir.c_str(), 0700);
        }
        break;
    }
    }
}

void Session::step(Script &script, uint8_t op)
{
    trace("step %d", op % OpCount);
    switch (op % OpCount) {
    case Answer:
    case Cancel:
    case DeleteDialog:
    case KillRequester:
    case Scan:
    case Wait:
        break;
    default:
        touched = true;
    }
    switch (op % OpCount) {
    case WriteAsk:
        writeAsk(script);
        agentStep([] {});
        checkDialog(false);
        break;
    case RemoveFile:
    case RenameFile: {
        const uint8_t index = script.byte();
        const uint8_t nameSelector = script.byte();
        if (files.empty())
            break;
        // The file now under the name of the one picked: a rename may have put another one there.
        const std::string picked = files[index % files.size()].path;
        const auto inPlace = std::find_if(files.rbegin(), files.rend(), [&](const Written &written) {
            return written.path == picked && isInPlace(written);
        });
        if (inPlace == files.rend()) {
            removeTree(picked);
            agentStep([] {});
            checkDialog(false);
            break;
        }
        Written &file = *inPlace;
        if (op % OpCount == RemoveFile) {
            removeTree(file.path);
        } else {
            bool decodes = true;
            const std::string name = askName(script, nameSelector, decodes);
            // A rename onto its own name changes nothing.
            if (askDir + '/' + name != file.path
                && ::rename(file.path.c_str(), (askDir + '/' + name).c_str()) == 0) {
                // The file at its new name is a new request as far as the rules go; as a rename of an
                // examined file it may or may not be read again, so nothing is asserted of it.
                Written moved = file;
                moved.path = askDir + '/' + name;
                moved.agentPath = QString::fromStdString(askDir) + u'/'
                    + QFile::decodeName(QByteArray::fromStdString(name));
                moved.nameDecodes = decodes;
                moved.verdict = Verdict::Ignored;
                moved.mayWarnSocket = moved.mayWarnPid = moved.mustWarn = false;
                if (qstrnicmp(name.c_str(), "ask.", 4) == 0 && moved.regular) {
                    if (moved.content.size() > 1048576)
                        moved.verdict = Verdict::Refused;
                    else
                        judge(referenceParseAskFile(moved.content), moved);
                    // The same file may come back under a name it was examined under, which is no
                    // replacement.
                    moved.mustWarn = false;
                }
                trace("renamed %d to %s verdict %d warn socket %d pid %d", moved.token,
                      QByteArray::fromStdString(name).toPercentEncoding().constData(), int(moved.verdict),
                      moved.mayWarnSocket, moved.mayWarnPid);
                files.push_back(moved);
            }
        }
        agentStep([] {});
        checkDialog(false);
        break;
    }
    case Answer:
        answer(script);
        checkDialog(false);
        break;
    case Cancel:
    case DeleteDialog: {
        AskPasswordDialog *dialog = shownDialog();
        if (!dialog)
            break;
        const Written *written = writtenFor(dialog);
        const bool cancel = op % OpCount == Cancel;
        const int target = replyTarget(*written);
        if (cancel && target >= 0)
            expected.push_back({target, "-"});
        agentStep([&] {
            if (cancel)
                dialog->reject();
            else
                delete dialog;
        });
        checkDialog(false);
        break;
    }
    case KillRequester: {
        const uint8_t which = script.byte() % 3;
        pid_t &pid = which == 2 ? requesters.otherUser : requesters.alive[which];
        endChild(pid);
        agentStep([] {});
        checkDialog(false);
        break;
    }
    case DirectoryFault:
        directoryFault(script.byte());
        agentStep([this] { agent->scanDirectory(); });
        checkDialog(true);
        break;
    case Scan:
        agentStep([this] { agent->scanDirectory(); });
        checkDialog(true);
        break;
    case Wait:
        ::usleep(3000);
        agentStep([] {});
        checkDialog(false);
        break;
    default: {
        const uint8_t which = script.byte() % 3;
        (void)::unlink(socketPaths[which].c_str());
        // A file read from now on is refused for its socket.
        for (Written &written : files) {
            if (written.verdict != Verdict::Ignored && !written.socketValue.isEmpty()
                && !isSocket(written.socketValue)) {
                written.mayWarnSocket = true;
                written.mustWarn = false;
                if (written.verdict == Verdict::Accepted)
                    written.verdict = Verdict::Unsure;
            }
        }
        agentStep([] {});
        checkDialog(false);
        break;
    }
    }
}

// Cancels whatever is shown until no request is left, then checks that every refused file still there
// was warned about.
void Session::drain()
{
    for (size_t round = 0; round <= files.size() + 1; ++round) {
        agentStep([this] { agent->scanDirectory(); });
        checkDialog(true);
        AskPasswordDialog *dialog = shownDialog();
        if (!dialog)
            break;
        const Written *written = writtenFor(dialog);
        const int target = replyTarget(*written);
        if (target >= 0)
            expected.push_back({target, "-"});
        agentStep([&] { dialog->reject(); });
        // A reply that cannot be sent leaves the dialog up; its request ends with its file.
        if (shownDialog() == dialog) {
            removeTree(written->path);
            touched = true;
            agentStep([] {});
        }
    }
    require(shownDialog() == nullptr, "every request can be ended");

    struct stat status;
    if (::stat((askDir + '/').c_str(), &status) != 0)
        return;
    const QString directoryPrefix = quotedPath(QString::fromStdString(askDir) + u'/').chopped(1);
    auto warnedAbout = [&](const QString &warning, const Written &written) {
        return warning == quotedPath(written.agentPath)
            || (!written.nameDecodes && warning.startsWith(directoryPrefix));
    };
    const QString socketWarning = QStringLiteral("Invalid Socket= in ");
    const QString pidWarning = QStringLiteral("Invalid PID= in ");
    for (const Written &written : files) {
        if (!written.mustWarn || !isInPlace(written))
            continue;
        const bool warned = std::any_of(warnings.cbegin(), warnings.cend(), [&](const QString &warning) {
            return (written.mayWarnSocket && warning.startsWith(socketWarning)
                    && warnedAbout(warning.sliced(socketWarning.size()), written))
                || (written.mayWarnPid && warning.startsWith(pidWarning)
                    && warnedAbout(warning.sliced(pidWarning.size()), written));
        });
        if (!warned)
            trace("not warned: %d at %s", written.token,
                  QByteArray::fromStdString(written.path).toPercentEncoding("/").constData());
        require(warned, "each refused ask file is warned about");
    }
    for (const QString &warning : warnings) {
        const bool aboutSocket = warning.startsWith(socketWarning);
        if (!aboutSocket && !warning.startsWith(pidWarning))
            continue;
        const QString path = warning.sliced((aboutSocket ? socketWarning : pidWarning).size());
        const bool matches = std::any_of(files.cbegin(), files.cend(), [&](const Written &written) {
            return (aboutSocket ? written.mayWarnSocket : written.mayWarnPid) && warnedAbout(path, written);
        });
        if (!matches)
            trace("unexpected warning: %s", qPrintable(warning));
        require(matches, "a refusal is warned about only for a file the rules refuse that way");
    }
}

void Session::run(Script &script)
{
    agentStep([] { agent->scanDirectory(); });
    removeTree(previous);
    for (int steps = 0; steps < 64 && !script.atEnd(); ++steps)
        step(script, script.byte());
    drain();
}

std::string baseDirectory;
std::vector<std::string> descriptorsBefore;

// Descriptors say nothing secret: a difference is told before the property fails.
void requireSameDescriptors(const std::vector<std::string> &before, const std::vector<std::string> &after)
{
    if (before == after)
        return;
    for (const std::string &descriptor : after) {
        if (std::find(before.cbegin(), before.cend(), descriptor) == before.cend())
            std::fprintf(stderr, "descriptor opened: %s\n", descriptor.c_str());
    }
    for (const std::string &descriptor : before) {
        if (std::find(after.cbegin(), after.cend(), descriptor) == after.cend())
            std::fprintf(stderr, "descriptor closed: %s\n", descriptor.c_str());
    }
    violated("descriptors flat");
}

// A small icon theme, so that the names requesters give are found, or not, as on a desktop: a name at
// fixed sizes, one only in a large scalable image, one only at a small size, and one in an image that
// does not decode.
void makeIconTheme(const std::string &directory)
{
    const std::string theme = directory + "/fuzz";
    for (const char *sub : {"", "/16x16", "/48x48", "/scalable"})
        (void)::mkdir((theme + sub).c_str(), 0700);
    writeFile(theme + "/index.theme",
              "[Icon Theme]\nName=fuzz\nDirectories=16x16,48x48,scalable\n"
              "[16x16]\nSize=16\nType=Fixed\n[48x48]\nSize=48\nType=Fixed\n"
              "[scalable]\nSize=512\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    auto image = [](int size) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        return image;
    };
    (void)image(16).save(QString::fromStdString(theme + "/16x16/drive-harddisk.png"));
    (void)image(48).save(QString::fromStdString(theme + "/48x48/drive-harddisk.png"));
    (void)image(16).save(QString::fromStdString(theme + "/16x16/dialog.png"));
    (void)image(512).save(QString::fromStdString(theme + "/scalable/dialog-password.png"));
    writeFile(theme + "/48x48/dia.png", "not an image");
}

// The toolkit scales and converts large images on its global thread pool, and each of the pool's
// threads holds a descriptor of its own (its event loop's wakeup) while it lives. Started all at once
// and never left to expire, they hold theirs from before the first input to the end.
void startEveryPoolThread()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int threads = pool->maxThreadCount();
    // A task may still be returning from its last release when the count is reached: kept for good.
    static QSemaphore running;
    static QSemaphore release;
    static QSemaphore finished;
    for (int i = 0; i < threads; ++i) {
        pool->start([&] {
            running.release();
            release.acquire();
            finished.release();
        });
    }
    running.acquire(threads);
    release.release(threads);
    finished.acquire(threads);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("QT_LOGGING_RULES", "org.orv.drevana.debug=false");
    // On a memory file system where there is one: the inputs make and remove many files.
    const bool shm = ::access("/dev/shm", W_OK) == 0;
    char base[] = "/dev/shm/fuzz-agent-XXXXXX";
    if (!shm)
        std::memcpy(base, "/tmp/fuzz-agent-XXXXXX", sizeof "/tmp/fuzz-agent-XXXXXX");
    if (!::mkdtemp(base))
        violated("fixture: a private directory");
    baseDirectory = base;
    const std::string runtime = baseDirectory + "/runtime";
    (void)::mkdir(runtime.c_str(), 0700);
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
    // Children left by a crash go with this process.
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);
    static int qtArgc = 1;
    static char *qtArgv[] = {(*argv)[0], nullptr};
    // Never destroyed: libFuzzer ends the process with exit(), where the toolkit's own clean-up of a
    // static application would run after the libraries it needs.
    static QApplication *application = new QApplication(qtArgc, qtArgv);
    (void)application;
    startEveryPoolThread();
    qInstallMessageHandler(recordMessage);
    const std::string icons = baseDirectory + "/icons";
    (void)::mkdir(icons.c_str(), 0700);
    makeIconTheme(icons);
    QIcon::setThemeSearchPaths({QString::fromStdString(icons)});
    QIcon::setThemeName(QStringLiteral("fuzz"));
    {
        // What the toolkit opens once and keeps (fonts, the platform) is open before descriptors are
        // compared.
        Session warmUp(baseDirectory);
        settle();
        agent->scanDirectory();
        settle();
        AskPasswordDialog dialog;
        dialog.show();
        settle();
    }
    std::atexit([] {
        delete agent;
        agent = nullptr;
        endChild(requesters.alive[0]);
        endChild(requesters.alive[1]);
        endChild(requesters.otherUser);
        removeTree(baseDirectory);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    requesters.ensure();
    descriptorsBefore = openDescriptors();
    warnings.clear();
    // One input in four runs as if each of its requests came after a quiet spell: the fonts are
    // released as soon as the last dialog has gone, and the next request finds them released. Chosen
    // by the input's length, so that a replayed input runs the same way.
    AskPasswordDialog::setFontReleaseDelay(size % 4 == 0 ? 0 : AskPasswordDialog::defaultFontReleaseDelay);
    {
        Session session(baseDirectory);
        Script script(data, size);
        session.run(script);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    require(existingDialogs().isEmpty(), "no dialog outlives its request");
    requireSameDescriptors(descriptorsBefore, openDescriptors());
    return 0;
}
