// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "asktest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <csignal>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives the tests child processes in a known state, ask files that appear whole, a view of this
// process's open descriptors, and the Qt and locale state they rely on. Both process starters go
// through spawn(): the sleeper stays a child until endProcess() reaps it, the other is reaped
// before its PID is handed out. A leak check takes a map from openDescriptors() first, which
// newDescriptors() later compares with a fresh one.
extern char **environ;

namespace {

// The child drops every inherited descriptor before it runs: close-on-exec alone would leave it a copy
// of the test's sockets for a moment after the spawn returns, keeping a closed one alive.
pid_t spawn(char *program, char **argv)
{
    posix_spawn_file_actions_t actions;
    (void)::posix_spawn_file_actions_init(&actions);
    (void)::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    // The call returns an error number and may leave pid unspecified when it fails, so -1 is put
    // back for callers that test pid > 0.
    if (::posix_spawnp(&pid, program, &actions, nullptr, argv, environ) != 0)
        pid = -1;
    (void)::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

namespace AskTest {

QString writeAskFile(const QString &dir, const QString &name, const QByteArray &content)
{
    const QString target = QDir(dir).absoluteFilePath(name);
    // The temporary file lies in the same directory, so the rename stays within one file system
    // and the target appears in one step: "ask.a" is written as ".tmp-ask.a" first.
    const QString temporary = QDir(dir).absoluteFilePath(QStringLiteral(".tmp-") + name);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return QString();
    // Closing flushes what QFile still buffers; renamed before that, the file could be seen empty
    // or cut short.
    file.close();
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0)
        return QString();
    return target;
}

QMap<int, QString> openDescriptors()
{
    QMap<int, QString> descriptors;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    const QStringList entries = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        char target[4096];
        const ssize_t length
            = ::readlink(QFile::encodeName(fds.absoluteFilePath(entry)).constData(), target, sizeof target);
        // The listing's own descriptor is gone by now.
        if (length > 0)
            descriptors.insert(entry.toInt(), QString::fromLocal8Bit(target, length));
    }
    return descriptors;
}

QStringList newDescriptors(const QMap<int, QString> &before)
{
    QStringList added;
    const QMap<int, QString> now = openDescriptors();
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // A number missing from before yields an empty string, which no stored target equals, so
        // new and reused descriptors are both caught: 7 going from "socket:[100]" to
        // "socket:[200]" is reported. One closed since is not.
        if (before.value(it.key()) != it.value())
            added.append(QString::number(it.key()) + QStringLiteral(" -> ") + it.value());
    }
    return added;
}

int openPidfds()
{
    const QMap<int, QString> now = openDescriptors();
    return int(std::count(now.cbegin(), now.cend(), QStringLiteral("anon_inode:[pidfd]")));
}

quint64 nowMicroseconds()
{
    using namespace std::chrono;
    return quint64(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

pid_t spawnSleeper(int seconds)
{
    char program[] = "sleep";
    QByteArray duration = QByteArray::number(seconds);
    char *argv[] = {program, duration.data(), nullptr};
    return spawn(program, argv);
}

void endProcess(pid_t pid)
{
    // kill() takes 0 and negative numbers as process groups, and -1 as every process it may
    // signal, so a failed spawn's -1 must not get there.
    if (pid <= 0)
        return;
    (void)::kill(pid, SIGKILL);
    (void)::waitpid(pid, nullptr, 0);
}

pid_t exitedProcessId()
{
    char program[] = "true";
    char *argv[] = {program, nullptr};
    const pid_t pid = spawn(program, argv);
    // Until it is waited for, the exited child stays a zombie that still holds its PID.
    if (pid > 0)
        (void)::waitpid(pid, nullptr, 0);
    return pid;
}

void switchLanguage(const QByteArray &language)
{
    qputenv("LANGUAGE", language);
    (void)std::setlocale(LC_MESSAGES, "");
}

void flushDeferredDeletes()
{
    // The null receiver covers all objects with a deleteLater() pending in this thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool installTestIconTheme(const QString &themeRoot)
{
    const QString apps = themeRoot + QStringLiteral("/brisna-test/16x16/apps");
    if (!QDir().mkpath(apps))
        return false;
    QFile index(themeRoot + QStringLiteral("/brisna-test/index.theme"));
    if (!index.open(QIODevice::WriteOnly))
        return false;
    index.write(
        "[Icon Theme]\nName=brisna-test\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\nType=Fixed\n");
    index.close();
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    if (!image.save(apps + QStringLiteral("/dialog-password.png"))
        || !image.save(apps + QStringLiteral("/custom-icon.png")))
        return false;
    // This replaces the search paths instead of adding to them, which keeps themes installed
    // elsewhere out of the lookup.
    QIcon::setThemeSearchPaths({themeRoot});
    QIcon::setThemeName(QStringLiteral("brisna-test"));
    return true;
}

} // namespace AskTest
