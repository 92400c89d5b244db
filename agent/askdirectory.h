// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "fileidentity.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

#include <sys/stat.h>

class QTimer;
class VDirWatch;
struct dirent;

// The ask directory's bookkeeping: keeps the directory present and watched, lists it, remembers the
// ask files that were examined, and reports what changes for a request. Paths are the file system's
// bytes (QFile::encodeName), so that any name the directory lists can be opened.
class AskDirectory : public QObject
{
    Q_OBJECT

public:
    enum class Listing {
        Always, // list the directory
        WhenChanged, // list it only when that may show something new
    };

    // Creates the directory (with its parents) if missing; watches it from the first scan on. A
    // directory that cannot be created is logged once here and tried again by every scan.
    AskDirectory(const QString &path, QObject *parent);

    // The directory as given at construction.
    QString path() const { return directoryPath; }

    // Keeps the directory present and watched, forgets the examined files that are gone or replaced,
    // and reports each "ask.*" file not examined yet until one becomes the current file.
    void scan(Listing listing);

    // Remembers the file at the encoded path as examined, with the identity of what was opened there.
    void recordExamined(const QByteArray &path, const FileIdentity &identity);

    // Whether the file at the encoded path has been examined and is remembered as such.
    bool isKnownFile(const QByteArray &path) const;

    // Makes the examined file at the encoded path the current one, whose loss is reported; an empty
    // path makes none current.
    void setCurrentFile(const QByteArray &path)
    {
        currentKey = path.isEmpty() ? QByteArray() : knownFileKey(path);
    }

    // The number of directory listings made so far, each scan making at most one; for tests and
    // benchmarks.
    quint64 listingsMade() const { return listingCount; }

    // The timer of the scan made every second, which lists the directory only when it changed; for tests.
    QTimer *periodicScanTimer() const { return periodicScan; }

Q_SIGNALS:
    // An "ask.*" file that has not been examined, at its encoded absolute path.
    void newAskFile(const QByteArray &path);
    // The current file was removed or replaced.
    void currentFileGone();
    // The directory is missing or was replaced by another: every examined file was forgotten.
    void directoryReset();
    // After each listing made while a file is current: the "ask.*" files not examined yet, at their
    // encoded absolute paths, which wait behind the current one (empty when none does).
    void waitingAskFiles(const QList<QByteArray> &paths);

private:
    // An examined ask file: the identity of the file opened under its path, and what the latest
    // listing of the directory showed under that path.
    struct KnownFile
    {
        FileIdentity identity;
        // The number of the latest listing that showed an entry under this path.
        quint64 listedIn = 0;
        // Whether that entry was this very file, as far as a listing can tell.
        bool listedAsSame = false;
    };

    // The directory's times and size as stat gives them: an entry added, removed or renamed changes
    // its modification time.
    struct DirectoryStamp
    {
        qint64 modified = 0;
        qint64 changed = 0;
        qint64 size = 0;

        static DirectoryStamp of(const struct stat &status);
        friend bool operator==(const DirectoryStamp &, const DirectoryStamp &) = default;
    };

    bool hasCurrentFile() const { return !currentKey.isEmpty(); }
    bool keepPresent(struct stat &status);
    void noteUnusable(int error);
    void noteUsable();
    void forget();
    void entryCreated(const QString &path);
    void entryChanged(const QString &path);
    void entryDeleted(const QString &path);
    bool mayBeKnown(const QString &path) const;
    QByteArray entryPath(const QString &notifiedPath) const;
    void queueScan();
    std::optional<QList<QByteArray>> listDirectory();
    bool isNewAskFile(const dirent &entry, const QByteArray &path) const;
    bool pruneKnownFiles(bool listed);
    bool stillNamesKnownFile(const QByteArray &key, const KnownFile &file, bool listed) const;
    QByteArray knownFileKey(const QByteArray &path) const;
    QByteArray knownFilePath(const QByteArray &key) const;
    void reportNewAskFiles(const QList<QByteArray> &paths);
    void reportWaitingAskFiles(const QList<QByteArray> &paths);

    QString directoryPath;
    // The directory's absolute path and a "/", encoded: the start of every entry's path.
    QByteArray entryPathPrefix;
    VDirWatch *dirWatch = nullptr;
    QTimer *periodicScan = nullptr;
    FileIdentity directoryIdentity;
    // Keyed by knownFileKey(): encoded, as the file system lists names.
    QHash<QByteArray, KnownFile> knownFiles;
    QByteArray currentKey;
    quint64 listingCount = 0;
    // The directory as it was at the latest listing that vouched for every known file, found no new
    // ask file and was safely later than the directory's last change; while the directory stays so,
    // a periodic scan has nothing to learn from listing it again.
    std::optional<DirectoryStamp> settledListing;
    // Whether the directory could not be made, found or listed when last tried: said once.
    bool unusable = false;
};
