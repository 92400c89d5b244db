// What naming the requester adds to a request: RequesterName::read on a live process, for each way a
// name is found, beside opening the pidfd that every request opens anyway.
#include "benchstatistics.h"
#include "benchtable.h"
#include "namedprocess.h"

#include <requestername.h>
#include <uniquefd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int samples = 5000;

QList<double> measure(const std::function<void()> &work)
{
    QList<double> microseconds;
    microseconds.reserve(samples);
    for (int i = 0; i < samples; ++i) {
        const qint64 start = BenchStatistics::monotonicNanoseconds();
        work();
        microseconds.append(double(BenchStatistics::monotonicNanoseconds() - start) / 1000.0);
    }
    return microseconds;
}

void addRow(BenchTable &table, const QString &what, const QList<double> &microseconds)
{
    table.addRow({what, BenchTable::number(BenchStatistics::median(microseconds)),
                  BenchTable::number(BenchStatistics::percentile(microseconds, 0.9)),
                  BenchTable::number(BenchStatistics::percentile(microseconds, 0.99))});
}

UniqueFd openPidfd(pid_t pid)
{
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

void addReadRow(BenchTable &table, const QString &what, pid_t pid)
{
    const UniqueFd pidfd = openPidfd(pid);
    QString name;
    addRow(table, what, measure([&] { name = RequesterName::read(pid, pidfd.get()).text(); }));
    table.addNote(what + QStringLiteral(": \"") + name + QStringLiteral("\""));
}

// A cgroup of the unified hierarchy for the process, when this machine lets us make one; its path.
QString adoptIntoUnit(pid_t pid)
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (separator < 5 || separator + 1 >= fields.size() || fields.at(separator + 1) != "cgroup2")
            continue;
        const QString group = QFile::decodeName(fields.at(4))
            + QStringLiteral("/brisna-requester-bench-%1.slice/backup-disk.service").arg(::getpid());
        QFile procs(group + QStringLiteral("/cgroup.procs"));
        if (QDir().mkpath(group) && procs.open(QIODevice::WriteOnly)
            && procs.write(QByteArray::number(pid)) > 0 && procs.flush())
            return group;
        return {};
    }
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    BenchTable table(
        QStringLiteral("Naming the requester (%1 runs each, microseconds)").arg(samples),
        {QStringLiteral("work"), QStringLiteral("median"), QStringLiteral("p90"), QStringLiteral("p99")});

    NamedProcess byComm("backup-runner");
    NamedProcess byExecutable("");
    NamedProcess inUnit("backup-runner");
    addRow(table, QStringLiteral("pidfd_open + close (every request)"),
           measure([&] { (void)openPidfd(byComm.pid()); }));
    addReadRow(table, QStringLiteral("read: program name from comm"), byComm.pid());
    addReadRow(table, QStringLiteral("read: executable's name"), byExecutable.pid());
    const QString group = adoptIntoUnit(inUnit.pid());
    if (!group.isEmpty())
        addReadRow(table, QStringLiteral("read: unit from cgroup"), inUnit.pid());
    else
        table.addNote(QStringLiteral("no cgroup of our own here: the unit row is left out"));
    table.print();

    inUnit.exit();
    if (!group.isEmpty()) {
        (void)::rmdir(QFile::encodeName(group).constData());
        (void)::rmdir(QFile::encodeName(QFileInfo(group).path()).constData());
    }
    return 0;
}
