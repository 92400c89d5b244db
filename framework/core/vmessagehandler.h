#pragma once

#include "brisnacore_export.h"

#include <QtGlobal>

// The process's message handler: sends Qt's log messages to the systemd journal, as structured
// entries, when standard error leads there or nowhere, and to standard error otherwise, exactly as
// Qt's own handler prints them.
//
// Standard error leads to the journal when it is the stream that systemd named in JOURNAL_STREAM
// ("device:inode" of the stream), and nowhere when it is /dev/null, as for a daemon that detached.
// In both cases an entry that the journal's socket does not take (no journal runs) goes to standard
// error after all. QT_FORCE_STDERR_LOGGING set to a non-empty value keeps everything on standard
// error, as with a Qt built for the journal.
//
// A journal entry carries MESSAGE (the text unchanged), PRIORITY (debug 7, info 6, warning 4,
// critical 2, fatal 1, as Qt's own journal support maps them), QT_CATEGORY, SYSLOG_IDENTIFIER (the
// program's name) and CODE_FILE, CODE_LINE and CODE_FUNC where Qt gives the message's location.
class BRISNA_CORE_EXPORT VMessageHandler
{
public:
    // Installs the handler for the whole process; standard error is looked at anew for each message,
    // so a later redirection is followed. Returns the handler that was installed before.
    static QtMessageHandler install();

    // Whether a message logged now would be offered to the journal first.
    static bool prefersJournal();

    // Sends one entry to the journal; 0 or a negative errno value, such as -ENOENT when no journal runs.
    static int sendToJournal(QtMsgType type, const QMessageLogContext &context, const QString &message);

    VMessageHandler() = delete;
};
