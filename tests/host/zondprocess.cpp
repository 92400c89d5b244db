// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "zondprocess.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <grp.h>
#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Gathers a child process's settings and launches it: the constructors fix program and arguments,
// the setters add to them, and start() merges everything into one environment. There a non-empty
// command selects the Wayland platform, a display name xcb, and neither of them offscreen.
// Standard error collects in one buffer that log(), waitForExit() and stop() all fill, so it stays
// readable after the exit.
ZondProcess::ZondProcess(const QString &display)
    : display(display)
{
    process.setProgram(QStringLiteral(ZOND_PATH));
    process.setStandardOutputFile(QProcess::nullDevice());
}

ZondProcess::ZondProcess(const QStringList &command, const QProcessEnvironment &environment)
    : sharedRuntime(environment.value(u"XDG_RUNTIME_DIR"_s))
    , waylandCommand(command)
    , waylandEnvironment(environment)
{
    // command must hold at least the program: constFirst() needs an element, and start() takes an
    // empty list for the non-Wayland case.
    process.setProgram(command.constFirst());
    process.setArguments(command.mid(1));
    process.setStandardOutputFile(QProcess::nullDevice());
}

ZondProcess::~ZondProcess()
{
    if (isRunning() && !stop(SIGTERM, 20000)) {
        process.kill();
        (void)process.waitForFinished(10000);
    }
}

bool ZondProcess::linkAskDirectory(const QString &directory)
{
    // mkdir() fails when systemd already exists, so a second call returns false.
    return runtime.isValid() && QDir(runtime.path()).mkdir(u"systemd"_s)
        && QFile::link(directory, askDirectory());
}

bool ZondProcess::setUser(uid_t uid, gid_t gid)
{
    if (!runtime.isValid() || ::chown(QFile::encodeName(runtime.path()).constData(), uid, gid) != 0)
        return false;
    // Runs in the child between fork and exec.
    process.setChildProcessModifier([uid, gid] {
        // The order matters: once setuid() has given up root, the process could no longer change
        // its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(127);
    });
    return true;
}

void ZondProcess::setEnvironmentVariable(const QString &name, const QString &value)
{
    extraEnvironment.insert(name, value);
}

bool ZondProcess::waitUntilAgentRuns()
{
    return QTest::qWaitFor([&] { return log().contains("Loaded module \"drevana\""); }, 30000)
        && QTest::qWaitFor([&] { return QDir(askDirectory()).exists(); }, 10000);
}

bool ZondProcess::start(const QString &pluginPath)
{
    const bool wayland = !waylandCommand.isEmpty();
    if (!wayland && !runtime.isValid())
        return false;
    QProcessEnvironment environment = wayland ? waylandEnvironment : QProcessEnvironment::systemEnvironment();
    // Saved first because the loop below removes WAYLAND_DISPLAY for every platform; only the
    // Wayland branch puts it back.
    const QString waylandDisplay = environment.value(u"WAYLAND_DISPLAY"_s);
    for (const QString &name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"LANGUAGE"_s, u"QT_LOGGING_RULES"_s,
                                u"QT_MESSAGE_PATTERN"_s, u"QT_QPA_PLATFORMTHEME"_s})
        environment.remove(name);
    if (wayland) {
        environment.insert(u"QT_QPA_PLATFORM"_s, u"wayland"_s);
        environment.insert(u"WAYLAND_DISPLAY"_s, waylandDisplay);
    } else if (display.isEmpty()) {
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    } else {
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"DISPLAY"_s, display);
    }
    environment.insert(u"QT_PLUGIN_PATH"_s, pluginPath);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtimeDirectory());
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    if (!loggingRules.isEmpty())
        environment.insert(u"QT_LOGGING_RULES"_s, loggingRules);
    // Inserted last, so a variable set by the caller replaces the one chosen above, even
    // QT_PLUGIN_PATH.
    environment.insert(extraEnvironment);
    process.setProcessEnvironment(environment);
    process.start(QIODevice::ReadOnly);
    return process.waitForStarted(10000);
}

QByteArray ZondProcess::log()
{
    standardError += process.readAllStandardError();
    return standardError;
}

bool ZondProcess::waitForExit(int timeoutMs)
{
    // waitForFinished() returns false for a process that has already ended, hence the state test
    // before it.
    const bool ended = !isRunning() || process.waitForFinished(timeoutMs);
    (void)log();
    return ended;
}

bool ZondProcess::stop(int signalNumber, int timeoutMs)
{
    // Without a running child processId() is 0, and kill() with 0 would signal this process's
    // whole group.
    if (isRunning())
        (void)::kill(pid_t(process.processId()), signalNumber);
    const bool ended = !isRunning() || process.waitForFinished(timeoutMs);
    (void)log();
    return ended;
}
