// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// What naming the requester adds to a request: RequesterName::read on a live process, for each way a
// name is found, beside opening the pidfd that every request opens anyway.
#include "benchstatistics.h"
#include "benchtable.h"
#include "cgrouptree.h"
#include "namedprocess.h"

#include <requestername.h>
#include <uniquefd.h>

#include <QCoreApplication>

#include <functional>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int samples = 5000;

// Times each call on its own rather than the loop as a whole, since the percentiles need single
// samples. Each figure therefore includes the call through std::function and the cost of reading
// the clock.
QList<double> measure(const std::function<void()> &work)
{
    QList<double> microseconds;
    microseconds.reserve(samples);
    for (int i = 0; i < samples; ++i) {
        const qint64 start = BenchStatistics::monotonicNanoseconds();
        work();
        // The clock is read before append runs, so storing a sample is not timed; 1500 ns is
        // stored as 1.5.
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

// The pidfd is opened once, outside the timed work, so the row holds the read alone. The name left
// by the last run goes into a note, which shows what that way of naming found.
void addReadRow(BenchTable &table, const QString &what, pid_t pid)
{
    const UniqueFd pidfd = openPidfd(pid);
    QString name;
    addRow(table, what, measure([&] { name = RequesterName::read(pid, pidfd.get()).text(); }));
    table.addNote(what + QStringLiteral(": \"") + name + QStringLiteral("\""));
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
    // The returned descriptor is a discarded temporary, so its closing falls inside the timed
    // call.
    addRow(table, QStringLiteral("pidfd_open + close (every request)"),
           measure([&] { (void)openPidfd(byComm.pid()); }));
    addReadRow(table, QStringLiteral("read: program name from comm"), byComm.pid());
    addReadRow(table, QStringLiteral("read: executable's name"), byExecutable.pid());
    // The process ID in the slice name keeps simultaneous runs apart. Being declared after inUnit,
    // unit is destroyed before it, so inUnit must exit explicitly at the end of main.
    const CgroupTree unit(QStringLiteral("brisna-requester-bench-%1.slice").arg(::getpid()),
                          QStringLiteral("backup-disk.service"));
    // Without a usable cgroup a note replaces the row, and the program still returns 0.
    if (unit.adopt(inUnit.pid()))
        addReadRow(table, QStringLiteral("read: unit from cgroup"), inUnit.pid());
    else
        table.addNote(QStringLiteral("no cgroup of our own here: the unit row is left out"));
    table.print();
    // Out of the group, so that it can go.
    inUnit.exit();
    return 0;
}
