// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "askpasswordagent.h"

#include "askdirectory.h"
#include "askfileparser.h"
#include "askpassworddialog.h"
#include "drevanalogging.h"
#include "drevanatranslation.h"
#include "passwordreply.h"
#include "requestdialog.h"
#include "requestername.h"
#include "wholefile.h"

#include <chronotimer.h>
#include <uniquefd.h>
#include <vlocalizedstring.h>

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr qint64 maximumAskFileSize = 1048576;

// Opens the ask file at the encoded path without following a link or waiting on a FIFO, and gives its
// status; 0, or a negative errno (-EINVAL when it is no regular file).
int openAskFile(const QByteArray &path, UniqueFd &file, struct stat &status)
{
    file.reset(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file.isValid() || ::fstat(file.get(), &status) != 0)
        return -errno;
    return (status.st_mode & S_IFMT) == S_IFREG ? 0 : -EINVAL;
}

// The whole content of an ask file that fstat saw at size bytes; 0, or a negative errno (-EFBIG when it
// is larger than an ask file may be). The first read asks for one byte more than fstat saw, not for the
// largest size at once: a file that has grown since is read on up to one byte past the limit. A regular
// file reads short only at its end, so the usual file takes one read.
int readAskFile(int file, qint64 size, QByteArray &content)
{
    if (size > maximumAskFileSize)
        return -EFBIG;
    const int result = readWholeFile(file, maximumAskFileSize + 1, size + 1, content);
    if (result < 0)
        return result;
    return content.size() > maximumAskFileSize ? -EFBIG : 0;
}

// An absolute path, without NUL bytes, of an existing socket (links followed). Absolute means beginning
// with '/': Qt's own test counts its resource paths (":/x") as absolute, which the system resolves
// against the working directory.
bool isReplySocket(const QString &socketPath)
{
    if (!socketPath.startsWith(u'/'))
        return false;
    const QByteArray encoded = QFile::encodeName(socketPath);
    if (encoded.contains('\0'))
        return false;
    struct stat status;
    return ::stat(encoded.constData(), &status) == 0 && (status.st_mode & S_IFMT) == S_IFSOCK;
}

// The text of a number-valued key. The toolkit's conversion stops at a NUL character and would read
// "5\0x" as 5: text with one is no number, and reads as 0 like any other.
QString numberText(const AskFields &fields, QLatin1StringView key)
{
    const QString text = fields.value(key);
    return text.contains(QChar(u'\0')) ? QString() : text;
}

// What an ask file asks for, once it has passed the checks that every request shown passes.
struct AskRequest
{
    AskFields fields;
    QString socketPath;
    quint64 notAfter = 0;
    int pid = 0;
};

enum class RequestFault { None, Unreadable, InvalidSocket, Expired, InvalidPid };

// Reads and checks the opened ask file that fstat saw as status: the reply socket, the deadline, the
// requester's process id.
RequestFault readRequest(int file, const struct stat &status, AskRequest &request)
{
    QByteArray content;
    if (readAskFile(file, status.st_size, content) < 0)
        return RequestFault::Unreadable;
    request.fields = parseAskFile(content);
    request.socketPath = request.fields.value(AskKey::socket);
    if (!isReplySocket(request.socketPath))
        return RequestFault::InvalidSocket;
    request.notAfter = numberText(request.fields, AskKey::notAfter).toULongLong(nullptr, 10);
    if (request.notAfter != 0 && remainingUntil(request.notAfter) == 0ns)
        return RequestFault::Expired;
    request.pid = numberText(request.fields, AskKey::pid).toInt(nullptr, 10);
    return request.pid > 0 ? RequestFault::None : RequestFault::InvalidPid;
}

// Whether the ask file at the encoded path is a request that would be shown once it is its turn: a
// valid file whose requester still runs. Reads it without remembering it, and logs nothing.
bool isLiveRequest(const QByteArray &path)
{
    UniqueFd file;
    struct stat status;
    AskRequest request;
    if (openAskFile(path, file, status) < 0 || readRequest(file.get(), status, request) != RequestFault::None)
        return false;
    return ::kill(request.pid, 0) == 0 || errno == EPERM;
}

