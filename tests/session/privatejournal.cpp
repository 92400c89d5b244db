// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "privatejournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString journaldPath = u"/lib/systemd/systemd-journald"_s;

QString machineId()
{
    QFile file(u"/etc/machine-id"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
}

// Runs in a forked child before exec, so it writes straight to the descriptor and leaves with
// _exit(), which skips the exit handlers and stdio buffers copied from the parent.
void childFails(const char *step)
{
    const char *reason = strerror(errno);
    for (const char *part : {"privatejournal: ", step, ": ", reason, "\n"})
        (void)!::write(STDERR_FILENO, part, strlen(part));
    ::_exit(126);
}

} // namespace

QString PrivateJournal::socketDirectory() const
{
    return u"/run/systemd/journal."_s + name;
}

QString PrivateJournal::configurationDirectory() const
{
    return u"/run/systemd/journald@"_s + name + u".conf.d"_s;
}

// Brings the journal up in order: configuration, daemon, sockets, then a probe child. Each refusal
// writes its reason through whyNot, which must not be null; failures after the daemon's launch go
// through stop().
bool PrivateJournal::start(QString *whyNot)
{
    if (::geteuid() != 0) {
        *whyNot = u"a private systemd-journald needs root"_s;
        return false;
    }
    if (!QFile::exists(journaldPath) || QStandardPaths::findExecutable(u"journalctl"_s).isEmpty()) {
        *whyNot = journaldPath + u" or journalctl is missing (Debian package systemd)"_s;
        return false;
    }
    if (!scratch.isValid() || !QDir().mkpath(scratch.filePath(u"sockets"_s))) {
        *whyNot = u"no scratch folder"_s;
        return false;
    }
    // The PID separates test processes and the counter separates starts within one: the second
    // start in process 4321 is named brisna-journal-4321-2.
    static int instances = 0;
    name = u"brisna-journal-%1-%2"_s.arg(::getpid()).arg(++instances);

    // Kept in memory only, never written to disk, and no message dropped by rate limits.
    QFile configuration(configurationDirectory() + u"/test.conf"_s);
    if (!QDir().mkpath(configurationDirectory()) || !configuration.open(QIODevice::WriteOnly)
        || configuration.write("[Journal]\nStorage=volatile\nRateLimitIntervalSec=0\n") < 0) {
        *whyNot = u"cannot write "_s + configuration.fileName();
        return false;
    }
    configuration.close();

    createdFolders.clear();
    // Only folders absent now are noted for removal, the inner one first, because rmdir() needs
    // /run/log to be empty.
    for (const QString &folder : {u"/run/log/journal"_s, u"/run/log"_s}) {
        if (!QFileInfo::exists(folder))
            createdFolders.append(folder);
    }
    journald.setProgram(journaldPath);
    journald.setArguments({name});
    journald.setProcessChannelMode(QProcess::MergedChannels);
    journald.start();
    // waitForStarted() only shows that the program was launched; the sockets appear later, so both
    // are polled for.
    const bool listening = journald.waitForStarted(10000)
        && QTest::qWaitFor(
                               [this] {
                                   return journald.state() == QProcess::Running
                                       && QFile::exists(socketDirectory() + u"/socket"_s)
                                       && QFile::exists(socketDirectory() + u"/stdout"_s);
                               },
                               30000);
    if (listening)
        keepAlive = connectStream("brisna-test-keepalive");
    // Covers a daemon that never listened as well as a refused connection, since connectStream()
    // returns a valid descriptor only when it succeeds.
    if (!keepAlive.isValid()) {
        *whyNot = u"systemd-journald did not start: "_s + QString::fromLocal8Bit(journald.readAll());
        stop();
        return false;
    }
    // Encoded here so that bindInChild(), which runs between fork and exec, needs no allocation
    // for the paths.
    childSockets = QFile::encodeName(socketDirectory());
    childStaging = QFile::encodeName(scratch.filePath(u"sockets"_s));

    // Some containers forbid mount namespaces even to root: then no child could reach this journal.
    QProcess probe;
    probe.setChildProcessModifier([this] { bindInChild(); });
    probe.start(u"/bin/sh"_s, {u"-c"_s, u"test -S /run/systemd/journal/socket"_s});
    // A failed mount step shows up as exit code 126 with its reason on stderr; a missing socket
    // makes test return 1.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit
        || probe.exitCode() != 0) {
        *whyNot = u"a child cannot be given this journal in a mount namespace of its own: "_s
            + QString::fromLocal8Bit(probe.readAllStandardError());
        stop();
        return false;
    }
    return true;
}

