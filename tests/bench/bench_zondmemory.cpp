// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Resident memory of the module host zond once it has settled, with drevana loaded and idle, beside the
// same host with no module (an empty plug-in folder), on the same X server; then what drevana adds,
// mapping by mapping, and how much of it a bare Qt dialog program running alongside shares. Read from
// /proc/<pid>/status, smaps_rollup and smaps; runs alternate and each figure is the median.
//   DISPLAY=:N bench_zondmemory [<runs>]
#include "benchstatistics.h"
#include "benchsupport.h"
#include "benchtable.h"
#include "replysocket.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <unistd.h>

namespace {

// The memory of one mapping, or of all mappings of one name, in KiB.
struct Mapping
{
    double rss = 0;
    double anonymous = 0; // of rss: pages of the process's own, even in a file's mapping
    double proportional = 0; // Pss: each page divided among the processes that map it
};

// By mapping name: a file's path, or "[heap]", "[stack]", "[anon]" (no name) and the like.
using Mappings = QMap<QString, Mapping>;

struct Memory
{
    double rss = 0; // KiB, VmRSS
    double anonymous = 0; // KiB, RssAnon: the process's own heap and stacks
    double file = 0; // KiB, RssFile: mapped libraries and files, shared with other processes
    double proportional = 0; // KiB, Pss: shared pages divided among their users
    double privateDirty = 0; // KiB, Private_Dirty: pages written by this process alone
    bool drevanaMapped = false;
    Mappings mappings;
};

// The "Key:   123 kB" fields of a /proc file, in KiB.
QMap<QByteArray, double> kilobyteFields(const QString &path)
{
    QMap<QByteArray, double> fields;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fields;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.endsWith(" kB"))
            fields.insert(line.left(colon), line.mid(colon + 1).chopped(3).trimmed().toDouble());
    }
    return fields;
}

// The mapping's name in a header line of smaps ("start-end perms offset device inode name"); an
// unnamed mapping is "[anon]".
QString mappingName(const QByteArray &header)
{
    const QList<QByteArray> fields = header.simplified().split(' ');
    return fields.size() > 5 ? QFile::decodeName(fields.mid(5).join(' ')) : QStringLiteral("[anon]");
}

// The memory of every mapping of pid, summed by name, from /proc/<pid>/smaps.
Mappings readMappings(pid_t pid)
{
    Mappings mappings;
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (!smaps.open(QIODevice::ReadOnly))
        return mappings;
    Mapping *current = nullptr;
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        const qsizetype space = line.indexOf(' ');
        // Header lines start with an address range; field lines with a name and a colon.
        if (space > 0 && (colon < 0 || colon > space)) {
            current = &mappings[mappingName(line)];
            continue;
        }
        if (!current || !line.endsWith(" kB"))
            continue;
        const QByteArray key = line.left(colon);
        const double value = line.mid(colon + 1).chopped(3).trimmed().toDouble();
        if (key == "Rss")
            current->rss += value;
        else if (key == "Anonymous")
            current->anonymous += value;
        else if (key == "Pss")
            current->proportional += value;
    }
    return mappings;
}

std::optional<Memory> readMemory(pid_t pid)
{
    const QMap<QByteArray, double> status = kilobyteFields(QStringLiteral("/proc/%1/status").arg(pid));
    const QMap<QByteArray, double> rollup = kilobyteFields(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!status.contains("VmRSS"))
        return std::nullopt;
    Memory memory {status.value("VmRSS"), status.value("RssAnon"),       status.value("RssFile"),
                   rollup.value("Pss"),   rollup.value("Private_Dirty"), false,
                   readMappings(pid)};
    for (const QString &name : memory.mappings.keys())
        memory.drevanaMapped = memory.drevanaMapped || name.endsWith(u"/drevana.so");
    return memory;
}

