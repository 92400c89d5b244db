// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// What an idle agent costs per second of wall time when its directory holds 0, 100 or 10 000 stale
// ask files (left by requesters that exited), beside an event loop without an agent: the CPU time of
// this process (getrusage) over a fixed wall time, once the agent has examined every file. Then what
// one scan costs, beside the bare readdir of the directory (the floor of a scan that lists it) and an
// lstat of every file (what a scan that looked at each known file would add). The directories lie on a
// tmpfs where /dev/shm is one, as a session's runtime directory does.
//   bench_agentidle [--seconds S] [--repeats R]
#include "benchstatistics.h"
#include "benchsupport.h"
#include "benchtable.h"
#include "replysocket.h"
#include "testruntimedir.h"

#include <askpasswordagent.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct IdleFigures
{
    QList<double> cpuPerSecond; // microseconds of CPU per second of wall time
    QList<double> scan; // microseconds per direct scanDirectory()
    QList<double> listingsPerSecond; // of the idle agent's own scans
    QList<double> readdirCalls; // the directory's entries read with readdir alone
    QList<double> lstatCalls; // an lstat of every file, on paths encoded beforehand
};

// CPU microseconds per second of wall time while the event loop runs for the given time.
double idleCpuPerSecond(int milliseconds)
{
    const qint64 cpuStart = BenchStatistics::processCpuNanoseconds();
    const qint64 wallStart = BenchStatistics::monotonicNanoseconds();
    BenchSupport::runEventLoopFor(milliseconds);
    const qint64 cpu = BenchStatistics::processCpuNanoseconds() - cpuStart;
    const qint64 wall = BenchStatistics::monotonicNanoseconds() - wallStart;
    return double(cpu) / double(wall) * 1e6;
}

// Fills directory with count ask files naming a reply socket that exists and a requester that does not.
QStringList writeStaleFiles(const QString &directory, int count, const QString &socketPath, pid_t exitedPid)
{
    QStringList paths;
    const QByteArray content = "[Ask]\nPID=" + QByteArray::number(exitedPid) + "\nSocket="
        + QFile::encodeName(socketPath) + "\nAcceptCached=1\nEcho=0\nNotAfter=0\nMessage=Stale request\n";
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(directory).absoluteFilePath(QStringLiteral("ask.stale%1").arg(i));
        if (!BenchSupport::writeNewFile(path, content))
            return {};
        paths.append(path);
    }
    return paths;
}

// Dates the directory's last change an hour back, as stale files have long been there; its change
// time stays the present.
bool ageDirectory(const QString &directory)
{
    timespec times[2] {};
    (void)::clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec -= 3600;
    times[0] = times[1];
    return ::utimensat(AT_FDCWD, QFile::encodeName(directory).constData(), times, 0) == 0;
}

bool waitUntilKnown(const AskPasswordAgent &agent, const QStringList &paths)
{
    const QDeadlineTimer deadline(120000);
    for (const QString &path : paths) {
        while (!agent.isKnownFile(path)) {
            if (deadline.hasExpired())
                return false;
            BenchSupport::runEventLoopFor(20);
        }
    }
    return true;
}

double microsecondsOf(const auto &work)
{
    const qint64 start = BenchStatistics::monotonicNanoseconds();
    work();
    return (BenchStatistics::monotonicNanoseconds() - start) / 1e3;
}

