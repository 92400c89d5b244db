// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// A password requester run as a child process, optionally with a pipe on its descriptor 3 that
// carries the answer back; it is terminated when the object goes.
class RequesterProcess
{
public:
    RequesterProcess() = default;
    RequesterProcess(const RequesterProcess &) = delete;
    RequesterProcess &operator=(const RequesterProcess &) = delete;
    ~RequesterProcess();

    // Runs the requester as the user uid (group gid), before start(); this process must be root.
    void setUser(uid_t uid, gid_t gid);
    // Starts program; with answerPipe, descriptor 3 of the child is the write end of a pipe that
    // answer() reads. False when it does not start.
    bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
               bool answerPipe = false);
    bool isRunning() const { return process.state() != QProcess::NotRunning; }
    // The requester's process id while it runs, else 0.
    qint64 processId() const { return process.processId(); }
    // Waits up to timeoutMs for the exit; false when it keeps running.
    bool waitForExit(int timeoutMs);
    // Terminates the requester with SIGTERM and waits for it.
    void terminate();

    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }
    int exitCode() const { return process.exitCode(); }
    // Everything the requester wrote so far to standard output, and to standard error.
    QByteArray standardOutput();
    QByteArray standardError();
    // What arrived on the answer pipe: the password, for comparing, never for printing.
    QByteArray answer();

private:
    QProcess process;
    QByteArray output;
    QByteArray errors;
    QByteArray answerBytes;
    int answerReadEnd = -1;
    uid_t user = uid_t(-1);
    gid_t group = gid_t(-1);
};
