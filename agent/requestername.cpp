// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "requestername.h"

#include "drevanatranslation.h"
#include "wholefile.h"

#include <uniquefd.h>
#include <vlocalizedstring.h>

#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

namespace {

// The kernel keeps 15 bytes of a program's name (TASK_COMM_LEN less its terminating zero).
constexpr qsizetype commLength = 15;
// A cgroup path is at most PATH_MAX; a process is in at most a dozen or so hierarchies.
constexpr qsizetype maximumCgroupFile = 16 * PATH_MAX;
constexpr qsizetype maximumUnitName = 255;
// The status file of a process is a few dozen short lines; its user ids come early.
constexpr qsizetype maximumStatusFile = 8192;

constexpr char16_t firstStrongIsolate = u'\u2068';
constexpr char16_t popDirectionalIsolate = u'\u2069';
constexpr char16_t replacementCharacter = u'\ufffd';
constexpr char16_t ellipsis = u'\u2026';

// Up to limit bytes of the file at path, read in one or a few calls; empty when it cannot be opened
// or read. The kernel makes each of these files whole at the first read and hands it out in order, so
// a read that returns less than asked has reached the end.
QByteArray readSmallFile(const QByteArray &path, qsizetype limit)
{
    UniqueFd file(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.isValid())
        return {};
    QByteArray content;
    const int result = readWholeFile(file.get(), limit, std::min<qsizetype>(limit, 4096), content);
    return result == 0 ? content : QByteArray();
}

// The base name of the executable, without the mark the kernel adds when it has been deleted.
QByteArray executableName(const QByteArray &processPath)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink((processPath + "/exe").constData(), target, sizeof target);
    if (length <= 0)
        return {};
    QByteArray path(target, length);
    if (path.endsWith(" (deleted)"))
        path.chop(qsizetype(sizeof " (deleted)") - 1);
    return path.mid(path.lastIndexOf('/') + 1);
}

// comm, or the executable's name where comm is empty or is the executable's name cut to the kernel's
// length ("systemd-ask-pas" for systemd-ask-password).
QByteArray programName(const QByteArray &processPath)
{
    QByteArray comm = readSmallFile(processPath + "/comm", 2 * commLength);
    // Only the kernel's own terminating newline: a name may hold others.
    if (comm.endsWith('\n'))
        comm.chop(1);
    if (!comm.isEmpty() && comm.size() < commLength)
        return comm;
    const QByteArray executable = executableName(processPath);
    if (comm.isEmpty() || (executable.size() > comm.size() && executable.startsWith(comm)))
        return executable.isEmpty() ? comm : executable;
    return comm;
}

// Whether the "Uid:" line of a /proc/PID/status file gives owner as the real user of the process
// ("Uid:\treal\teffective\tsaved\tfilesystem"): the one who started it. A set-user-ID program that
// owner started, such as sudo, keeps them as its real user while it runs as another.
bool isOwnedBy(QByteArrayView status, uid_t owner)
{
    const qsizetype start = status.indexOf("\nUid:");
    if (start < 0)
        return false;
    const qsizetype end = status.indexOf('\n', start + 1);
    const QList<QByteArray> ids = status.sliced(start + 5, (end < 0 ? status.size() : end) - start - 5)
                                      .toByteArray()
                                      .simplified()
                                      .split(' ');
    if (ids.size() < 2)
        return false;
    bool realOk = false;
    const qulonglong real = ids.at(0).toULongLong(&realOk);
    return realOk && real == owner;
}

// Whether the process of pidfd has exited: its pidfd then reads as ready. An error counts as exited.
bool hasExited(int pidfd)
{
    pollfd descriptor {pidfd, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&descriptor, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready != 0;
}

// The characters systemd allows in a unit name, which also keeps out the names that a process with a
// delegated cgroup tree gives its own sub-groups.
bool isUnitNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-'
        || c == '_' || c == '.' || c == '\\' || c == '@';
}

bool isUnitName(QByteArrayView name)
{
    if (name.size() > maximumUnitName)
        return false;
    const qsizetype suffix = name.endsWith(".service") ? 8 : name.endsWith(".scope") ? 6 : 0;
    if (suffix == 0 || name.size() == suffix)
        return false;
    for (char c : name) {
        if (!isUnitNameCharacter(c))
            return false;
    }
    return true;
}

// The innermost unit of one cgroup path; systemd prefixes "_" to a group name that could clash with
// the kernel's own file names.
QString innermostUnit(QByteArrayView path)
{
    for (qsizetype end = path.size(); end > 0;) {
        const qsizetype slash = path.first(end).lastIndexOf('/');
        QByteArrayView name = path.sliced(slash + 1, end - slash - 1);
        end = slash;
        if (name.startsWith('_'))
            name = name.sliced(1);
        if (isUnitName(name))
            return QString::fromLatin1(name);
    }
    return {};
}

