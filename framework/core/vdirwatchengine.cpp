// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vdirwatchengine.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr uint32_t entryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t selfGone = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t fileWrites = IN_CLOSE_WRITE | IN_MODIFY;

uint32_t dirMask(VDirWatch::WatchModes modes)
{
    uint32_t mask = entryChanges | selfGone | IN_ATTRIB | IN_ONLYDIR;
    if (modes & VDirWatch::WatchFiles)
        mask |= fileWrites;
    return mask;
}

constexpr uint32_t parentMask = entryChanges | selfGone | IN_ONLYDIR;

} // namespace

std::unique_ptr<VDirWatchEngine> VDirWatchEngine::create()
{
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<VDirWatchEngine>(new VDirWatchEngine(fd));
}

VDirWatchEngine::VDirWatchEngine(int inotifyFd)
    : fd(inotifyFd)
    , notifier(new QSocketNotifier(inotifyFd, QSocketNotifier::Read, this))
{
    connect(notifier, &QSocketNotifier::activated, this, &VDirWatchEngine::readEvents);
}

VDirWatchEngine::~VDirWatchEngine()
{
    // Closing the descriptor drops every watch at once.
    notifier->setEnabled(false);
    (void)::close(fd);
}

int VDirWatchEngine::acquireWatch(const QString &path, uint32_t mask)
{
    // IN_MASK_ADD: the same directory may be watched in several roles (a directory and the parent of
    // another), each wanting its own events.
    const int wd = inotify_add_watch(fd, QFile::encodeName(path).constData(), mask | IN_MASK_ADD);
    if (wd < 0)
        return -errno;
    ++watchUsers[wd];
    return wd;
}

void VDirWatchEngine::releaseWatch(int &wd)
{
    if (wd < 0)
        return;
    const auto users = watchUsers.find(wd);
    if (users != watchUsers.end() && --users.value() <= 0) {
        watchUsers.erase(users);
        // Fails harmlessly when the kernel already dropped the watch.
        (void)inotify_rm_watch(fd, wd);
    }
    wd = -1;
}

void VDirWatchEngine::forget(WatchedDir &dir)
{
    releaseWatch(dir.wd);
    releaseWatch(dir.parentWd);
}

bool VDirWatchEngine::addDir(const QString &path, VDirWatch::WatchModes modes)
{
    const auto existing = dirs.find(path);
    if (existing != dirs.end()) {
        if (existing->wd >= 0)
            return widenWatch(*existing, modes);
        // The directory went away since: watch whatever is there now.
        forget(*existing);
        dirs.erase(existing);
    }

    WatchedDir dir;
    dir.path = path;
    dir.modes = modes;
    const QFileInfo info(path);
    dir.entryName = info.fileName();
    // The parent first, so that a replacement of the directory after its own watch is set is seen.
    if (!dir.entryName.isEmpty()) {
        const int parentWd = acquireWatch(info.path(), parentMask);
        dir.parentWd = parentWd >= 0 ? parentWd : -1;
    }
    const int wd = acquireWatch(path, dirMask(modes));
    if (wd < 0) {
        forget(dir);
        return false;
    }
    dir.wd = wd;
    dirs.insert(path, dir);
    return true;
}

bool VDirWatchEngine::widenWatch(WatchedDir &dir, VDirWatch::WatchModes modes)
{
    const VDirWatch::WatchModes wanted = dir.modes | modes;
    if (wanted == dir.modes)
        return true;
    const int wd
        = inotify_add_watch(fd, QFile::encodeName(dir.path).constData(), dirMask(wanted) | IN_MASK_ADD);
    if (wd < 0)
        return false;
    if (wd != dir.wd) {
        // Another directory has taken the path, and the report of the old one going is still on its
        // way: that report comes first, then the caller may add the path anew. The watch just made
        // on the newcomer belongs to nobody, unless it serves in another role already.
        if (!watchUsers.contains(wd))
            (void)inotify_rm_watch(fd, wd);
        return false;
    }
    dir.modes = wanted;
    return true;
}

void VDirWatchEngine::removeDir(const QString &path)
{
    const auto it = dirs.find(path);
    if (it == dirs.end())
        return;
    forget(*it);
    dirs.erase(it);
}

bool VDirWatchEngine::contains(const QString &path) const
{
    return dirs.contains(path);
}

void VDirWatchEngine::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    // The kernel hands out as many whole events as fit: room left for the largest one means that none
    // was waiting, and another read would only find the queue empty.
    constexpr ssize_t drainedBelow = ssize_t(sizeof buffer - (sizeof(inotify_event) + NAME_MAX + 1));
    QList<Notification> notifications;
    ssize_t length;
    do {
        // Nothing (EAGAIN) once drained.
        length = ::read(fd, buffer, sizeof buffer);
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            handleEvent(event->wd, event->mask, name, notifications);
            offset += ssize_t(sizeof(inotify_event)) + event->len;
        }
    } while (length >= drainedBelow);
    emitAll(notifications);
}

void VDirWatchEngine::handleEvent(int wd, uint32_t mask, const QString &name, QList<Notification> &out)
{
    if (mask & IN_Q_OVERFLOW) {
        // Events were lost: every watched directory may have changed.
        for (const WatchedDir &dir : std::as_const(dirs)) {
            if (dir.wd >= 0)
                out.append({Change::Dirty, dir.path, dir.path});
        }
        return;
    }

    const bool watchGone = mask & (selfGone | IN_IGNORED);
    for (WatchedDir &dir : dirs) {
        if (dir.wd < 0)
            continue;
        bool dirGone = false;
        if (wd == dir.wd) {
            if (watchGone) {
                dirGone = true;
            } else if (!name.isEmpty()) {
                const QString path = dir.path + u'/' + name;
                if (mask & (IN_CREATE | IN_MOVED_TO))
                    out.append({Change::Created, dir.path, path});
                else if (mask & (IN_DELETE | IN_MOVED_FROM))
                    out.append({Change::Deleted, dir.path, path});
                else if ((mask & IN_ATTRIB) || ((mask & fileWrites) && (dir.modes & VDirWatch::WatchFiles)))
                    out.append({Change::Dirty, dir.path, path});
            } else if (mask & IN_ATTRIB) {
                out.append({Change::Dirty, dir.path, dir.path});
            }
        }
        // The parent watch tells of the directory's own entry being removed, renamed or replaced,
        // and of the parent itself going, which takes the directory away from its path.
        if (wd == dir.parentWd && (watchGone || ((mask & entryChanges) && name == dir.entryName)))
            dirGone = true;
        if (dirGone) {
            out.append({Change::Deleted, dir.path, dir.path});
            forget(dir);
        }
    }
}

void VDirWatchEngine::emitAll(const QList<Notification> &notifications)
{
    // A receiver may remove directories or delete the watcher while we emit.
    const QPointer<VDirWatchEngine> guard(this);
    const Notification *previous = nullptr;
    for (const Notification &notification : notifications) {
        // A run of writes to one file reads as one change.
        if (previous && previous->change == notification.change && previous->path == notification.path)
            continue;
        previous = &notification;
        if (!dirs.contains(notification.watchedDir))
            continue;
        switch (notification.change) {
        case Change::Dirty:
            Q_EMIT dirty(notification.path);
            break;
        case Change::Created:
            Q_EMIT created(notification.path);
            break;
        case Change::Deleted:
            Q_EMIT deleted(notification.path);
            break;
        }
        if (!guard)
            return;
    }
}
