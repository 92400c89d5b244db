// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "benchsupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <csignal>

#include <fcntl.h>
#include <linux/magic.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

// Gives the benchmark programs their surroundings: event loop time, a work directory, new files
// and child processes to name or to measure. spawn builds the child's environment through
// environmentWith and environmentPointers, and what it returns has to be handed to stop, which
// reaps the child. WaitingRequester does the same for its forked child in its destructor, while
// exitedProcessId reaps its child before it returns.
extern char **environ;

namespace BenchSupport {

void runEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    // The benches drive requests from main, outside any event loop, and Qt runs a deleteLater from
    // there only once a loop at that level returns, which none does: a dialog answered by a key sent
    // from main would stay, and every later dialog would pay for walking the widgets left over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::unique_ptr<QTemporaryDir> workDirectory(const QString &name, QString &fileSystem)
{
    struct statfs status;
    // The type is checked as well as the path, since /dev/shm can exist without being a tmpfs.
    if (::statfs("/dev/shm", &status) == 0 && status.f_type == TMPFS_MAGIC
        && ::access("/dev/shm", W_OK) == 0) {
        auto onTmpfs = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/%1-XXXXXX").arg(name));
        if (onTmpfs->isValid()) {
            fileSystem = QStringLiteral("tmpfs");
            return onTmpfs;
        }
    }
    fileSystem = QStringLiteral("the temporary folder's file system");
    // Returned unchecked, unlike the one above, so the caller has to test isValid().
    return std::make_unique<QTemporaryDir>();
}

bool writeNewFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // The flush brings out errors of the buffered write here, where they can still turn the result
    // into false.
    return file.write(content) == content.size() && file.flush();
}

WaitingRequester::WaitingRequester()
{
    pid = fork();
    // The child must not leave this block, or it would go on running a second copy of the
    // benchmark.
    if (pid == 0) {
        (void)::prctl(PR_SET_NAME, "bench-requester");
        (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;)
            (void)::pause();
    }
}

WaitingRequester::~WaitingRequester()
{
    // After a failed fork pid is -1, and kill with -1 would signal every process that this one may
    // signal.
    if (pid <= 0)
        return;
    (void)::kill(pid, SIGKILL);
    (void)::waitpid(pid, nullptr, 0);
}

pid_t exitedProcessId()
{
    const pid_t pid = fork();
    // _exit skips the exit handlers and the flushing of stdio buffers that the child has inherited
    // from the benchmark.
    if (pid == 0)
        _exit(0);
    // Until it is reaped the child remains as a zombie and its id still counts as in use.
    if (pid < 0 || waitpid(pid, nullptr, 0) != pid)
        return -1;
    return pid;
}

QList<QByteArray> environmentWith(const QMap<QByteArray, QByteArray> &replaced)
{
    QList<QByteArray> environment;
    for (char **variable = environ; *variable; ++variable) {
        const QByteArray entry(*variable);
        // With DISPLAY replaced by ":5", an inherited "DISPLAY=:0" is skipped here and
        // "DISPLAY=:5" appended below, so the name occurs once.
        if (!replaced.contains(entry.left(entry.indexOf('='))))
            environment.append(entry);
    }
    for (auto it = replaced.begin(); it != replaced.end(); ++it)
        environment.append(it.key() + '=' + it.value());
    return environment;
}

QList<char *> environmentPointers(const QList<QByteArray> &environment)
{
    QList<char *> envp;
    for (const QByteArray &entry : environment)
        envp.append(const_cast<char *>(entry.constData()));
    envp.append(nullptr);
    return envp;
}

std::optional<Spawned> spawn(const char *program, const QMap<QByteArray, QByteArray> &variables,
                             const QByteArray &log, bool withInput)
{
    // Has to stay a named variable: envp points into its byte arrays until posix_spawn has
    // returned.
    const QList<QByteArray> environment = environmentWith(variables);
    QList<char *> envp = environmentPointers(environment);
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the child except for the copy made on its standard
    // input. A write end left open there would keep it from seeing end of file when stop closes
    // ours.
    if (withInput && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;

    posix_spawn_file_actions_t actions;
    (void)posix_spawn_file_actions_init(&actions);
    (void)posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.constData(),
                                           O_WRONLY | O_CREAT | O_APPEND, 0600);
    (void)posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (withInput)
        (void)posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    char *const arguments[] = {const_cast<char *>(program), nullptr};
    Spawned spawned;
    const bool ok = posix_spawn(&spawned.pid, program, &actions, nullptr, arguments, envp.data()) == 0;
    (void)posix_spawn_file_actions_destroy(&actions);
    if (withInput) {
        (void)::close(pipeFds[0]);
        spawned.input = pipeFds[1];
    }
    if (!ok) {
        // The read end is closed above in either case; the write end would leak here, as no
        // Spawned reaches the caller.
        if (withInput)
            (void)::close(spawned.input);
        return std::nullopt;
    }
    return spawned;
}

void stop(const Spawned &spawned)
{
    if (spawned.input >= 0)
        (void)::close(spawned.input);
    (void)::kill(spawned.pid, SIGTERM);
    (void)::waitpid(spawned.pid, nullptr, 0);
}

} // namespace BenchSupport
