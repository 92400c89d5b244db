// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "runtool.h"

#include <QProcess>

// Runs one command synchronously, discarding its standard error; output is left untouched on a
// timeout but filled even when the exit status is not 0.
bool runTool(const QStringList &command, const QProcessEnvironment &environment, QByteArray *output,
             const QByteArray &input)
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start(command.constFirst(), command.mid(1));
    if (tool.waitForStarted(10000)) {
        (void)tool.write(input);
        // Signals end of input once the bytes are written; a tool that reads to the end would
        // otherwise wait until the timeout.
        tool.closeWriteChannel();
    }
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        (void)tool.waitForFinished(5000);
        return false;
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}