// The memory of pid once its resident size has stayed put for a second.
std::optional<Memory> memoryOnceSettled(pid_t pid)
{
    std::optional<Memory> memory;
    double lastRss = -1;
    int steadyReadings = 0;
    const QDeadlineTimer deadline(15000);
    QThread::msleep(1000);
    while (!deadline.hasExpired() && steadyReadings < 4) {
        memory = readMemory(pid);
        if (!memory)
            break;
        steadyReadings = memory->rss == lastRss ? steadyReadings + 1 : 0;
        lastRss = memory->rss;
        QThread::msleep(250);
    }
    return memory;
}

// One password request through the agent of the runtime directory, as disk unlocking asks: the ask file
// stays until the dialog has had time to show, then goes, which ends the request without a reply.
bool makeOneRequest(const QTemporaryDir &runtimeDir)
{
    ReplySocket socket(runtimeDir.filePath(QStringLiteral("reply.sock")));
    const QString path = runtimeDir.filePath(QStringLiteral("systemd/ask-password/ask.memory"));
    const QByteArray content = "[Ask]\nPID=" + QByteArray::number(getpid())
        + "\nSocket=" + QFile::encodeName(socket.path())
        + "\nMessage=Please enter passphrase for disk bench:\nIcon=drive-harddisk\n";
    if (!socket.isValid() || !BenchSupport::writeNewFile(path, content))
        return false;
    QThread::msleep(1000);
    return QFile::remove(path);
}