// Characters that must not reach the screen from an untrusted name: they break the line, reorder
// the text around them, or hide. The joiners stay, which some scripts need to be written at all.
bool isHostileCharacter(char32_t c)
{
    if (c == U'\u200c' || c == U'\u200d')
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// text cut after its first length - 1 grapheme clusters, with an ellipsis, when it has more than
// length of them.
QString elided(const QString &text, qsizetype length)
{
    // Never more clusters than UTF-16 units.
    if (text.size() <= length)
        return text;
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    qsizetype count = 0;
    for (qsizetype end = clusters.toNextBoundary(); end >= 0; end = clusters.toNextBoundary()) {
        if (++count == length - 1)
            kept = end;
        if (count > length)
            return text.left(kept) + QChar(ellipsis);
    }
    return text;
}

} // namespace

RequesterName RequesterName::read(int pid, int pidfd)
{
    return read(pid, pidfd, ::getuid(), Sources());
}

RequesterName RequesterName::read(int pid, int pidfd, const Sources &sources)
{
    return read(pid, pidfd, ::getuid(), sources);
}

RequesterName RequesterName::read(int pid, int pidfd, uid_t owner)
{
    return read(pid, pidfd, owner, Sources());
}

RequesterName RequesterName::read(int pid, int pidfd, uid_t owner, const Sources &sources)
{
    const QByteArray processPath = sources.procRoot + '/' + QByteArray::number(pid);
    const bool owned = isOwnedBy(readSmallFile(processPath + "/status", maximumStatusFile), owner);
    Kind kind = Kind::Unit;
    QString name = unitFromCgroup(readSmallFile(processPath + "/cgroup", maximumCgroupFile));
    // A scope holds what another program started (a terminal's shell, a login session, systemd-run
    // --scope): it tells where the requester runs, not who it is, so the program is named instead.
    if (name.isEmpty() || name.endsWith(u".scope")) {
        kind = Kind::Program;
        name = QString::fromUtf8(programName(processPath));
    }
    if (sources.afterReading)
        sources.afterReading();

    // Every file was opened after the pidfd: while the pidfd's process lives, its number cannot have
    // passed to another, so everything read came from that process.
    if (!owned || name.isEmpty() || hasExited(pidfd))
        return {};
    return RequesterName(pid, displayable(name), kind);
}

QString RequesterName::unitFromCgroup(QByteArrayView content)
{
    QByteArrayView unifiedPath;
    QByteArrayView systemdPath;
    for (qsizetype start = 0; start < content.size();) {
        const qsizetype newline = content.indexOf('\n', start);
        const qsizetype end = newline < 0 ? content.size() : newline;
        const QByteArrayView line = content.sliced(start, end - start);
        start = end + 1;
        // "hierarchy:controllers:path"; the path may itself hold colons, but no newline: the kernel
        // refuses one in a group's name, so a group cannot forge a line of its own.
        const qsizetype first = line.indexOf(':');
        const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArrayView hierarchy = line.first(first);
        const QByteArrayView controllers = line.sliced(first + 1, second - first - 1);
        const QByteArrayView path = line.sliced(second + 1);
        if (hierarchy == "0" && controllers.isEmpty())
            unifiedPath = path;
        else if (controllers == "name=systemd")
            systemdPath = path;
    }
    // On a hybrid set-up systemd may leave the unified hierarchy unused.
    const QString unit = innermostUnit(unifiedPath);
    return unit.isEmpty() ? innermostUnit(systemdPath) : unit;
}

QString RequesterName::displayable(const QString &name)
{
    QString safe;
    safe.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar unit = name.at(i);
        const bool pair = unit.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(unit, name.at(i + 1)) : unit.unicode();
        // A surrogate that is not part of a pair is no character at all.
        if (isHostileCharacter(c) || (unit.isSurrogate() && !pair)) {
            safe.append(QChar(replacementCharacter));
            continue;
        }
        safe.append(unit);
        if (pair)
            safe.append(name.at(++i));
    }
    return elided(safe, maximumLength);
}

QString RequesterName::line() const
{
    if (name.isEmpty())
        return {};
    const QString isolated = QChar(firstStrongIsolate) + name + QChar(popDirectionalIsolate);
    const QString number = QString::number(pid);
    if (source == Kind::Unit) {
        // i18n: A small line under the prompt of a password dialog that names the systemd service
        // asking for the password. %1 is the name of its systemd unit, for example
        // "backup-disk.service", shown as it is (never translate it); %2 is its process id, a number
        // that identifies the process, not a count.
        return vi18ndc(drevanaDomain, "@info", "Requested by the service %1 (process %2)")
            .subs(isolated)
            .subs(number)
            .toString();
    }
    // i18n: A small line under the prompt of a password dialog that names the program asking for the
    // password. %1 is the program's name as the system knows it, for example "cryptsetup", shown as it
    // is (never translate it); the program chose it itself, so it may look like anything, even like a
    // service's name. %2 is its process id, a number that identifies the process, not a count.
    return vi18ndc(drevanaDomain, "@info", "Requested by the program %1 (process %2)")
        .subs(isolated)
        .subs(number)
        .toString();
}

QString RequesterName::logLine() const
{
    if (name.isEmpty())
        return {};
    const QString text = source == Kind::Unit ? QStringLiteral("Requested by the service %1 (process %2)")
                                              : QStringLiteral("Requested by the program %1 (process %2)");
    return text.arg(name, QString::number(pid));
}
