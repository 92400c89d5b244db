// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnacore_export.h"

#include <QFlags>
#include <QObject>
#include <QString>

#include <memory>

class VDirWatchEngine;

// Watches directories through inotify and reports changes through the event loop.
class BRISNA_CORE_EXPORT VDirWatch : public QObject
{
    Q_OBJECT

public:
    enum WatchMode {
        WatchDirOnly = 0,
        WatchFiles = 0x01, // also report writes to the files inside the directory
    };
    Q_DECLARE_FLAGS(WatchModes, WatchMode)

    explicit VDirWatch(QObject *parent = nullptr);
    ~VDirWatch() override;

    // Starts watching the directory at path (a path reported deleted is watched anew); a second call
    // for a watched path only adds the watch modes given. Returns false (and watches nothing) when
    // the directory cannot be watched; for a watched path, false leaves its watch as it was: the path
    // no longer leads to that directory, whose going is reported next.
    bool addDir(const QString &path, WatchModes watchModes = WatchDirOnly);
    // Stops watching path; does nothing when it is not watched.
    void removeDir(const QString &path);
    // True while path is added and not removed, also after the directory was reported deleted.
    bool contains(const QString &path) const;

Q_SIGNALS:
    // A file in the directory was written, or the directory's attributes changed.
    void dirty(const QString &path);
    // A file was created in, or moved into, the directory.
    void created(const QString &path);
    // A file was removed from, or moved out of, the directory; or the directory itself went away.
    void deleted(const QString &path);

private:
    std::unique_ptr<VDirWatchEngine> engine;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(VDirWatch::WatchModes)
