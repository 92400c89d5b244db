#include "askpasswordagent.h"

#include "askpassworddialog.h"
#include "drevanalogging.h"
#include "requestername.h"

#include <chronotimer.h>
#include <secretbytes.h>
#include <uniquefd.h>
#include <vdirwatch.h>
#include <vlocalizedstring.h>
#include <vpassword.h>
#include <vpasswordlineedit.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr const char *translationDomain = "brisna_drevana";

// How much older than a listing the directory's last change must be for the listing to be trusted
// while the directory's times stay: a change in the same tick of the file system's clock as the
// listing, just after it, leaves the same modification time. File systems keep times down to a second
// or two, and the kernel stamps them from a clock that lags by up to a scheduler tick.
constexpr qint64 racyNanoseconds = 3'000'000'000;

qint64 nanosecondsOf(const timespec &time)
{
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}
constexpr qint64 maximumAskFileSize = 1048576;

// Opens the ask file without following a link or waiting on a FIFO into file; the identity of what
// was opened, or nothing when it is not a regular file that can be opened.
std::optional<FileIdentity> openAskFile(const QString &path, UniqueFd &file, qint64 &size)
{
    file.reset(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file.isValid())
        return std::nullopt;
    struct stat status;
    if (::fstat(file.get(), &status) != 0 || (status.st_mode & S_IFMT) != S_IFREG)
        return std::nullopt;
    size = status.st_size;
    return FileIdentity::of(status);
}

// The whole content, or nothing when it is larger than an ask file may be or unreadable. The read
// asks for one byte more than fstat saw, not for the largest size at once: a file that has grown since
// is read on up to one byte past the limit. A regular file reads short only at its end, so the usual
// file takes one read.
std::optional<QByteArray> readAskFile(int file, qint64 size)
{
    if (size > maximumAskFileSize)
        return std::nullopt;
    QByteArray content(size + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        const size_t wanted = size_t(content.size() - filled);
        const ssize_t count = ::read(file, content.data() + filled, wanted);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        filled += count;
        if (size_t(count) < wanted)
            break;
        if (filled > maximumAskFileSize)
            return std::nullopt;
        content.resize(maximumAskFileSize + 1);
    }
    content.truncate(filled);
    return content;
}

// An absolute path, without NUL bytes, of an existing socket (links followed).
bool isReplySocket(const QString &socketPath)
{
    if (QDir::isRelativePath(socketPath))
        return false;
    const QByteArray encoded = QFile::encodeName(socketPath);
    if (encoded.contains('\0'))
        return false;
    struct stat status;
    return ::stat(encoded.constData(), &status) == 0 && (status.st_mode & S_IFMT) == S_IFSOCK;
}

// The text of a number-valued key. The toolkit's conversion stops at a NUL character and would read
// "5\0x" as 5: text with one is no number, and reads as 0 like any other.
QString numberText(const AskFields &fields, const QString &key)
{
    const QString text = fields.value(key);
    return text.contains(QChar(u'\0')) ? QString() : text;
}

constexpr auto defaultIconName = "dialog-password";

// Icon values are icon-theme names. The theme lookup takes an absolute path as a file to load and
// joins a relative one onto the theme folders, so a value with a '/' (or "." and "..") would make it
// read files outside the icon themes: such a value gets no icon, like an empty one.
QIcon requestIcon(const AskFields &fields, RequestIcons &icons)
{
    const QString name = fields.value(QStringLiteral("Icon"), QString::fromLatin1(defaultIconName));
    if (name.isEmpty() || name.contains(u'/') || name == u"." || name == u"..")
        return QIcon();
    return icons.icon(name);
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

bool isAskFileName(const char *name)
{
    return qstrnicmp(name, "ask.", 4) == 0;
}

} // namespace

