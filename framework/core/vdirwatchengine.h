// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "vdirwatch.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class QSocketNotifier;

// The inotify back end of VDirWatch: one inotify descriptor, one watch per directory and one on its
// parent (to notice the directory being removed, renamed away or replaced), none per file.
class VDirWatchEngine : public QObject
{
    Q_OBJECT

public:
    // A new engine with its own inotify descriptor; null when inotify cannot be set up.
    static std::unique_ptr<VDirWatchEngine> create();
    ~VDirWatchEngine() override;

    // Watches the directory at path (already cleaned); false when it cannot be watched.
    bool addDir(const QString &path, VDirWatch::WatchModes modes);
    // Stops watching path; does nothing for a path that is not watched.
    void removeDir(const QString &path);
    // True while path is added and not removed.
    bool contains(const QString &path) const;

Q_SIGNALS:
    void dirty(const QString &path);
    void created(const QString &path);
    void deleted(const QString &path);

private:
    enum class Change { Dirty, Created, Deleted };
    struct Notification
    {
        Change change;
        QString watchedDir; // reported only while this directory is still watched
        QString path;
    };
    struct WatchedDir
    {
        QString path;
        QString entryName; // the directory's name in its parent
        VDirWatch::WatchModes modes;
        int wd = -1; // on the directory itself; -1 once the directory has gone
        int parentWd = -1; // on the parent directory, filtered to entryName
    };

    explicit VDirWatchEngine(int inotifyFd);

    // Adds modes to the watch of a directory still watched; false, with the modes as they were, when
    // the path no longer leads to that directory.
    bool widenWatch(WatchedDir &dir, VDirWatch::WatchModes modes);
    int acquireWatch(const QString &path, uint32_t mask);
    void releaseWatch(int &wd);
    void forget(WatchedDir &dir);
    void readEvents();
    void handleEvent(int wd, uint32_t mask, const QString &name, QList<Notification> &out);
    void emitAll(const QList<Notification> &notifications);

    int fd;
    QSocketNotifier *notifier;
    QHash<QString, WatchedDir> dirs;
    QHash<int, int> watchUsers; // inotify watch descriptor -> number of roles using it
};
