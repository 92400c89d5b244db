// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

// The zond of the build tree run as a child process with a fresh runtime directory of its own; it is
// stopped with SIGTERM, and killed if need be, when the object goes.
class ZondProcess
{
public:
    // display is an X display such as ":3"; empty runs zond on the offscreen platform.
    explicit ZondProcess(const QString &display = {});
    // Runs zond natively in a Wayland session prepared by someone else: command is zond's command line
    // (a launcher first, if any) and environment the session's, whose XDG_RUNTIME_DIR zond uses.
    ZondProcess(const QStringList &command, const QProcessEnvironment &environment);
    ZondProcess(const ZondProcess &) = delete;
    ZondProcess &operator=(const ZondProcess &) = delete;
    ~ZondProcess();

    // Links systemd/ask-password of the runtime directory to directory, before start().
    bool linkAskDirectory(const QString &directory);
    // Runs zond with directory, another zond's say, as its runtime directory; before start().
    void shareRuntimeDirectory(const QString &directory) { sharedRuntime = directory; }
    // Runs zond as the user uid (group gid) instead, when this process may (root), and gives them the
    // runtime directory; before start(). False when the directory cannot be theirs.
    bool setUser(uid_t uid, gid_t gid);
    // Runs program, a copy of zond, instead of the build tree's own; before start().
    void setProgram(const QString &program) { process.setProgram(program); }
    // zond's command-line arguments, before start(); none by default.
    void setArguments(const QStringList &arguments) { process.setArguments(arguments); }
    // Adds name=value to zond's environment, before start().
    void setEnvironmentVariable(const QString &name, const QString &value);
    // Starts zond with QT_PLUGIN_PATH=pluginPath; false when it does not start.
    bool start(const QString &pluginPath);
    // After start(): waits until drevana is loaded and has made its ask directory; false when that
    // has not happened within 30 s.
    bool waitUntilAgentRuns();
    // QT_LOGGING_RULES for zond, before start(); none by default.
    void setLoggingRules(const QString &rules) { loggingRules = rules; }
    // zond's process id while it runs.
    pid_t processId() const { return pid_t(process.processId()); }

    // The runtime directory (0700) and the ask directory in it.
    QString runtimeDirectory() const { return sharedRuntime.isEmpty() ? runtime.path() : sharedRuntime; }
    QString askDirectory() const { return runtimeDirectory() + QLatin1String("/systemd/ask-password"); }
    // Everything zond wrote to standard error so far; drevana never logs a password.
    QByteArray log();
    // Keeps zond's standard output for output() rather than dropping it; before start().
    void keepOutput() { process.setStandardOutputFile(QString()); }
    // What zond wrote to standard output since the last call, after keepOutput().
    QByteArray output() { return process.readAllStandardOutput(); }
    bool isRunning() const { return process.state() != QProcess::NotRunning; }
    qint64 pid() const { return process.processId(); }
    // Waits up to timeoutMs for zond to end by itself; false when it keeps running.
    bool waitForExit(int timeoutMs);

    // Sends signalNumber and waits up to timeoutMs for the exit; false when zond keeps running.
    bool stop(int signalNumber, int timeoutMs);
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }
    int exitCode() const { return process.exitCode(); }

private:
    QTemporaryDir runtime;
    QString sharedRuntime;
    QString display;
    QString loggingRules;
    // A Wayland session's command line and environment, when zond runs in one.
    QStringList waylandCommand;
    QProcessEnvironment waylandEnvironment;
    QProcess process;
    QByteArray standardError;
    QProcessEnvironment extraEnvironment;
};