AskPasswordAgent::AskPasswordAgent(const QString &directory, QObject *parent)
    : QObject(parent)
    , directory(directory)
    , dirWatch(new VDirWatch(this))
{
    QString prefix = QDir(directory).absoluteFilePath(QString());
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    entryPathPrefix = QFile::encodeName(prefix);

    if (!QDir().mkpath(directory))
        qCWarning(DREVANA) << "Failed to create ask-password directory:" << directory;

    // Scans are queued, so that a scan never runs inside the watcher's own signal and may renew the
    // watch. A notification lists the directory, but for a new ask file, which is read at once (that
    // renews nothing), and an entry that is neither an ask file nor known.
    connect(dirWatch, &VDirWatch::dirty, this, &AskPasswordAgent::entryChanged);
    connect(dirWatch, &VDirWatch::created, this, &AskPasswordAgent::entryCreated);
    connect(dirWatch, &VDirWatch::deleted, this, &AskPasswordAgent::entryDeleted);

    // Catches what no notification told of, such as an ask file that could not be opened before.
    auto *periodicScan = new QTimer(this);
    periodicScan->setInterval(1000);
    connect(periodicScan, &QTimer::timeout, this, [this] { scan(Listing::WhenChanged); });
    periodicScan->start();

    QTimer::singleShot(0, this, &AskPasswordAgent::scanDirectory);
    // After the first scan, so that a request waiting at start-up is not kept waiting for it.
    QTimer::singleShot(0, this, &AskPasswordAgent::warmUpDialog);
}

AskPasswordAgent::~AskPasswordAgent()
{
    endCurrentRequest();
}

void AskPasswordAgent::scanDirectory()
{
    scan(Listing::Always);
}

AskPasswordAgent::DirectoryStamp AskPasswordAgent::DirectoryStamp::of(const struct stat &status)
{
    return {nanosecondsOf(status.st_mtim), nanosecondsOf(status.st_ctim), qint64(status.st_size)};
}

// A periodic scan lists the directory only when that may show something new: the directory changed
// since the settled listing, or a known file or a new ask file needs another look. Every other scan,
// one of a change notification among them, lists it.
void AskPasswordAgent::scan(Listing listing)
{
    // Made only when missing: a scan of a directory that stays costs one stat. The prefix's final '/'
    // lets only a directory, or a link to one, pass.
    struct stat status;
    if (::stat(entryPathPrefix.constData(), &status) != 0
        && (!QDir().mkpath(directory) || ::stat(entryPathPrefix.constData(), &status) != 0)) {
        endCurrentRequest();
        knownFiles.clear();
        settledListing.reset();
        return;
    }

    const FileIdentity identity = FileIdentity::of(status);
    if (identity != directoryIdentity) {
        // First scan, or the directory was re-created or replaced: nothing known holds any more.
        endCurrentRequest();
        knownFiles.clear();
        settledListing.reset();
        directoryIdentity = identity;
        dirWatch->removeDir(directory);
        (void)dirWatch->addDir(directory, VDirWatch::WatchFiles);
    }

    const DirectoryStamp stamp = DirectoryStamp::of(status);
    if (listing == Listing::WhenChanged && settledListing == stamp)
        return;

    timespec listingStart {};
    (void)::clock_gettime(CLOCK_REALTIME, &listingStart);
    const std::optional<QStringList> newAskFiles = listDirectory();
    const bool allVouched = pruneKnownFiles(newAskFiles.has_value());
    const bool racy = stamp.modified > nanosecondsOf(listingStart) - racyNanoseconds;
    settledListing.reset();
    if (newAskFiles && newAskFiles->isEmpty() && allVouched && !racy)
        settledListing = stamp;
    if (dialog || !newAskFiles)
        return;
    processNewAskFiles(*newAskFiles);
}

// A request is a file renamed into the directory, and the notification names it: an ask file that is
// not known yet is read right away, with no listing first, as the listing would add nothing that a
// person waits for. Any other ask file or known file that is created may change what is known, and a
// scan settles it.
void AskPasswordAgent::entryCreated(const QString &path)
{
    const QString name = entryName(path);
    const bool askFile = isAskFileName(QFile::encodeName(name).constData());
    if (!dialog && askFile && !isKnownFile(entryPath(name))) {
        processAskFile(entryPath(name));
        if (dialog)
            return;
    }
    if (askFile || mayBeKnown(path))
        queueScan();
}

// An entry changed in place: what a requester does to its temporary file before renaming it into an
// ask file, which tells nothing. A change to an ask file or a known one may, and a scan settles it.
void AskPasswordAgent::entryChanged(const QString &path)
{
    if (isAskFileName(QFile::encodeName(entryName(path)).constData()) || mayBeKnown(path))
        queueScan();
}

// Only a known file or the directory itself can be lost, as a requester's temporary file goes when it
// is renamed into an ask file.
void AskPasswordAgent::entryDeleted(const QString &path)
{
    if (mayBeKnown(path))
        queueScan();
}

// Whether a notification's path may be the directory itself, in the watcher's spelling of it, or a
// known file: a name that did not decode cleanly may still be a known one.
bool AskPasswordAgent::mayBeKnown(const QString &path) const
{
    const QString name = entryName(path);
    return name.contains(QChar::ReplacementCharacter) || isKnownFile(entryPath(name))
        || dirWatch->contains(path);
}