// Seconds left before the deadline, rounded up: what a person reads as "so many seconds left".
qint64 secondsLeft(quint64 notAfter)
{
    const std::chrono::nanoseconds remaining = remainingUntil(notAfter);
    return std::chrono::ceil<std::chrono::seconds>(remaining).count();
}

} // namespace

AskPasswordAgent::AskPasswordAgent(const QString &directory, QObject *parent)
    : QObject(parent)
    , askFiles(new AskDirectory(directory, this))
{
    connect(askFiles, &AskDirectory::newAskFile, this, &AskPasswordAgent::examineAskFile);
    connect(askFiles, &AskDirectory::currentFileGone, this, &AskPasswordAgent::endCurrentRequest);
    connect(askFiles, &AskDirectory::directoryReset, this, &AskPasswordAgent::endCurrentRequest);
    connect(askFiles, &AskDirectory::waitingAskFiles, this, &AskPasswordAgent::showWaitingRequests);

    QTimer::singleShot(0, this, &AskPasswordAgent::scanDirectory);
    // After the first scan, so that a request waiting at start-up is not kept waiting for it.
    QTimer::singleShot(0, this, &AskPasswordAgent::warmUpDialog);
    // The release of the fonts after a quiet spell takes what the warm-up made: it is made again
    // there, so that the request after a quiet spell finds it as one back to back does.
    AskPasswordDialog::setAfterFontRelease(this, [this] { warmUpDialog(); });
}

AskPasswordAgent::~AskPasswordAgent()
{
    endCurrentRequest();
}

void AskPasswordAgent::scanDirectory()
{
    askFiles->scan(AskDirectory::Listing::Always);
}

quint64 AskPasswordAgent::listingsMade() const
{
    return askFiles->listingsMade();
}

QString AskPasswordAgent::askDirectory() const
{
    return askFiles->path();
}

bool AskPasswordAgent::isKnownFile(const QString &path) const
{
    return askFiles->isKnownFile(QFile::encodeName(path));
}

QTimer *AskPasswordAgent::periodicScanTimer() const
{
    return askFiles->periodicScanTimer();
}

void AskPasswordAgent::processAskFile(const QString &path)
{
    examineAskFile(QFile::encodeName(path));
}

void AskPasswordAgent::examineAskFile(const QByteArray &path)
{
    // A second request would take over the current one's socket and leave its dialog answering there.
    if (dialog)
        return;
    UniqueFd askFile;
    struct stat status;
    if (openAskFile(path, askFile, status) < 0)
        return;
    // Recorded before any other check, so that a bad file is read only once while it stays.
    askFiles->recordExamined(path, FileIdentity::of(status));

    AskRequest request;
    switch (readRequest(askFile.get(), status, request)) {
    case RequestFault::None:
        break;
    case RequestFault::InvalidSocket:
        qCWarning(DREVANA) << "Invalid Socket= in" << QFile::decodeName(path);
        return;
    case RequestFault::InvalidPid:
        qCWarning(DREVANA) << "Invalid PID= in" << QFile::decodeName(path);
        return;
    case RequestFault::Unreadable:
    case RequestFault::Expired:
        return;
    }
    const QString shownPath = QFile::decodeName(path);
    const AskFields &fields = request.fields;
    const QString &socketPath = request.socketPath;
    const quint64 notAfter = request.notAfter;
    const int pid = request.pid;

    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd.isValid()) {
        // A requester that is already gone needs no answer.
        const int error = errno;
        if (error != ESRCH)
            qCWarning(DREVANA) << "Failed to monitor password requester:" << std::strerror(error);
        return;
    }

    // A name that cannot be read leaves out the line that shows it, nothing more.
    // The file's owner is the one who asks: a process of anybody else is not named.
    struct stat askFileStatus;
    const uid_t owner = ::fstat(askFile.get(), &askFileStatus) == 0 ? askFileStatus.st_uid : uid_t(-1);
    const RequesterName requester = RequesterName::read(pid, pidfd.get(), owner);
    if (requester.isEmpty())
        qCDebug(DREVANA) << "Requester of" << shownPath << "not named: process" << pid
                         << "unreadable or gone";
    else
        qCDebug(DREVANA).noquote() << requester.logLine();

    askFiles->setCurrentFile(path);
    currentSocketPath = socketPath;
    currentShownPath = shownPath;
    requestContext = new QObject(this);
    watchRequester(pidfd.release());
    openDialog(fields, requester);
    if (notAfter != 0) {
        armDeadline(notAfter);
        startCountdown(notAfter);
    }
}

