// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "askdirectory.h"

#include "drevanalogging.h"

#include <vdirwatch.h>

#include <QDir>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <time.h>

namespace {

// How much older than a listing the directory's last change must be for the listing to be trusted
// while the directory's times stay: a change in the same tick of the file system's clock as the
// listing, just after it, leaves the same modification time. File systems keep times down to a second
// or two, and the kernel stamps them from a clock that lags by up to a scheduler tick.
constexpr qint64 racyNanoseconds = 3'000'000'000;

qint64 nanosecondsOf(const timespec &time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// A directory entry that is a regular file and not a symbolic link; the file system's entry type
// where it gives one, else lstat.
bool isRegularFileEntry(const dirent &entry, const QByteArray &path)
{
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_REG;
    struct stat status;
    return ::lstat(path.constData(), &status) == 0 && S_ISREG(status.st_mode);
}

// Whether a listing's entry is the file of the given identity, in a directory on the given device. A
// listing's inode numbers belong to the directory's own file system, so they vouch only for a file that
// fstat placed on that device; on an overlay, or where something is mounted on the entry, the listed
// number may differ from what lstat says, and the caller asks lstat.
bool listedAsFile(const dirent &entry, const FileIdentity &identity, quint64 directoryDevice)
{
    return identity.device == directoryDevice && identity.inode == quint64(entry.d_ino)
        && (entry.d_type == DT_REG || entry.d_type == DT_UNKNOWN);
}

bool isAskFileName(QByteArrayView name)
{
    return name.size() >= 4 && qstrnicmp(name.data(), 4, "ask.", 4) == 0;
}

// The last part of a path that the watcher reports in the directory.
QString entryName(const QString &notifiedPath)
{
    return notifiedPath.sliced(notifiedPath.lastIndexOf(u'/') + 1);
}

} // namespace

AskDirectory::AskDirectory(const QString &path, QObject *parent)
    : QObject(parent)
    , directoryPath(path)
    , dirWatch(new VDirWatch(this))
    , periodicScan(new QTimer(this))
{
    QString prefix = QDir(path).absoluteFilePath(QString());
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    entryPathPrefix = QFile::encodeName(prefix);

    if (!QDir().mkpath(path)) {
        qCWarning(DREVANA) << "Failed to create ask-password directory:" << path;
        unusable = true;
    }

    // The handlers run inside the watcher's own signal. A new ask file is read there at once. Anything
    // else that may matter queues a scan, as a scan may renew the watch, which must not happen inside
    // the watcher's signal. An entry that is neither an ask file nor a known file is left alone.
    connect(dirWatch, &VDirWatch::dirty, this, &AskDirectory::entryChanged);
    connect(dirWatch, &VDirWatch::created, this, &AskDirectory::entryCreated);
    connect(dirWatch, &VDirWatch::deleted, this, &AskDirectory::entryDeleted);

    // Catches what no notification told of, such as an ask file that could not be opened before.
    periodicScan->setInterval(1000);
    connect(periodicScan, &QTimer::timeout, this, [this] { scan(Listing::WhenChanged); });
    periodicScan->start();
}

AskDirectory::DirectoryStamp AskDirectory::DirectoryStamp::of(const struct stat &status)
{
    return {nanosecondsOf(status.st_mtim), nanosecondsOf(status.st_ctim), qint64(status.st_size)};
}

void AskDirectory::scan(Listing listing)
{
    struct stat status;
    if (!keepPresent(status))
        return;

    const DirectoryStamp stamp = DirectoryStamp::of(status);
    if (listing == Listing::WhenChanged && settledListing == stamp)
        return;

    timespec listingStart {};
    (void)::clock_gettime(CLOCK_REALTIME, &listingStart);
    const std::optional<QList<QByteArray>> newAskFiles = listDirectory();
    if (!newAskFiles)
        noteUnusable(errno);
    else
        noteUsable();
    const bool allVouched = pruneKnownFiles(newAskFiles.has_value());
    const bool racy = stamp.modified > nanosecondsOf(listingStart) - racyNanoseconds;
    settledListing.reset();
    if (newAskFiles && newAskFiles->isEmpty() && allVouched && !racy)
        settledListing = stamp;
    if (newAskFiles) {
        reportNewAskFiles(*newAskFiles);
        reportWaitingAskFiles(*newAskFiles);
    }
}

// Makes sure that the directory exists and is watched, and gives its status; false when it is
// missing and cannot be made. A directory made anew, or another one in its place, starts with nothing
// known. The directory is made only when missing, so a scan of a directory that stays costs one stat;
// the prefix's final '/' lets only a directory, or a link to one, pass.
bool AskDirectory::keepPresent(struct stat &status)
{
    if (::stat(entryPathPrefix.constData(), &status) != 0) {
        const int missing = errno;
        if (!QDir().mkpath(directoryPath) || ::stat(entryPathPrefix.constData(), &status) != 0) {
            noteUnusable(missing);
            forget();
            return false;
        }
    }
    const FileIdentity identity = FileIdentity::of(status);
    if (identity != directoryIdentity) {
        // The first scan, or the directory was made anew or replaced.
        forget();
        directoryIdentity = identity;
        dirWatch->removeDir(directoryPath);
        (void)dirWatch->addDir(directoryPath, VDirWatch::WatchFiles);
    } else {
        // The same directory may be back at its path after the path went (moved away and back, or a
        // new link to it): the watcher let it go with the path and watches it again here. While it
        // stays watched this costs a lookup and no call.
        (void)dirWatch->addDir(directoryPath, VDirWatch::WatchFiles);
    }
    return true;
}

// Says once that the directory cannot be used, whatever the scans that follow meet, until it can.
void AskDirectory::noteUnusable(int error)
{
    if (unusable)
        return;
    unusable = true;
    qCWarning(DREVANA).nospace() << "The ask-password directory " << directoryPath
                                 << " cannot be used: " << strerror(error)
                                 << "; no request is seen until it can";
}

void AskDirectory::noteUsable()
{
    if (!unusable)
        return;
    unusable = false;
    qCInfo(DREVANA).nospace() << "The ask-password directory " << directoryPath << " can be used again";
}

// Nothing known about the directory holds any more.
void AskDirectory::forget()
{
    Q_EMIT directoryReset();
    knownFiles.clear();
    settledListing.reset();
}

// A request is a file renamed into the directory, and the notification names it: an ask file that is
// not known yet is reported at once, with no listing first, as the listing would add nothing that a
// person waits for. Any other ask file or known file that is created may change what is known, and a
// scan settles it. A name that did not decode cleanly is left to the listing, which has its bytes.
void AskDirectory::entryCreated(const QString &notifiedPath)
{
    const QString name = entryName(notifiedPath);
    const bool askFile = isAskFileName(QFile::encodeName(name));
    if (!hasCurrentFile() && askFile && !name.contains(QChar::ReplacementCharacter)
        && !isKnownFile(entryPath(notifiedPath))) {
        Q_EMIT newAskFile(entryPath(notifiedPath));
        if (hasCurrentFile())
            return;
    }
    if (askFile || mayBeKnown(notifiedPath))
        queueScan();
}

// An entry changed in place: what a requester does to its temporary file before renaming it into an
// ask file, which tells nothing. A change to an ask file or a known one may, and a scan settles it.
void AskDirectory::entryChanged(const QString &notifiedPath)
{
    if (isAskFileName(QFile::encodeName(entryName(notifiedPath))) || mayBeKnown(notifiedPath))
        queueScan();
}

// Only a known file or the directory itself can be lost, as a requester's temporary file goes when it
// is renamed into an ask file.
void AskDirectory::entryDeleted(const QString &notifiedPath)
{
    if (mayBeKnown(notifiedPath))
        queueScan();
}

// Whether a notification's path may be the directory itself, in the watcher's spelling of it, or a
// known file: a name that did not decode cleanly may still be a known one.
bool AskDirectory::mayBeKnown(const QString &notifiedPath) const
{
    return entryName(notifiedPath).contains(QChar::ReplacementCharacter)
        || isKnownFile(entryPath(notifiedPath)) || dirWatch->contains(notifiedPath);
}

// The encoded absolute path of the entry that a notification names, as known files are looked up by.
QByteArray AskDirectory::entryPath(const QString &notifiedPath) const
{
    return entryPathPrefix + QFile::encodeName(entryName(notifiedPath));
}

void AskDirectory::queueScan()
{
    QMetaObject::invokeMethod(
        this, [this] { scan(Listing::Always); }, Qt::QueuedConnection);
}

bool AskDirectory::isKnownFile(const QByteArray &path) const
{
    return knownFiles.contains(knownFileKey(path));
}

void AskDirectory::recordExamined(const QByteArray &path, const FileIdentity &identity)
{
    knownFiles.insert(knownFileKey(path), {identity});
    // No listing has vouched for it yet.
    settledListing.reset();
}

// A file directly in the ask directory is known by its entry name, as a listing shows it, and any other
// by its absolute path (which no entry name can be, having a '/').
QByteArray AskDirectory::knownFileKey(const QByteArray &path) const
{
    if (path.size() > entryPathPrefix.size() && path.startsWith(entryPathPrefix)
        && !path.sliced(entryPathPrefix.size()).contains('/'))
        return path.sliced(entryPathPrefix.size());
    return path;
}

// The encoded absolute path of a known file's key.
QByteArray AskDirectory::knownFilePath(const QByteArray &key) const
{
    return key.startsWith('/') ? key : entryPathPrefix + key;
}

// Reads the directory once, for both halves of a scan: notes on each known file what the listing shows
// under its path, and returns the "ask.*" entries (matched in any letter case) that are regular files,
// not links, and not known as the very file listed, in the order the file system lists them; nothing
// when the directory cannot be read. This runs every second: a directory littered with stale files
// costs one hash lookup per entry and no call per file.
std::optional<QList<QByteArray>> AskDirectory::listDirectory()
{
    std::unique_ptr<DIR, int (*)(DIR *)> entries(::opendir(entryPathPrefix.constData()), ::closedir);
    if (!entries)
        return std::nullopt;
    const quint64 listing = ++listingCount;
    QList<QByteArray> newAskFiles;
    while (const dirent *entry = ::readdir(entries.get())) {
        // Looked up in place, without a copy of the name.
        const QByteArray name = QByteArray::fromRawData(entry->d_name, qstrlen(entry->d_name));
        const auto known = knownFiles.find(name);
        if (known != knownFiles.end()) {
            known->listedIn = listing;
            known->listedAsSame = listedAsFile(*entry, known->identity, directoryIdentity.device);
            if (known->listedAsSame)
                continue;
        }
        if (!isAskFileName(name))
            continue;
        const QByteArray path = entryPathPrefix + name;
        if (isRegularFileEntry(*entry, path))
            newAskFiles.append(path);
    }
    return newAskFiles;
}

// Forgets the known files that are gone or replaced, reporting it when the current file is one.
// listed tells whether the latest listing read the whole directory. True when that listing alone
// vouched for every file kept.
bool AskDirectory::pruneKnownFiles(bool listed)
{
    bool allVouched = listed;
    for (auto entry = knownFiles.begin(); entry != knownFiles.end();) {
        if (stillNamesKnownFile(entry.key(), entry.value(), listed)) {
            allVouched = allVouched && entry->listedIn == listingCount && entry->listedAsSame;
            ++entry;
            continue;
        }
        const bool current = hasCurrentFile() && entry.key() == currentKey;
        entry = knownFiles.erase(entry);
        if (current)
            Q_EMIT currentFileGone();
    }
    return allVouched;
}

// Whether the known file's path still leads to the file that was examined under it: the listing settles
// it when it showed that file there, or nothing at all; lstat settles the rest.
bool AskDirectory::stillNamesKnownFile(const QByteArray &key, const KnownFile &file, bool listed) const
{
    const bool inLatestListing = listed && file.listedIn == listingCount;
    if (inLatestListing && file.listedAsSame)
        return true;
    const bool inDirectory = !key.contains('/');
    if (listed && !inLatestListing && inDirectory)
        return false;
    struct stat status;
    return ::lstat(knownFilePath(key).constData(), &status) == 0 && FileIdentity::of(status) == file.identity;
}

// Tells which files of a listing wait behind the current file; the one that became current in this
// very scan is known by now.
void AskDirectory::reportWaitingAskFiles(const QList<QByteArray> &paths)
{
    if (!hasCurrentFile())
        return;
    QList<QByteArray> waiting;
    for (const QByteArray &path : paths) {
        if (!isKnownFile(path))
            waiting.append(path);
    }
    Q_EMIT waitingAskFiles(waiting);
}

// Reports the files of a listing in turn, until one of them becomes the current file.
void AskDirectory::reportNewAskFiles(const QList<QByteArray> &paths)
{
    for (const QByteArray &path : paths) {
        if (hasCurrentFile())
            return;
        // Listed as new because the listing could not vouch for it, yet lstat found the known file.
        if (!isKnownFile(path))
            Q_EMIT newAskFile(path);
    }
}