// The last part of a path that the watcher reports in the directory.
QString AskPasswordAgent::entryName(const QString &path)
{
    return path.sliced(path.lastIndexOf(u'/') + 1);
}

// The absolute path of an entry of the directory, as known files are looked up by.
QString AskPasswordAgent::entryPath(const QString &name) const
{
    return QFile::decodeName(entryPathPrefix) + name;
}

void AskPasswordAgent::queueScan()
{
    QMetaObject::invokeMethod(this, &AskPasswordAgent::scanDirectory, Qt::QueuedConnection);
}

bool AskPasswordAgent::isKnownFile(const QString &path) const
{
    return knownFiles.contains(knownFileKey(path));
}

// A file directly in the ask directory is known by its entry name, as a listing shows it, and any other
// by its absolute path (which no entry name can be, having a '/').
QByteArray AskPasswordAgent::knownFileKey(const QString &path) const
{
    QByteArray encoded = QFile::encodeName(path);
    if (encoded.size() > entryPathPrefix.size() && encoded.startsWith(entryPathPrefix)
        && !encoded.sliced(entryPathPrefix.size()).contains('/'))
        encoded.remove(0, entryPathPrefix.size());
    return encoded;
}

// The encoded absolute path of a known file's key.
QByteArray AskPasswordAgent::knownFilePath(const QByteArray &key) const
{
    return key.startsWith('/') ? key : entryPathPrefix + key;
}

// Reads the directory once, for both halves of a scan: notes on each known file what the listing shows
// under its path, and returns the "ask.*" entries (matched in any letter case) that are regular files,
// not links, and not known as the very file listed, in the order the file system lists them; nothing
// when the directory cannot be read. This runs every second: a directory littered with stale files
// costs one hash lookup per entry and no call per file.
std::optional<QStringList> AskPasswordAgent::listDirectory()
{
    std::unique_ptr<DIR, int (*)(DIR *)> entries(::opendir(entryPathPrefix.constData()), ::closedir);
    if (!entries)
        return std::nullopt;
    const quint64 listing = ++listingCount;
    QStringList newAskFiles;
    while (const dirent *entry = ::readdir(entries.get())) {
        // Looked up in place, without a copy of the name.
        const auto known = knownFiles.find(QByteArray::fromRawData(entry->d_name, qstrlen(entry->d_name)));
        if (known != knownFiles.end()) {
            known->listedIn = listing;
            known->listedAsSame = listedAsFile(*entry, known->identity, directoryIdentity.device);
            if (known->listedAsSame)
                continue;
        }
        if (!isAskFileName(entry->d_name))
            continue;
        const QByteArray path = entryPathPrefix + entry->d_name;
        if (isRegularFileEntry(*entry, path))
            newAskFiles.append(QFile::decodeName(path));
    }
    return newAskFiles;
}

// Forgets the known files that are gone or replaced, ending the current request when its file is one.
// listed tells whether the latest listing read the whole directory. True when that listing alone
// vouched for every file kept.
bool AskPasswordAgent::pruneKnownFiles(bool listed)
{
    const QByteArray currentKey = knownFileKey(currentAskPath);
    bool allVouched = listed;
    for (auto entry = knownFiles.begin(); entry != knownFiles.end();) {
        if (stillNamesKnownFile(entry.key(), entry.value(), listed)) {
            allVouched = allVouched && entry->listedIn == listingCount && entry->listedAsSame;
            ++entry;
            continue;
        }
        if (!currentAskPath.isEmpty() && entry.key() == currentKey)
            endCurrentRequest();
        entry = knownFiles.erase(entry);
    }
    return allVouched;
}

// Whether the known file's path still leads to the file that was examined under it: the listing settles
// it when it showed that file there, or nothing at all; lstat settles the rest.
bool AskPasswordAgent::stillNamesKnownFile(const QByteArray &key, const KnownFile &file, bool listed) const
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

void AskPasswordAgent::processNewAskFiles(const QStringList &paths)
{
    for (const QString &path : paths) {
        // Listed as new because the listing could not vouch for it, yet lstat found the known file.
        if (isKnownFile(path))
            continue;
        processAskFile(path);
        if (dialog)
            return;
    }
}

