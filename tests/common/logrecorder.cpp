// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "logrecorder.h"

#include <QString>

#include <cstring>

namespace {

// Sorts Qt's log messages into a list for a test to compare. While a recorder exists, record() is
// the message handler of the whole process; being static, it shares the list and the earlier
// handler with the object through function-local statics, which have room for one recorder at a
// time.
constexpr const char *agentCategory = "org.orv.drevana";

QStringList &recordedMessages()
{
    static QStringList list;
    return list;
}

QtMessageHandler &previousHandler()
{
    static QtMessageHandler handler = nullptr;
    return handler;
}

} // namespace

LogRecorder::LogRecorder()
{
    previousHandler() = qInstallMessageHandler(&LogRecorder::record);
}

LogRecorder::~LogRecorder()
{
    // The earlier handler is back before the list is emptied, so no later message lands in it for
    // the next recorder.
    qInstallMessageHandler(previousHandler());
    recordedMessages().clear();
}

QStringList LogRecorder::messages() const
{
    return recordedMessages();
}

void LogRecorder::clear()
{
    recordedMessages().clear();
}

void LogRecorder::record(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The category may be null, which strcmp() must not be given.
    const bool fromAgent = context.category && std::strcmp(context.category, agentCategory) == 0;
    if (fromAgent) {
        recordedMessages().append(text);
        return;
    }
    // The offscreen platform says this on every window it shows; it is about the test platform only.
    if (text == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        // The prefix tells foreign messages apart: a plain qWarning() of "x" is stored as
        // "default: x".
        recordedMessages().append(QString::fromUtf8(context.category ? context.category : "")
                                  + QStringLiteral(": ") + text);
        return;
    }
    if (QtMessageHandler previous = previousHandler())
        previous(type, context, text);
}