void AskPasswordAgent::openDialog(const AskFields &fields, const RequesterName &requester)
{
    // A top-level window without parent: endCurrentRequest deletes it.
    dialog = new AskPasswordDialog;
    configureRequestDialog(*dialog, fields, requester, icons);
    connect(dialog, &VPasswordDialog::gotPassword, this,
            [this](const QString &password, bool) { answerRequest(password, true); });
    connect(dialog, &QDialog::rejected, this, [this] { answerRequest(QString(), false); });
    // Only a deletion by someone else reaches this: endCurrentRequest disconnects the dialog first.
    // The request must not stay half-current with its notifier and timer.
    connect(dialog, &QObject::destroyed, this, [this] {
        dialog = nullptr;
        finishRequest();
    });
    dialog->show();
}

void AskPasswordAgent::watchRequester(int pidfd)
{
    auto *notifier = new QSocketNotifier(pidfd, QSocketNotifier::Read, requestContext);
    // The notifier's end is the one place that closes the pidfd, however the request ends.
    connect(notifier, &QObject::destroyed, this, [pidfd] { (void)::close(pidfd); });
    // A pidfd turns readable when its process has exited.
    connect(notifier, &QSocketNotifier::activated, this, &AskPasswordAgent::finishRequest);
}

void AskPasswordAgent::armDeadline(quint64 notAfter)
{
    deadline = new QChronoTimer(requestContext);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    // A timer may fire before NotAfter (its range is limited); it then waits for the time left.
    connect(deadline, &QChronoTimer::timeout, this, [this, notAfter] {
        const std::chrono::nanoseconds remaining = remainingUntil(notAfter);
        if (remaining > 0ns) {
            deadline->setInterval(remaining);
            deadline->start();
            return;
        }
        expireRequest();
    });
    deadline->setInterval(remainingUntil(notAfter));
    deadline->start();
}

// From countdownSeconds before the deadline, the dialog tells the seconds left, each second anew.
void AskPasswordAgent::startCountdown(quint64 notAfter)
{
    auto *countdown = new QTimer(requestContext);
    countdown->setTimerType(Qt::PreciseTimer);
    const auto update = [this, countdown, notAfter] {
        const qint64 left = secondsLeft(notAfter);
        if (left <= 0)
            return;
        if (dialog && left <= countdownSeconds)
            dialog->setTimeLeftText(
                // i18n: A line of a password dialog whose request has a deadline, shown during the last
                // 30 seconds and updated each second; %1 is the number of seconds left before the
                // request ends by itself.
                vi18ndcp(drevanaDomain, "@info", "%1 second left to answer", "%1 seconds left to answer")
                    .subs(int(left))
                    .toString());
        // The next tick comes as the count changes, just after the next whole second left; far from
        // the deadline, when the countdown begins (within an hour, as a timer's range is limited).
        const std::chrono::nanoseconds remaining = remainingUntil(notAfter);
        const std::chrono::nanoseconds wait = left > countdownSeconds
            ? std::min<std::chrono::nanoseconds>(remaining - std::chrono::seconds(countdownSeconds), 1h)
            : remaining % std::chrono::seconds(1);
        countdown->start(int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()) + 1);
    };
    connect(countdown, &QTimer::timeout, this, update);
    countdown->setSingleShot(true);
    update();
}

