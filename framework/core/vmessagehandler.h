// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnacore_export.h"

#include <QtGlobal>

// The process's message handler: each message goes to the systemd journal as one structured entry
// when standard error is the journal's stream (JOURNAL_STREAM) or /dev/null, and to standard error,
// exactly as Qt prints it, otherwise or when the journal does not take it. QT_FORCE_STDERR_LOGGING
// keeps everything on standard error. The README lists the entry's fields.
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