// A bare Qt program that has shown and hidden one password dialog, as another Qt program of the
// session: the pages of the libraries that both touch are shared with it. Stopped with its object.
class BareDialogNeighbour
{
public:
    BareDialogNeighbour()
    {
        const QByteArray log = QFile::encodeName(runtimeDir.filePath(QStringLiteral("bare.log")));
        spawned = BenchSupport::spawn(
            BENCH_BAREDIALOG_PATH,
            {{"XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path())}, {"QT_QPA_PLATFORM", "xcb"}}, log,
            true);
        if (!spawned || ::write(spawned->input, "s", 1) != 1)
            return;
        QThread::msleep(1000);
        shown = ::write(spawned->input, "h", 1) == 1;
        QThread::msleep(250);
    }
    ~BareDialogNeighbour()
    {
        if (spawned)
            BenchSupport::stop(*spawned);
    }
    bool isValid() const { return shown; }

private:
    QTemporaryDir runtimeDir;
    std::optional<BenchSupport::Spawned> spawned;
    bool shown = false;
};

// Starts zond with the given plug-in folder, waits until its resident size has stayed put for a
// second, reads its memory (and, when asked, again after one request), and ends it.
std::optional<Memory> settledMemory(const QString &pluginPath, std::optional<Memory> *afterRequest = nullptr)
{
    QTemporaryDir runtimeDir;
    const std::optional<BenchSupport::Spawned> zond
        = BenchSupport::spawn(ZOND_PATH,
                              {
                                  {"QT_PLUGIN_PATH", QFile::encodeName(pluginPath)},
                                  {"XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path())},
                                  {"QT_QPA_PLATFORM", "xcb"},
                                  // A non-dumpable zond's smaps are closed to the rest of the user; the
                                  // memory is the same.
                                  {"DREVANA_DUMPABLE", "1"},
                              },
                              QFile::encodeName(runtimeDir.filePath(QStringLiteral("zond.log"))));
    if (!zond)
        return std::nullopt;
    const std::optional<Memory> memory = memoryOnceSettled(zond->pid);
    if (afterRequest)
        *afterRequest = memory && makeOneRequest(runtimeDir) ? memoryOnceSettled(zond->pid) : std::nullopt;
    BenchSupport::stop(*zond);
    return memory;
}

QString mebibytes(double kibibytes)
{
    return BenchTable::number(kibibytes / 1024, 2);
}

// The median of one figure over the memories measured.
double median(const QList<Memory> &memories, double Memory::*field)
{
    QList<double> values;
    for (const Memory &memory : memories)
        values.append(memory.*field);
    return BenchStatistics::median(values);
}

// The median of one figure of the mappings of that name; a mapping absent from a run counts as 0.
double median(const QList<Memory> &memories, const QString &name, double Mapping::*field)
{
    QList<double> values;
    for (const Memory &memory : memories)
        values.append(memory.mappings.value(name).*field);
    return BenchStatistics::median(values);
}

// Every mapping name seen in any of the memories.
QStringList mappingNames(const QList<QList<Memory>> &kinds)
{
    QStringList names;
    for (const QList<Memory> &memories : kinds)
        for (const Memory &memory : memories)
            names += memory.mappings.keys();
    names.removeDuplicates();
    return names;
}

// The file name of a file's mapping, the bracketed name of others.
QString shortName(const QString &name)
{
    return name.startsWith(u'/') ? name.mid(name.lastIndexOf(u'/') + 1) : name;
}

void printTotals(int runs, const QList<Memory> &withoutModule, const QList<Memory> &withDrevana,
                 const QList<Memory> &afterRequest)
{
    const auto row = [](const QString &name, const QList<Memory> &memories) {
        const qsizetype mapped = std::count_if(memories.begin(), memories.end(),
                                               [](const Memory &m) { return m.drevanaMapped; });
        return QStringList {name,
                            QString::number(memories.size()),
                            mebibytes(median(memories, &Memory::rss)),
                            mebibytes(median(memories, &Memory::anonymous)),
                            mebibytes(median(memories, &Memory::file)),
                            mebibytes(median(memories, &Memory::proportional)),
                            mebibytes(median(memories, &Memory::privateDirty)),
                            QStringLiteral("%1 of %2").arg(mapped).arg(memories.size())};
    };
    const auto difference = [](const QString &name, const QList<Memory> &to, const QList<Memory> &from) {
        QStringList cells = {name, QString()};
        for (double Memory::*field :
             {&Memory::rss, &Memory::anonymous, &Memory::file, &Memory::proportional, &Memory::privateDirty})
            cells.append(mebibytes(median(to, field) - median(from, field)));
        return cells;
    };

    BenchTable table(
        QStringLiteral("4. Resident memory of zond, settled and idle, on Xvfb (%1 runs each)").arg(runs),
        {QStringLiteral("host"), QStringLiteral("n"), QStringLiteral("VmRSS MiB"),
         QStringLiteral("RssAnon MiB"), QStringLiteral("RssFile MiB"), QStringLiteral("Pss MiB"),
         QStringLiteral("Private_Dirty MiB"), QStringLiteral("drevana.so mapped")});
    table.addRow(row(QStringLiteral("zond, no module (empty plug-in folder)"), withoutModule));
    table.addRow(row(QStringLiteral("zond with drevana loaded, idle"), withDrevana));
    table.addRow(difference(QStringLiteral("drevana adds"), withDrevana, withoutModule));
    table.addRow(row(QStringLiteral("zond with drevana, idle after one request"), afterRequest));
    table.addRow(
        difference(QStringLiteral("one request adds to the idle drevana"), afterRequest, withDrevana));
    table.addNote(QStringLiteral(
        "goal: drevana's warm-up of its first dialog adds <= 1 MiB of VmRSS to the idle zond. What it "
        "adds is what the first request adds without it (a request after it adds next to nothing): "
        "RssAnon is the process's own part; RssFile, most of it, is pages of the libraries that draw "
        "any dialog (table 4b)."));
    table.addNote(QStringLiteral("goal: drevana adds <= 1 MiB of Private_Dirty (pages of its own that the "
                                 "process has written, which no other process shares) to the idle zond."));
    table.addNote(QStringLiteral("RssFile is shared with the rest of the session; Pss shares it out among "
                                 "the processes of this machine that map the same pages."));
    table.print();
}

// What drevana's idle growth is made of, mapping by mapping, and how much of the libraries' part is
// shared as soon as one other Qt program of the session has shown a dialog.
void printGrowth(const QList<Memory> &withoutModule, const QList<Memory> &withDrevana,
                 const QList<Memory> &withoutModuleBeside, const QList<Memory> &withDrevanaBeside)
{
    struct Growth
    {
        QString name;
        Mapping alone;
        double proportionalBeside = 0;
    };
    QList<Growth> growths;
    for (const QString &name : mappingNames({withoutModule, withDrevana})) {
        Growth growth;
        growth.name = name;
        for (double Mapping::*field : {&Mapping::rss, &Mapping::anonymous, &Mapping::proportional})
            growth.alone.*field = median(withDrevana, name, field) - median(withoutModule, name, field);
        growth.proportionalBeside = median(withDrevanaBeside, name, &Mapping::proportional)
            - median(withoutModuleBeside, name, &Mapping::proportional);
        growths.append(growth);
    }
    std::sort(growths.begin(), growths.end(),
              [](const Growth &a, const Growth &b) { return a.alone.rss > b.alone.rss; });

    BenchTable table(QStringLiteral("4b. What drevana adds to the idle zond, by mapping (medians, KiB)"),
                     {QStringLiteral("mapping"), QStringLiteral("Rss"), QStringLiteral("anonymous"),
                      QStringLiteral("file-backed"), QStringLiteral("Pss"),
                      QStringLiteral("Pss beside a Qt dialog")});
    const auto cells = [](const QString &name, const Growth &growth) {
        return QStringList {name,
                            BenchTable::number(growth.alone.rss, 0),
                            BenchTable::number(growth.alone.anonymous, 0),
                            BenchTable::number(growth.alone.rss - growth.alone.anonymous, 0),
                            BenchTable::number(growth.alone.proportional, 0),
                            BenchTable::number(growth.proportionalBeside, 0)};
    };
    const auto add = [](Growth &into, const Growth &growth) {
        into.alone.rss += growth.alone.rss;
        into.alone.anonymous += growth.alone.anonymous;
        into.alone.proportional += growth.alone.proportional;
        into.proportionalBeside += growth.proportionalBeside;
    };
    constexpr qsizetype shown = 14;
    Growth rest;
    Growth total;
    for (qsizetype i = 0; i < growths.size(); ++i) {
        if (i < shown)
            table.addRow(cells(shortName(growths[i].name), growths[i]));
        else
            add(rest, growths[i]);
        add(total, growths[i]);
    }
    table.addRow(cells(QStringLiteral("all other mappings"), rest));
    table.addRow(cells(QStringLiteral("total"), total));
    table.addNote(QStringLiteral(
        "file-backed: clean pages of libraries and fonts that drawing a dialog executes or reads, one "
        "copy in the page cache for every process that maps them; [heap] and [anon]: the process's own."));
    table.addNote(QStringLiteral(
        "\"beside a Qt dialog\": both zonds measured again while a bare Qt program that has shown one "
        "dialog (bench_baredialog) runs: the pages that it maps too are shared out with it."));
    table.print();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "bench_zondmemory: needs an X server in DISPLAY (scripts/bench starts an Xvfb)\n");
        return 2;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir emptyPlugins;
    const QString drevanaPlugins = QStringLiteral(BRISNA_PLUGIN_DIR);

    int failures = 0;
    const auto measure = [&failures](QList<Memory> &into, const std::optional<Memory> &memory) {
        if (memory)
            into.append(*memory);
        else
            ++failures;
    };
    QList<Memory> withDrevana;
    QList<Memory> afterRequest;
    QList<Memory> withoutModule;
    QList<Memory> withDrevanaBeside;
    QList<Memory> withoutModuleBeside;
    for (int run = 0; run < runs; ++run) {
        std::optional<Memory> afterOne;
        measure(withDrevana, settledMemory(drevanaPlugins, &afterOne));
        measure(afterRequest, afterOne);
        measure(withoutModule, settledMemory(emptyPlugins.path()));
        const BareDialogNeighbour neighbour;
        measure(withDrevanaBeside, neighbour.isValid() ? settledMemory(drevanaPlugins) : std::nullopt);
        measure(withoutModuleBeside, neighbour.isValid() ? settledMemory(emptyPlugins.path()) : std::nullopt);
    }

    printTotals(runs, withoutModule, withDrevana, afterRequest);
    printGrowth(withoutModule, withDrevana, withoutModuleBeside, withDrevanaBeside);
    if (failures > 0)
        std::printf("bench_zondmemory: FAILED: %d runs could not be measured\n", failures);
    return failures > 0 ? 1 : 0;
}
