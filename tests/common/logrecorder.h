// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

// Records, while it exists, every message of the agent's category and every warning or worse of any
// category, so that a test can compare the whole list to the letter: the agent's messages as their
// bare text, others as "<category>: <text>". Other messages go on to the previous handler; the offscreen
// platform's note on size hints is dropped.
class LogRecorder
{
public:
    LogRecorder();
    ~LogRecorder();
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    // The messages recorded so far, oldest first.
    QStringList messages() const;
    // Forgets the messages recorded so far.
    void clear();

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text);
};