void PrivateJournal::stop()
{
    keepAlive.reset();
    if (journald.state() != QProcess::NotRunning) {
        journald.terminate();
        if (!journald.waitForFinished(20000)) {
            journald.kill();
            (void)journald.waitForFinished(10000);
        }
    }
    // An empty name means nothing was created or it is already removed, and the paths below would
    // lack their unique part.
    if (name.isEmpty())
        return;
    QDir(socketDirectory()).removeRecursively();
    QDir(configurationDirectory()).removeRecursively();
    // journald keeps a namespace's files under machine ID, dot, namespace, such as
    // 0123abcd.brisna-journal-4321-1.
    const QString files = machineId() + u'.' + name;
    QDir(u"/run/log/journal/"_s + files).removeRecursively();
    QDir(u"/var/log/journal/"_s + files).removeRecursively();
    for (const QString &folder : std::as_const(createdFolders))
        (void)QDir().rmdir(folder);
    name.clear();
}

// Gives the calling process its own view of /run/systemd in which the usual journal path leads to
// this instance. It belongs in a child process modifier, after start() has set childSockets and
// childStaging; a failed step ends the process.
void PrivateJournal::bindInChild() const
{
    if (::unshare(CLONE_NEWNS) != 0)
        childFails("unshare");
    // A new namespace can inherit shared propagation; without this, the mounts below could appear
    // in the host's tree too.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        childFails("making mounts private");
    // The sockets first go somewhere the empty /run/systemd below leaves visible.
    if (::mount(childSockets.constData(), childStaging.constData(), nullptr, MS_BIND, nullptr) != 0)
        childFails("binding the sockets");
    if (::mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=0755") != 0)
        childFails("mounting /run/systemd");
    if (::mkdir("/run/systemd/journal", 0755) != 0)
        childFails("creating /run/systemd/journal");
    if (::mount(childStaging.constData(), "/run/systemd/journal", nullptr, MS_BIND, nullptr) != 0)
        childFails("binding /run/systemd/journal");
}

// Returns a connected stream whose later writes are logged under identifier, or an invalid
// descriptor when a step fails. A path filling sun_path is refused so that the terminating null
// remains.
UniqueFd PrivateJournal::connectStream(const QByteArray &identifier) const
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketDirectory() + u"/stdout"_s);
    if (!fd.isValid() || size_t(path.size()) >= sizeof(address.sun_path))
        return UniqueFd();
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
        return UniqueFd();
    // The header systemd sends for a service: identifier, unit, priority, level prefix, and no
    // forwarding to syslog, the kernel log or the console.
    const QByteArray header = identifier + "\n\n6\n0\n0\n0\n0\n";
    if (::write(fd.get(), header.constData(), size_t(header.size())) != header.size())
        return UniqueFd();
    (void)::shutdown(fd.get(), SHUT_RD);
    return fd;
}

// Filters go to journalctl as extra arguments. A timeout gives an empty list, the same as no
// match.
QList<QJsonObject> PrivateJournal::entries(const QStringList &filters) const
{
    QProcess journalctl;
    journalctl.start(u"journalctl"_s,
                     QStringList {u"--namespace="_s + name, u"--output=json"_s, u"--no-pager"_s} + filters);
    if (!journalctl.waitForFinished(30000))
        return {};
    QList<QJsonObject> found;
    for (const QByteArray &line : journalctl.readAllStandardOutput().split('\n')) {
        // Each entry is one line of JSON; the empty piece after the last newline does not parse
        // and is skipped.
        const QJsonDocument entry = QJsonDocument::fromJson(line);
        if (entry.isObject())
            found.append(entry.object());
    }
    return found;
}