// The system calls beside a scan: the bare listing, and an lstat of every file.
void timeSystemCalls(const QString &directory, const QStringList &paths, IdleFigures &figures)
{
    QList<QByteArray> encodedPaths;
    for (const QString &path : paths)
        encodedPaths.append(QFile::encodeName(path));
    const QByteArray encodedDirectory = QFile::encodeName(directory);
    for (int i = 0; i < 10; ++i) {
        figures.readdirCalls.append(microsecondsOf([&encodedDirectory] {
            if (DIR *entries = ::opendir(encodedDirectory.constData())) {
                while (::readdir(entries)) { }
                (void)::closedir(entries);
            }
        }));
        figures.lstatCalls.append(microsecondsOf([&encodedPaths] {
            for (const QByteArray &path : encodedPaths) {
                struct stat status;
                (void)::lstat(path.constData(), &status);
            }
        }));
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Before the application starts any thread.
    const pid_t exitedPid = BenchSupport::exitedProcessId();

    qputenv("QT_QPA_PLATFORM", "offscreen");
    useTemporaryRuntimeDir();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Wall time of each idle measurement."),
                                           QStringLiteral("S"), QStringLiteral("4"));
    const QCommandLineOption repeatsOption(QStringLiteral("repeats"),
                                           QStringLiteral("Measurements per count."), QStringLiteral("R"),
                                           QStringLiteral("3"));
    parser.addOptions({secondsOption, repeatsOption});
    parser.process(app);
    const int milliseconds = std::max(1000, int(parser.value(secondsOption).toDouble() * 1000));
    const int repeats = std::max(1, parser.value(repeatsOption).toInt());

    QString fileSystem;
    const std::unique_ptr<QTemporaryDir> workDir
        = BenchSupport::workDirectory(QStringLiteral("bench_agentidle"), fileSystem);
    QTemporaryDir &work = *workDir;
    ReplySocket socket(work.filePath(QStringLiteral("reply.sock")));
    if (exitedPid <= 0 || !work.isValid() || !socket.isValid()) {
        std::fprintf(stderr, "bench_agentidle: cannot set up %s\n", qPrintable(work.path()));
        return 1;
    }

    // The first second of an application's event loop costs more than the later ones.
    BenchSupport::runEventLoopFor(1000);
    QList<double> eventLoopOnly;
    for (int repeat = 0; repeat < repeats; ++repeat)
        eventLoopOnly.append(idleCpuPerSecond(milliseconds));
    const double reference = BenchStatistics::median(eventLoopOnly);

    BenchTable table(
        QStringLiteral("2. Idle agent: CPU per second of wall time (%1 x %2 s each), and one scan, on %3")
            .arg(repeats)
            .arg(milliseconds / 1000.0)
            .arg(fileSystem),
        {QStringLiteral("stale ask files"), QStringLiteral("CPU us/s"), QStringLiteral("% of a core"),
         QStringLiteral("goal %"), QStringLiteral("above no agent"), QStringLiteral("listings/s"),
         QStringLiteral("scan us"), QStringLiteral("readdir us"), QStringLiteral("lstat all us")});
    table.addRow({QStringLiteral("no agent (event loop only)"), BenchTable::number(reference),
                  BenchTable::number(reference / 1e4, 3)});

    int failures = 0;
    for (const int count : {0, 100, 10000}) {
        const QString directory = work.filePath(QStringLiteral("%1/ask-password").arg(count));
        if (!QDir().mkpath(directory)) {
            ++failures;
            continue;
        }
        const QStringList paths = writeStaleFiles(directory, count, socket.path(), exitedPid);
        if (!ageDirectory(directory))
            ++failures;
        IdleFigures figures;
        for (int repeat = 0; repeat < repeats; ++repeat) {
            const auto agent = std::make_unique<AskPasswordAgent>(directory, nullptr);
            if (paths.size() != count || !waitUntilKnown(*agent, paths)) {
                ++failures;
                break;
            }
            // Past the scans that the files' own creation and the first examination queued.
            BenchSupport::runEventLoopFor(200);
            const quint64 listingsBefore = agent->listingsMade();
            figures.cpuPerSecond.append(idleCpuPerSecond(milliseconds));
            figures.listingsPerSecond.append((agent->listingsMade() - listingsBefore) * 1000.0
                                             / milliseconds);
            for (int i = 0; i < 10; ++i)
                figures.scan.append(microsecondsOf([&agent] { agent->scanDirectory(); }));
        }
        timeSystemCalls(directory, paths, figures);

        const double cpu = BenchStatistics::median(figures.cpuPerSecond);
        table.addRow({QString::number(count), BenchTable::number(cpu), BenchTable::number(cpu / 1e4, 3),
                      count >= 10000 ? QStringLiteral("<= 0.5") : QStringLiteral("<= 0.05"),
                      BenchTable::number(cpu - reference),
                      BenchTable::number(BenchStatistics::median(figures.listingsPerSecond), 2),
                      BenchTable::number(BenchStatistics::median(figures.scan)),
                      BenchTable::number(BenchStatistics::median(figures.readdirCalls)),
                      BenchTable::number(BenchStatistics::median(figures.lstatCalls))});
    }
    table.addNote(
        QStringLiteral("The files are dated an hour back; \"listings/s\": the idle agent's own listings, "
                       "which its periodic scan leaves out while the directory stays as last listed;"));
    table.addNote(
        QStringLiteral("\"scan us\": one scanDirectory() called directly, as a change notification scans; "
                       "it lists the directory once and calls nothing per known file;"));
    table.addNote(
        QStringLiteral("\"readdir\": the bare listing, the floor of a scan; \"lstat all\": an lstat of "
                       "every file, what a scan that looked at each known file would add."));
    if (failures > 0)
        table.addNote(QStringLiteral("FAILED: %1 counts could not be measured").arg(failures));
    table.print();
    return failures > 0 ? 1 : 0;
}
