#pragma once

#include "askfileparser.h"
#include "fileidentity.h"
#include "requesticons.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class AskPasswordDialog;
class RequesterName;
class VDirWatch;

// The user's password agent: watches one ask directory, shows one password request at a time in a
// dialog and sends the answer to the requester's socket.
class AskPasswordAgent : public QObject
{
    Q_OBJECT

public:
    // Creates directory (with its parents) if missing and scans it as soon as the event loop runs;
    // never fails, a directory that cannot be created is logged and retried by every scan.
    AskPasswordAgent(const QString &directory, QObject *parent);
    // Ends the current request without a reply.
    ~AskPasswordAgent() override;

    // Keeps the directory present and watched, forgets ask files that are gone or replaced (ending
    // their request), and while no dialog is shown processes each new "ask.*" file until one opens a
    // dialog.
    void scanDirectory();

    // The number of directory listings made so far, each scan making at most one; for tests and
    // benchmarks.
    quint64 listingsMade() const { return listingCount; }

    // Examines the ask file at the absolute path and, when it is a valid and live request, makes it
    // the current request and shows its dialog; a bad file is skipped and, once opened as a regular
    // file, remembered. While a request is current it does nothing: the file stays new for a later scan.
    void processAskFile(const QString &path);

    // The ask directory given at construction, unchanged.
    QString askDirectory() const { return directory; }

    // True when the file at path has been examined and is remembered as such.
    bool isKnownFile(const QString &path) const;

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

    enum class Listing { Always, WhenChanged };

    void scan(Listing listing);
    void entryCreated(const QString &path);
    void entryChanged(const QString &path);
    void entryDeleted(const QString &path);
    bool mayBeKnown(const QString &path) const;
    static QString entryName(const QString &path);
    QString entryPath(const QString &name) const;
    void queueScan();
    std::optional<QStringList> listDirectory();
    bool pruneKnownFiles(bool listed);
    bool stillNamesKnownFile(const QByteArray &key, const KnownFile &file, bool listed) const;
    QByteArray knownFileKey(const QString &path) const;
    QByteArray knownFilePath(const QByteArray &key) const;
    void processNewAskFiles(const QStringList &paths);
    void watchRequester(int pidfd);
    void armDeadline(quint64 notAfter);
    void warmUpDialog();
    void configureDialog(AskPasswordDialog &dialog, const AskFields &fields, const RequesterName &requester);
    void openDialog(const AskFields &fields, const RequesterName &requester);
    void endCurrentRequest();
    void answerRequest(const QString &password, bool ok);
    int sendReply(const QString &password, bool ok);
    void showReplyError(const QPointer<AskPasswordDialog> &failedDialog);

    QString directory;
    // The directory's absolute path and a "/", encoded: the start of every entry's path.
    QByteArray entryPathPrefix;
    VDirWatch *dirWatch = nullptr;
    FileIdentity directoryIdentity;
    // Keyed by knownFileKey(): encoded, as the file system lists names.
    QHash<QByteArray, KnownFile> knownFiles;
    quint64 listingCount = 0;
    // The directory as it was at the latest listing that vouched for every known file, found no new
    // ask file and was safely later than the directory's last change; while the directory stays so,
    // a periodic scan has nothing to learn from listing it again.
    std::optional<DirectoryStamp> settledListing;
    QString currentAskPath;
    QString currentSocketPath;
    QObject *requestContext = nullptr;
    QPointer<AskPasswordDialog> dialog;
    RequestIcons icons;
};
