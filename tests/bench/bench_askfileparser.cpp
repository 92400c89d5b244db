// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// How parsing an ask file compares with decoding the same bytes from UTF-8: for the file a requester
// usually writes, and for 1 MiB files of the shapes that cost most: one long line, a hundred thousand
// short lines, invalid UTF-8, and short lines that each need reading.
#include <askfileparser.h>

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr qsizetype fileSize = 1048576;

struct Shape
{
    const char *name;
    QByteArray content;
};

// What systemd's tools write for a disk's passphrase.
QByteArray typicalAskFile()
{
    return "[Ask]\n"
           "PID=4242\n"
           "Socket=/run/user/1000/systemd/ask-password/sck.5f3c2a1b9e8d7c6b\n"
           "AcceptCached=0\n"
           "Echo=0\n"
           "Silent=0\n"
           "NotAfter=0\n"
           "Id=cryptsetup:/dev/disk/by-uuid/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n"
           "Message=Please enter passphrase for disk backup (luks-0f1e2d3c):\n"
           "Icon=drive-harddisk\n";
}

QByteArray oneLongLine()
{
    QByteArray content = "[Ask]\nMessage=";
    content.append(fileSize - content.size(), 'x');
    return content;
}

// Lines repeated up to the file size after an "[Ask]" header, padded with LFs.
QByteArray repeatedLines(const QList<QByteArray> &lines)
{
    QByteArray content = "[Ask]\n";
    for (int i = 0; content.size() + lines.at(i % lines.size()).size() <= fileSize; ++i)
        content += lines.at(i % lines.size());
    content.append(fileSize - content.size(), '\n');
    return content;
}

QByteArray shortLines()
{
    // Ten bytes and a LF each: about 95 000 lines of keys, comments, unknown keys and blank lines.
    return repeatedLines({
        "PID=12345\n",
        "Echo=yes \n",
        "Icon=disk\n",
        "# comment\n",
        "Socket=/s\n",
        "Silent=on\n",
        "Other=abc\n",
        "Message=a\n",
        "    \t    \n",
        "NotAfter=9\n",
    });
}

// Short lines of headers only, which say nothing while no key line comes after them.
QByteArray headerLines()
{
    return repeatedLines({"[A]\n", "[Ask]\n"});
}

// Short lines that all need reading: keys behind white space, and each key closed by a header.
QByteArray indentedKeys()
{
    return repeatedLines({" PID=1234\n", " Echo=yes\n", "\tIcon=dis\n"});
}

QByteArray headerAfterEachKey()
{
    return repeatedLines({"[A]\n", "PID=1\n"});
}

// Random bytes of 0x80 and above: mostly stray continuation bytes and broken sequences.
QByteArray invalidBytes(qsizetype size, QRandomGenerator &random)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(0x80 | random.bounded(0x80));
    return bytes;
}

QByteArray invalidOneLine()
{
    QRandomGenerator random(1);
    QByteArray content = "[Ask]\nMessage=";
    content += invalidBytes(fileSize - content.size(), random);
    return content;
}

QByteArray invalidShortLines()
{
    QRandomGenerator random(2);
    QByteArray content = "[Ask]\n";
    while (content.size() + 11 <= fileSize)
        content += "Message=" + invalidBytes(2, random) + '\n';
    content.append(fileSize - content.size(), '\n');
    return content;
}

void parse(benchmark::State &state, const QByteArray &content)
{
    for (auto _ : state) {
        AskFields fields = parseAskFile(content);
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(state.iterations() * content.size());
}

void decode(benchmark::State &state, const QByteArray &content)
{
    for (auto _ : state) {
        QString text = QString::fromUtf8(content);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(state.iterations() * content.size());
}

// Prints the usual table and keeps each benchmark's time per iteration for the summary.
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime() * factor(run.time_unit);
        }
    }

    std::map<std::string, double> nanoseconds;

private:
    static double factor(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kNanosecond:
            return 1;
        case benchmark::kMicrosecond:
            return 1e3;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kSecond:
            return 1e9;
        }
        return 1;
    }
};

} // namespace

int main(int argc, char **argv)
{
    const QList<Shape> shapes = {
        {"typical ask file", typicalAskFile()},
        {"one long line", oneLongLine()},
        {"short lines", shortLines()},
        {"invalid UTF-8, one line", invalidOneLine()},
        {"invalid UTF-8, short lines", invalidShortLines()},
        {"headers only", headerLines()},
        {"indented keys", indentedKeys()},
        {"header after each key", headerAfterEachKey()},
    };
    for (const Shape &shape : shapes) {
        const std::string name = shape.name;
        benchmark::RegisterBenchmark(("parseAskFile/" + name).c_str(), parse, shape.content)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("fromUtf8/" + name).c_str(), decode, shape.content)
            ->Unit(benchmark::kMicrosecond);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-28s %8s %8s %14s %14s %7s\n", "shape", "bytes", "lines", "parse (us)", "fromUtf8 (us)",
                "ratio");
    for (const Shape &shape : shapes) {
        const auto parsed = reporter.nanoseconds.find(std::string("parseAskFile/") + shape.name);
        const auto decoded = reporter.nanoseconds.find(std::string("fromUtf8/") + shape.name);
        if (parsed == reporter.nanoseconds.end() || decoded == reporter.nanoseconds.end())
            continue;
        std::printf("%-28s %8lld %8lld %14.3f %14.3f %7.2f\n", shape.name, qlonglong(shape.content.size()),
                    qlonglong(shape.content.count('\n') + 1), parsed->second / 1e3, decoded->second / 1e3,
                    parsed->second / decoded->second);
    }
    return 0;
}
