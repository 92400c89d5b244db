// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// How long zond-x11 takes from its start to the exit of the launching process (which waits until the
// background child has loaded its modules), beside a bare QGuiApplication that connects to the same X
// server and exits (bench_guiconnect). Runs alternate; the background children, orphaned when their
// launching process exits, become children of this process (a child subreaper) and are ended by id.
//   DISPLAY=:N bench_zondx11startup [<runs>]
#include "benchstatistics.h"
#include "benchtable.h"
#include "orphanreaper.h"
#include "testruntimedir.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct StartTimes
{
    double readyMicroseconds = 0; // until the byte on the readiness descriptor, when one was given
    double exitMicroseconds = 0;
};

// Wall times from spawning program to its readiness byte (when withReadyFd, the descriptor's number
// being its argument) and to its exit with status 0; nothing on failure.
std::optional<StartTimes> timeStart(const char *program, bool withReadyFd)
{
    int ready[2] = {-1, -1};
    if (withReadyFd && pipe(ready) != 0)
        return std::nullopt;
    const QByteArray fdArgument = QByteArray::number(ready[1]);
    char *const arguments[] = {const_cast<char *>(program),
                               withReadyFd ? const_cast<char *>(fdArgument.constData()) : nullptr, nullptr};
    const qint64 start = BenchStatistics::monotonicNanoseconds();
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, program, nullptr, nullptr, arguments, environ) == 0;
    StartTimes times;
    if (withReadyFd) {
        (void)close(ready[1]);
        char byte = 0;
        const bool gotByte = spawned && read(ready[0], &byte, 1) == 1;
        times.readyMicroseconds = (BenchStatistics::monotonicNanoseconds() - start) / 1e3;
        (void)close(ready[0]);
        if (!gotByte)
            times.readyMicroseconds = 0;
    }
    int status = 0;
    if (!spawned || waitpid(pid, &status, 0) != pid)
        return std::nullopt;
    times.exitMicroseconds = (BenchStatistics::monotonicNanoseconds() - start) / 1e3;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || (withReadyFd && times.readyMicroseconds == 0))
        return std::nullopt;
    return times;
}

// Our children named zond-x11: the background daemons whose launching process has exited.
QList<pid_t> orphanedDaemons()
{
    return adoptedChildrenNamed("zond-x11");
}

void endDaemons()
{
    for (const pid_t pid : orphanedDaemons()) {
        (void)kill(pid, SIGTERM);
        (void)waitpid(pid, nullptr, 0);
    }
}

QStringList figureRow(const QString &name, const QList<double> &samples, double reference)
{
    const double median = BenchStatistics::median(samples);
    return {name, QString::number(samples.size()), BenchTable::number(median / 1e3, 2),
            BenchTable::number(BenchStatistics::percentile(samples, 0.95) / 1e3, 2),
            BenchTable::ratio(median, reference)};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "bench_zondx11startup: needs an X server in DISPLAY (scripts/bench starts an Xvfb)\n");
        return 2;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        return 1;

    // zond-x11 with the modules of the build tree (there are none for it there), and a runtime folder
    // of its own as a session would give it.
    useTemporaryRuntimeDir();
    qputenv("QT_PLUGIN_PATH", BRISNA_PLUGIN_DIR);

    int failures = 0;
    QList<double> daemon;
    QList<double> bareReady;
    QList<double> bare;
    // The first run of each reads its libraries from disk; later runs find them cached.
    for (int run = -1; run < runs; ++run) {
        // In turns first and second, so that neither always follows the other's disconnection.
        std::optional<StartTimes> daemonTime;
        std::optional<StartTimes> bareTime;
        if (run % 2 == 0)
            bareTime = timeStart(BENCH_GUICONNECT_PATH, true);
        daemonTime = timeStart(ZONDX11_PATH, false);
        endDaemons();
        if (run % 2 != 0)
            bareTime = timeStart(BENCH_GUICONNECT_PATH, true);
        if (run < 0)
            continue;
        if (daemonTime)
            daemon.append(daemonTime->exitMicroseconds);
        if (bareTime) {
            bareReady.append(bareTime->readyMicroseconds);
            bare.append(bareTime->exitMicroseconds);
        }
        failures += !daemonTime + !bareTime;
    }

    const double reference = BenchStatistics::median(bareReady);
    BenchTable table(QStringLiteral("3. Start-up on the same Xvfb (%1 runs each, alternating)").arg(runs),
                     {QStringLiteral("program"), QStringLiteral("n"), QStringLiteral("median ms"),
                      QStringLiteral("p95 ms"), QStringLiteral("vs bare")});
    table.addRow(figureRow(QStringLiteral("bare QGuiApplication: start -> connected"), bareReady, reference));
    table.addRow(figureRow(QStringLiteral("bare QGuiApplication: start -> exit"), bare, reference));
    table.addRow(figureRow(QStringLiteral("zond-x11: start -> launching process exits"), daemon, reference));
    table.addNote(
        QStringLiteral("\"connected\": the QGuiApplication exists, the point at which zond-x11 goes on to "
                       "the disconnect mode and its modules before it releases the launching process;"));
    table.addNote(QStringLiteral("zond-x11 adds to a bare connection (median): %1 ms")
                      .arg(BenchTable::number((BenchStatistics::median(daemon) - reference) / 1e3, 2)));
    const double bareExit = BenchStatistics::median(bare);
    table.addNote(
        QStringLiteral("against the bare program's start -> exit (median): zond-x11 %1, the bare connection "
                       "alone %2 (goal: zond-x11 <= x0.60)")
            .arg(BenchTable::ratio(BenchStatistics::median(daemon), bareExit),
                 BenchTable::ratio(reference, bareExit)));
    if (failures > 0)
        table.addNote(QStringLiteral("FAILED: %1 runs did not exit with status 0").arg(failures));
    table.print();
    return failures > 0 ? 1 : 0;
}
