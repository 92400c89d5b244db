// Resident memory of the module host zond once it has settled, with drevana loaded and idle, beside the
// same host with no module (an empty plug-in folder), on the same X server. Read from
// /proc/<pid>/status and smaps_rollup; runs alternate and each figure is the median.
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

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Memory
{
    double rss = 0; // KiB, VmRSS
    double anonymous = 0; // KiB, RssAnon: the process's own heap and stacks
    double file = 0; // KiB, RssFile: mapped libraries and files, shared with other processes
    double proportional = 0; // KiB, Pss: shared pages divided among their users
    bool drevanaMapped = false;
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

std::optional<Memory> readMemory(pid_t pid)
{
    const QMap<QByteArray, double> status = kilobyteFields(QStringLiteral("/proc/%1/status").arg(pid));
    const QMap<QByteArray, double> rollup = kilobyteFields(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!status.contains("VmRSS"))
        return std::nullopt;
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    const bool mapsRead = maps.open(QIODevice::ReadOnly);
    return Memory {status.value("VmRSS"), status.value("RssAnon"), status.value("RssFile"),
                   rollup.value("Pss"), mapsRead && maps.readAll().contains("/drevana.so")};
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

// Starts zond with the given plug-in folder, waits until its resident size has stayed put for a
// second, reads its memory (and, when asked, again after one request), and ends it.
std::optional<Memory> settledMemory(const QString &pluginPath, std::optional<Memory> *afterRequest = nullptr)
{
    QTemporaryDir runtimeDir;
    const QByteArray log = QFile::encodeName(runtimeDir.filePath(QStringLiteral("zond.log")));
    const QList<QByteArray> environment = BenchSupport::environmentWith({
        {"QT_PLUGIN_PATH", QFile::encodeName(pluginPath)},
        {"XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path())},
        {"QT_QPA_PLATFORM", "xcb"},
        // A non-dumpable zond's smaps are closed to the rest of the user; the memory is the same.
        {"DREVANA_DUMPABLE", "1"},
    });
    QList<char *> envp = BenchSupport::environmentPointers(environment);

    posix_spawn_file_actions_t actions;
    (void)posix_spawn_file_actions_init(&actions);
    (void)posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.constData(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
    (void)posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    char *const arguments[] = {const_cast<char *>(ZOND_PATH), nullptr};
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, ZOND_PATH, &actions, nullptr, arguments, envp.data()) == 0;
    (void)posix_spawn_file_actions_destroy(&actions);
    if (!spawned)
        return std::nullopt;

    const std::optional<Memory> memory = memoryOnceSettled(pid);
    if (afterRequest)
        *afterRequest = memory && makeOneRequest(runtimeDir) ? memoryOnceSettled(pid) : std::nullopt;
    (void)kill(pid, SIGTERM);
    (void)waitpid(pid, nullptr, 0);
    return memory;
}

QString mebibytes(double kibibytes)
{
    return BenchTable::number(kibibytes / 1024, 2);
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

    int failures = 0;
    QList<Memory> withDrevana;
    QList<Memory> afterRequest;
    QList<Memory> withoutModule;
    for (int run = 0; run < runs; ++run) {
        std::optional<Memory> afterOne;
        if (const std::optional<Memory> memory = settledMemory(QStringLiteral(BRISNA_PLUGIN_DIR), &afterOne))
            withDrevana.append(*memory);
        else
            ++failures;
        if (afterOne)
            afterRequest.append(*afterOne);
        else
            ++failures;
        if (const std::optional<Memory> memory = settledMemory(emptyPlugins.path()))
            withoutModule.append(*memory);
        else
            ++failures;
    }

    const auto median = [](const QList<Memory> &memories, double Memory::*field) {
        QList<double> values;
        for (const Memory &memory : memories)
            values.append(memory.*field);
        return BenchStatistics::median(values);
    };
    const auto row = [&](const QString &name, const QList<Memory> &memories) {
        int mapped = 0;
        for (const Memory &memory : memories)
            mapped += memory.drevanaMapped;
        return QStringList {name,
                            QString::number(memories.size()),
                            mebibytes(median(memories, &Memory::rss)),
                            mebibytes(median(memories, &Memory::anonymous)),
                            mebibytes(median(memories, &Memory::file)),
                            mebibytes(median(memories, &Memory::proportional)),
                            QStringLiteral("%1 of %2").arg(mapped).arg(memories.size())};
    };

    BenchTable table(
        QStringLiteral("4. Resident memory of zond, settled and idle, on Xvfb (%1 runs each)").arg(runs),
        {QStringLiteral("host"), QStringLiteral("n"), QStringLiteral("VmRSS MiB"),
         QStringLiteral("RssAnon MiB"), QStringLiteral("RssFile MiB"), QStringLiteral("Pss MiB"),
         QStringLiteral("drevana.so mapped")});
    table.addRow(row(QStringLiteral("zond, no module (empty plug-in folder)"), withoutModule));
    table.addRow(row(QStringLiteral("zond with drevana loaded, idle"), withDrevana));
    QStringList difference = {QStringLiteral("drevana adds"), QString()};
    for (double Memory::*field : {&Memory::rss, &Memory::anonymous, &Memory::file, &Memory::proportional})
        difference.append(mebibytes(median(withDrevana, field) - median(withoutModule, field)));
    table.addRow(difference);
    table.addRow(row(QStringLiteral("zond with drevana, idle after one request"), afterRequest));
    QStringList requestAdds = {QStringLiteral("one request adds to the idle drevana"), QString()};
    for (double Memory::*field : {&Memory::rss, &Memory::anonymous, &Memory::file, &Memory::proportional})
        requestAdds.append(mebibytes(median(afterRequest, field) - median(withDrevana, field)));
    table.addRow(requestAdds);
    table.addNote(QStringLiteral("goal: drevana's warm-up of its first dialog adds <= 1 MiB of VmRSS to the "
                                 "idle zond; without the warm-up, drevana added 0.18 MiB idle, and the first "
                                 "request added what the warm-up now adds before it;"));
    table.addNote(
        QStringLiteral("RssAnon is the host's own memory; RssFile is mostly libraries shared with the "
                       "rest of the session; Pss shares those out among their users."));
    if (failures > 0)
        table.addNote(QStringLiteral("FAILED: %1 runs could not be measured").arg(failures));
    table.print();
    return failures > 0 ? 1 : 0;
}
