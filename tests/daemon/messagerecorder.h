// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QStringList>
#include <QtGlobal>

// Records every log message as "<level> <category>: <text>" while it exists, so that a test can
// compare messages to the letter, with their level and category, and in order.
class MessageRecorder
{
public:
    MessageRecorder() { previous = qInstallMessageHandler(&MessageRecorder::record); }
    ~MessageRecorder()
    {
        qInstallMessageHandler(previous);
        messages().clear();
    }
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    QStringList recorded() const { return messages(); }

private:
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }

    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        static const char *const levels[] = {"debug", "warning", "critical", "fatal", "info"};
        messages().append(QStringLiteral("%1 %2: %3")
                              .arg(QLatin1String(levels[type]), QLatin1String(context.category), text));
    }

    QtMessageHandler previous = nullptr;
};
