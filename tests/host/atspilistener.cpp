// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "atspilistener.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

// Only Debian's own interpreter, whose modules are those of Debian's packages.
const QString python = u"/usr/bin/python3"_s;

} // namespace

// Stopping escalates from the quit command to terminate to kill, waiting 5, 10 and 10 seconds, so
// a hung script holds up the test for about 25 seconds at most.
AtSpiListener::~AtSpiListener()
{
    if (script.state() == QProcess::NotRunning)
        return;
    (void)script.write("quit\n");
    if (!script.waitForFinished(5000)) {
        script.terminate();
        if (!script.waitForFinished(10000)) {
            script.kill();
            (void)script.waitForFinished(10000);
        }
    }
}

bool AtSpiListener::start(const QProcessEnvironment &environment, QString *whyNot)
{
    if (!QFile::exists(python)) {
        *whyNot = u"/usr/bin/python3 is not installed"_s;
        return false;
    }
    script.setProcessEnvironment(environment);
    script.setStandardErrorFile(QProcess::nullDevice());
    script.start(python, {QStringLiteral(ATSPI_LISTENER_PATH)});
    // A timeout, an early exit or a malformed line gives an empty object, whose missing "ready"
    // differs from true, so each counts as a failed start.
    if (!script.waitForStarted(10000) || readAnswer(30000).value(u"ready"_s) != true) {
        *whyNot
            = u"the AT-SPI listener does not start (Debian packages python3-pyatspi and gir1.2-atspi-2.0)"_s;
        return false;
    }
    return true;
}

// Answers are matched to commands by order alone.
QJsonObject AtSpiListener::command(const QByteArray &command, int timeoutMs)
{
    if (script.write(command + '\n') < 0)
        return {};
    return readAnswer(timeoutMs);
}

QJsonObject AtSpiListener::readAnswer(int timeoutMs)
{
    // One deadline covers all the reads, so output arriving in pieces cannot extend the wait.
    const QDeadlineTimer deadline(timeoutMs);
    while (!pending.contains('\n')) {
        if (script.state() == QProcess::NotRunning || !script.waitForReadyRead(int(deadline.remainingTime())))
            return {};
        pending += script.readAllStandardOutput();
    }
    const qsizetype end = pending.indexOf('\n');
    const QByteArray line = pending.left(end);
    // Bytes after the newline stay for the next call: from "{}\n{" end is 2, three bytes go and
    // "{" remains.
    pending.remove(0, end + 1);
    return QJsonDocument::fromJson(line).object();
}