void AskPasswordAgent::processAskFile(const QString &path)
{
    // A second request would take over the current one's socket and leave its dialog answering there.
    if (dialog)
        return;
    UniqueFd askFile;
    qint64 size = 0;
    const std::optional<FileIdentity> identity = openAskFile(path, askFile, size);
    if (!identity)
        return;
    // Recorded before any other check, so that a bad file is read only once while it stays.
    knownFiles.insert(knownFileKey(path), {*identity});
    // No listing has vouched for it yet.
    settledListing.reset();

    const std::optional<QByteArray> content = readAskFile(askFile.get(), size);
    if (!content)
        return;
    const AskFields fields = parseAskFile(*content);

    const QString socketPath = fields.value(QStringLiteral("Socket"));
    if (!isReplySocket(socketPath)) {
        qCWarning(DREVANA) << "Invalid Socket= in" << path;
        return;
    }

    const quint64 notAfter = numberText(fields, QStringLiteral("NotAfter")).toULongLong(nullptr, 10);
    if (notAfter != 0 && remainingUntil(notAfter) == 0ns)
        return;

    const int pid = numberText(fields, QStringLiteral("PID")).toInt(nullptr, 10);
    if (pid <= 0) {
        qCWarning(DREVANA) << "Invalid PID= in" << path;
        return;
    }

    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.isValid()) {
        // A requester that is already gone needs no answer.
        const int error = errno;
        if (error != ESRCH)
            qCWarning(DREVANA) << "Failed to monitor password requester:" << std::strerror(error);
        return;
    }

    // A name that cannot be read leaves out the line that shows it, nothing more.
    const RequesterName requester = RequesterName::read(pid, pidfd.get());
    if (requester.isEmpty())
        qCDebug(DREVANA) << "Requester of" << path << "not named: process" << pid << "unreadable or gone";
    else
        qCDebug(DREVANA).noquote() << requester.logLine();

    currentAskPath = path;
    currentSocketPath = socketPath;
    requestContext = new QObject(this);
    watchRequester(pidfd.release());
    if (notAfter != 0)
        armDeadline(notAfter);
    openDialog(fields, requester);
}

void AskPasswordAgent::watchRequester(int pidfd)
{
    auto *notifier = new QSocketNotifier(pidfd, QSocketNotifier::Read, requestContext);
    // The notifier's end is the one place that closes the pidfd, however the request ends.
    connect(notifier, &QObject::destroyed, this, [pidfd] { (void)::close(pidfd); });
    // A pidfd turns readable when its process has exited.
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        endCurrentRequest();
        scanDirectory();
    });
}

void AskPasswordAgent::armDeadline(quint64 notAfter)
{
    auto *deadline = new QChronoTimer(requestContext);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    // A timer may fire before NotAfter (its range is limited); it then waits for the time left.
    connect(deadline, &QChronoTimer::timeout, this, [this, notAfter, deadline] {
        const std::chrono::nanoseconds remaining = remainingUntil(notAfter);
        if (remaining > 0ns) {
            deadline->setInterval(remaining);
            deadline->start();
            return;
        }
        endCurrentRequest();
        scanDirectory();
    });
    deadline->setInterval(remainingUntil(notAfter));
    deadline->start();
}

