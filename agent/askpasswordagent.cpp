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

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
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

} // namespace

AskPasswordAgent::AskPasswordAgent(const QString &directory, QObject *parent)
    : QObject(parent)
    , askFiles(new AskDirectory(directory, this))
{
    connect(askFiles, &AskDirectory::newAskFile, this, &AskPasswordAgent::examineAskFile);
    connect(askFiles, &AskDirectory::currentFileGone, this, &AskPasswordAgent::endCurrentRequest);
    connect(askFiles, &AskDirectory::directoryReset, this, &AskPasswordAgent::endCurrentRequest);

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

    QByteArray content;
    if (readAskFile(askFile.get(), status.st_size, content) < 0)
        return;
    const AskFields fields = parseAskFile(content);
    const QString shownPath = QFile::decodeName(path);

    const QString socketPath = fields.value(AskKey::socket);
    if (!isReplySocket(socketPath)) {
        qCWarning(DREVANA) << "Invalid Socket= in" << shownPath;
        return;
    }

    const quint64 notAfter = numberText(fields, AskKey::notAfter).toULongLong(nullptr, 10);
    if (notAfter != 0 && remainingUntil(notAfter) == 0ns)
        return;

    const int pid = numberText(fields, AskKey::pid).toInt(nullptr, 10);
    if (pid <= 0) {
        qCWarning(DREVANA) << "Invalid PID= in" << shownPath;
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
    requestContext = new QObject(this);
    watchRequester(pidfd.release());
    if (notAfter != 0)
        armDeadline(notAfter);
    openDialog(fields, requester);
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
        finishRequest();
    });
    deadline->setInterval(remainingUntil(notAfter));
    deadline->start();
}

// Done once, while no request waits, so that a person waiting for the first request does not wait
// for what every dialog needs.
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
