// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vmessagehandler.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

// The code location of an entry is the logged message's own, never this file's.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace {

std::atomic<QtMessageHandler> standardErrorHandler = nullptr;

int journalPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LOG_DEBUG;
    case QtInfoMsg:
        return LOG_INFO;
    case QtWarningMsg:
        return LOG_WARNING;
    case QtCriticalMsg:
        return LOG_CRIT;
    case QtFatalMsg:
        return LOG_ALERT;
    }
    return LOG_WARNING;
}

bool isNullDevice(const struct stat &status)
{
    // The null device's number is fixed on Linux (major 1, minor 3).
    return S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 && minor(status.st_rdev) == 3;
}

// Whether status is that of the stream systemd names in JOURNAL_STREAM: "<device>:<inode>", decimal.
bool isJournalStream(const struct stat &status)
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    return deviceOk && inodeOk && device == status.st_dev && inode == status.st_ino;
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (VMessageHandler::prefersJournal() && VMessageHandler::sendToJournal(type, context, message) == 0)
        return;
    standardErrorHandler.load()(type, context, message);
}

} // namespace

QtMessageHandler VMessageHandler::install()
{
    // Qt hands back its default handler when none was installed: it prints to standard error with
    // QT_MESSAGE_PATTERN and everything else it honours, so that text stays exactly as it was.
    const QtMessageHandler previous = qInstallMessageHandler(handleMessage);
    if (previous != handleMessage)
        standardErrorHandler = previous;
    return previous;
}

bool VMessageHandler::prefersJournal()
{
    if (!qEnvironmentVariableIsEmpty("QT_FORCE_STDERR_LOGGING"))
        return false;
    struct stat status = {};
    if (fstat(STDERR_FILENO, &status) != 0)
        return false;
    return isNullDevice(status) || isJournalStream(status);
}

int VMessageHandler::sendToJournal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray text = "MESSAGE=" + message.toUtf8();
    const QByteArray priority = "PRIORITY=" + QByteArray::number(journalPriority(type));
    const QByteArray category
        = QByteArray("QT_CATEGORY=") + (context.category ? context.category : "default");
    const QByteArray identifier = QByteArray("SYSLOG_IDENTIFIER=") + program_invocation_short_name;
    QByteArray file;
    QByteArray line;
    QByteArray function;

    iovec fields[7];
    int count = 0;
    const auto add = [&](const QByteArray &field) {
        fields[count++] = iovec {const_cast<char *>(field.constData()), size_t(field.size())};
    };
    add(text);
    add(priority);
    add(category);
    add(identifier);
    if (context.file) {
        file = QByteArray("CODE_FILE=") + context.file;
        line = "CODE_LINE=" + QByteArray::number(context.line);
        add(file);
        add(line);
    }
    if (context.function) {
        function = QByteArray("CODE_FUNC=") + context.function;
        add(function);
    }
    return sd_journal_sendv(fields, count);
}