// The first dialog of a process would set up what every later one finds ready: the style, the fonts
// and their glyphs, the theme's icons, the translations, the native window and its cursor. A dialog as
// a request without options gets it is built, laid out, painted into an image and given its native
// window, never mapped, and thrown away, so that a person waiting for the first request does not wait
// for that.
void AskPasswordAgent::warmUpDialog()
{
    if (dialog)
        return;
    // Besides the default icon, the one that disk unlocking asks with.
    (void)icons.icon(QStringLiteral("drive-harddisk"));
    {
        // This process names itself, as a requester is named.
        const UniqueFd self(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
        AskPasswordDialog warm;
        configureDialog(warm, AskFields(), RequesterName::read(::getpid(), self.get()));
        warm.adjustSize();
        QImage image(warm.size() * warm.devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(warm.devicePixelRatioF());
        warm.render(&image);
        (void)warm.winId();
        if (QWindow *window = warm.windowHandle())
            window->setCursor(warm.cursor());
    }
    // What the warm-up only passed through (the painted image, the icons' full-size images) goes back
    // to the system instead of staying in the idle process.
    (void)::malloc_trim(0);
}

void AskPasswordAgent::configureDialog(AskPasswordDialog &dialog, const AskFields &fields,
                                       const RequesterName &requester)
{
    dialog.setWindowTitle(vi18ndc(translationDomain, "@title:window", "Password Required").toString());

    const QString message = fields.value(QStringLiteral("Message"));
    dialog.setPrompt(message.isEmpty() ? vi18ndc(translationDomain, "@label", "Password:").toString()
                                       : message.toHtmlEscaped());
    dialog.setDetail(requester.line());

    const QIcon icon = requestIcon(fields, icons);
    dialog.setIcon(icon);
    dialog.setWindowIcon(icon);

    auto *passwordLine = dialog.findChild<VPasswordLineEdit *>();
    if (parseAskBoolean(fields.value(QStringLiteral("Silent")))) {
        passwordLine->setEchoMode(QLineEdit::NoEcho);
        passwordLine->setRevealPasswordMode(VPassword::RevealMode::Never);
    } else if (parseAskBoolean(fields.value(QStringLiteral("Echo")))) {
        passwordLine->setEchoMode(QLineEdit::Normal);
    }
}

void AskPasswordAgent::openDialog(const AskFields &fields, const RequesterName &requester)
{
    // A top-level window without parent: endCurrentRequest deletes it.
    dialog = new AskPasswordDialog;
    configureDialog(*dialog, fields, requester);

    connect(dialog, &VPasswordDialog::gotPassword, this,
            [this](const QString &password, bool) { answerRequest(password, true); });
    connect(dialog, &QDialog::rejected, this, [this] { answerRequest(QString(), false); });
    // Only a deletion by someone else reaches this: endCurrentRequest disconnects the dialog first.
    // The request must not stay half-current with its notifier and timer.
    connect(dialog, &QObject::destroyed, this, [this] {
        dialog = nullptr;
        endCurrentRequest();
        scanDirectory();
    });

    dialog->show();
}

void AskPasswordAgent::endCurrentRequest()
{
    if (dialog) {
        disconnect(dialog, nullptr, this, nullptr);
        dialog->hide();
        // This may run inside one of the dialog's own signals. Its password line overwrites the typed
        // text as it goes, off the path that answered.
        dialog->deleteLater();
        dialog = nullptr;
    }
    // Deletes the notifier (closing the pidfd) and the deadline timer at once, so neither fires again.
    delete requestContext;
    requestContext = nullptr;
    currentAskPath.clear();
    currentSocketPath.clear();
}

void AskPasswordAgent::answerRequest(const QString &password, bool ok)
{
    const int result = sendReply(password, ok);
    // A requester whose socket is gone has stopped waiting; the request is over all the same.
    if (result >= 0 || result == -ENOENT || result == -ECONNREFUSED) {
        endCurrentRequest();
        scanDirectory();
        return;
    }
    // Deferred: the dialog is still inside its own confirmation, which hides it afterwards.
    QTimer::singleShot(0, this, [this, failedDialog = QPointer<AskPasswordDialog>(dialog)] {
        showReplyError(failedDialog);
    });
}

int AskPasswordAgent::sendReply(const QString &password, bool ok)
{
    UniqueFd replySocket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!replySocket.isValid()) {
        const int error = errno;
        qCWarning(DREVANA) << "Failed to create password response socket:" << std::strerror(error);
        return -error;
    }

    const QByteArray encodedPath = QFile::encodeName(currentSocketPath);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path field must keep a terminating zero byte.
    if (encodedPath.size() >= qsizetype(sizeof address.sun_path)) {
        qCWarning(DREVANA) << "Password response socket path is too long:" << currentSocketPath;
        return -ENAMETOOLONG;
    }
    std::memcpy(address.sun_path, encodedPath.constData(), encodedPath.size());

    // The datagram carries the password: it lives in memory that is overwritten once it is sent.
    const SecretBytes payload = ok ? SecretBytes::fromUtf16(password, "+") : SecretBytes::fromUtf16({}, "-");
    if (payload.isEmpty())
        return -ENOMEM;
    if (::sendto(replySocket.get(), payload.data(), payload.size(), 0,
                 reinterpret_cast<const sockaddr *>(&address), sizeof address)
        < 0) {
        const int error = errno;
        qCWarning(DREVANA) << "Failed to send password response:" << std::strerror(error);
        return -error;
    }
    return 0;
}

void AskPasswordAgent::showReplyError(const QPointer<AskPasswordDialog> &failedDialog)
{
    if (!failedDialog || failedDialog.data() != dialog.data())
        return;
    failedDialog->showErrorMessage(
        vi18ndc(translationDomain, "@info", "Could not send the password response. Please try again.")
            .toString(),
        VPasswordDialog::PasswordError);
    failedDialog->show();
}
