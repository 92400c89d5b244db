// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vdirwatch.h"

#include "vdirwatchengine.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

// Passes directory watches on to the inotify engine under absolute, cleaned paths, and relays the
// engine's three signals unchanged; without an engine, adding fails and nothing is reported.
VDirWatch::VDirWatch(QObject *parent)
    : QObject(parent)
    , engine(VDirWatchEngine::create())
{
    if (!engine) {
        qWarning("VDirWatch: cannot set up inotify: %s", std::strerror(errno));
        return;
    }
    connect(engine.get(), &VDirWatchEngine::dirty, this, &VDirWatch::dirty);
    connect(engine.get(), &VDirWatchEngine::created, this, &VDirWatch::created);
    connect(engine.get(), &VDirWatchEngine::deleted, this, &VDirWatch::deleted);
}

// Defined here because unique_ptr needs the engine's complete type to delete it.
VDirWatch::~VDirWatch() = default;

// Paths are reported as watched, so one spelling of a directory is used throughout.
static QString watchKey(const QString &path)
{
    // Works on the spelling alone, so symbolic links stay: "/a/../b/" becomes "/b". A relative
    // path depends on the current directory at the time of each call.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool VDirWatch::addDir(const QString &path, WatchModes watchModes)
{
    if (!engine || path.isEmpty())
        return false;
    return engine->addDir(watchKey(path), watchModes);
}

void VDirWatch::removeDir(const QString &path)
{
    if (engine && !path.isEmpty())
        engine->removeDir(watchKey(path));
}

bool VDirWatch::contains(const QString &path) const
{
    return engine && !path.isEmpty() && engine->contains(watchKey(path));
}