// The deadline passed with the dialog still open: the request is over. While the user is typing, the
// dialog says so for a moment before it goes, instead of vanishing under the user's fingers.
void AskPasswordAgent::expireRequest()
{
    qCInfo(DREVANA) << "Password request expired before it was answered:" << currentShownPath;
    // Only a dialog being typed into stays: one nobody touched just goes, and the next request with it.
    if (!dialog || !dialog->isVisible() || dialog->password().isEmpty())
        return finishRequest();
    // Nothing goes to a requester that has stopped waiting: Cancel only closes the dialog.
    disconnect(dialog, &VPasswordDialog::gotPassword, this, nullptr);
    disconnect(dialog, &QDialog::rejected, this, nullptr);
    connect(dialog, &QDialog::rejected, this, &AskPasswordAgent::finishRequest);
    dialog->setTimeLeftText(QString());
    dialog->closeInput(
        // i18n: Shown for a moment in a password dialog whose deadline has just passed, before the
        // dialog closes by itself; the password typed so far was discarded.
        vi18ndc(drevanaDomain, "@info", "The time to answer this request is over.").toString());
    // Cancel, or the requester's exit, ends it sooner.
    QTimer::singleShot(expiryNoticeMilliseconds, requestContext, [this] { finishRequest(); });
}

// Tells the dialog how many of the files waiting behind it are live requests of their own.
void AskPasswordAgent::showWaitingRequests(const QList<QByteArray> &paths)
{
    if (!dialog)
        return;
    const int live = int(std::count_if(paths.cbegin(), paths.cend(), isLiveRequest));
    dialog->setWaitingText(live == 0 ? QString()
                                     // i18n: A line of a password dialog telling that other password
                                     // requests (for example of other disks) wait to be shown after
                                     // this one; %1 is their number, never 0.
                                     : vi18ndcp(drevanaDomain, "@info", "%1 more request is waiting",
                                                "%1 more requests are waiting")
                                           .subs(live)
                                           .toString());
}

// Done while no request waits (at start-up, and again after each release of the fonts), so that a
// person waiting for a request does not wait for what every dialog needs.
void AskPasswordAgent::warmUpDialog()
{
    if (!dialog)
        warmUpRequestDialog(icons);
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
    deadline = nullptr;
    askFiles->setCurrentFile(QByteArray());
    currentSocketPath.clear();
    currentShownPath.clear();
}

// Ends the current request, and takes up the next ask file that waits.
void AskPasswordAgent::finishRequest()
{
    endCurrentRequest();
    scanDirectory();
}

void AskPasswordAgent::answerRequest(const QString &password, bool ok)
{
    const int result = sendPasswordReply(currentSocketPath, password, ok);
    // A requester whose socket is gone has stopped waiting; the request is over all the same.
    if (result >= 0 || result == -ENOENT || result == -ECONNREFUSED)
        return finishRequest();
    // A cancellation that cannot be delivered still lets go: the user asked for the dialog to go, and
    // no other request may wait behind it. The file stays known, so this agent does not ask again.
    if (!ok) {
        qCWarning(DREVANA).nospace() << "Leaving the password request of " << currentSocketPath
                                     << " unanswered: the cancellation could not be sent: "
                                     << std::strerror(-result);
        return finishRequest();
    }
    // Deferred: the dialog is still inside its own confirmation, which hides it afterwards.
    QTimer::singleShot(0, this, [this, failedDialog = QPointer<AskPasswordDialog>(dialog)] {
        showReplyError(failedDialog);
    });
}

void AskPasswordAgent::showReplyError(const QPointer<AskPasswordDialog> &failedDialog)
{
    if (!failedDialog || failedDialog.data() != dialog.data())
        return;
    failedDialog->showErrorMessage(
        vi18ndc(drevanaDomain, "@info", "Could not send the password response. Please try again.").toString(),
        VPasswordDialog::PasswordError);
    failedDialog->show();
}
