// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// drevana-askpass of the build tree as a child process with a runtime directory of its own, and what a
// test needs to play its agent: the ask file it writes, an answer to its socket, and whether it left
// anything behind.
class AskpassRun
{
public:
    AskpassRun();
    AskpassRun(const AskpassRun &) = delete;
    AskpassRun &operator=(const AskpassRun &) = delete;
    // Kills the program if it still runs.
    ~AskpassRun();

    // The command that starts the program: arguments for drevana-askpass, or with a wrapper (a shell
    // command line whose "$@" is drevana-askpass and its arguments) as its caller.
    void setWrapper(const QString &shellCommand) { wrapper = shellCommand; }
    // Adds name=value to the program's environment, before start().
    void setEnvironmentVariable(const QString &name, const QString &value)
    {
        environment.insert(name, value);
    }
    // Starts the program with arguments; false when it does not start.
    bool start(const QStringList &arguments);

    QString runtimeDirectory() const { return runtime.path(); }
    QString askDirectory() const { return runtime.path() + QLatin1String("/systemd/ask-password"); }
    // The path of the ask file, once one is there (waiting generously); empty when none comes.
    QString waitForAskFile();
    // The ask file's content, read as an agent reads it.
    static QByteArray read(const QString &askFile);
    // Sends datagram to the Socket= of askFile, as an agent answers; false when it is not taken.
    static bool answer(const QString &askFile, const QByteArray &datagram);
    // The names of everything the program left in the runtime and ask directories; empty when it
    // cleaned up.
    QStringList leftovers() const;

    QProcess &process() { return program; }
    // Waits up to timeoutMs for the exit; false when it keeps running.
    bool waitForExit(int timeoutMs);
    QByteArray standardOutput() { return output += program.readAllStandardOutput(); }
    QByteArray standardError() { return errors += program.readAllStandardError(); }

private:
    QTemporaryDir runtime;
    QString wrapper;
    QProcessEnvironment environment;
    QProcess program;
    QByteArray output;
    QByteArray errors;
};
