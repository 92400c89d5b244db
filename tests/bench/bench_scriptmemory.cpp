// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Resident memory of the real agent over a thousand requests whose prompts cycle through many scripts
// (Latin, Cyrillic, Greek, Arabic, Hebrew, Devanagari, Thai, CJK, Hangul, emoji, random code points),
// each with characters not drawn before, beside the same number of identical requests: what the fonts
// and glyphs of the prompts leave in a process that lives for weeks. Each request is real: an ask file,
// a requester's socket, the dialog on the platform of the environment (xcb under `make bench`), a
// cancel and its reply. Then thousands of identical requests that follow each other closely, with the
// resident memory and the heap in use every 500: what a long-lived agent keeps per request.
//   bench_scriptmemory [<requests>] [<identical requests>]
#include "askrequester.h"
#include "asktest.h"
#include "asktestdialogs.h"
#include "benchtable.h"
#include "processstatus.h"
#include "scriptprompts.h"
#include "testruntimedir.h"

#include <askpasswordagent.h>
#include <askpassworddialog.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

QString prompt(int number, bool scripts, QRandomGenerator &random)
{
    if (!scripts)
        return QStringLiteral("Passphrase for the backup disk:");
    return promptInScript(number, random);
}

bool waitFor(const std::function<bool()> &condition)
{
    const QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Reading
{
    double residentKilobytes = 0;
    double heapKilobytes = 0;
};

Reading readMemory()
{
    const double resident = double(trimmedResidentKilobytes());
    return {resident, double(heapInUseBytes()) / 1024};
}

// The memory after each checkpoint's number of requests, the first reading before any, or an empty
// list on failure.
QList<Reading> measure(int requests, bool scripts, const QList<int> &checkpoints)
{
    QTemporaryDir root;
    const QString askDir = root.filePath(QStringLiteral("ask"));
    AskRequester requester(root.filePath(QStringLiteral("reply")));
    if (!root.isValid() || !requester.isValid())
        return {};
    AskPasswordAgent agent(askDir, nullptr);
    QCoreApplication::processEvents();
    QRandomGenerator random(20261221);
    QList<Reading> figures {readMemory()};
    for (int i = 1; i <= requests; ++i) {
        const QByteArray lines = "Message=" + prompt(i, scripts, random).toUtf8() + "\n";
        const QString path
            = AskTest::writeAskFile(askDir, QStringLiteral("ask.%1").arg(i), requester.askFile(lines));
        if (path.isEmpty() || !waitFor([] { return AskTest::shownDialog() != nullptr; }))
            return {};
        AskTest::shownDialog()->reject();
        if (!waitFor([&] { return requester.receive().has_value(); }))
            return {};
        QFile::remove(path);
        // No event loop runs here: the deletions it would make, and then what they queue.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        if (checkpoints.contains(i))
            figures.append(readMemory());
    }
    return figures;
}

// Requests that follow each other closely, as one person unlocking disk after disk: the fonts stay
// between them. Memory is read every 500; the growth per request counts from the first reading on, once
// the first requests have set up what stays for good.
bool printIdenticalRequests(int requests)
{
    AskPasswordDialog::setFontReleaseDelay(AskPasswordDialog::defaultFontReleaseDelay);
    QList<int> checkpoints;
    for (int i = 500; i <= requests; i += 500)
        checkpoints.append(i);
    const QList<Reading> figures = measure(requests, false, checkpoints);
    if (figures.size() < 2) {
        std::fprintf(stderr, "bench_scriptmemory: a request was not shown or not answered\n");
        return false;
    }
    QStringList columns {QStringLiteral("KiB"), QStringLiteral("start")};
    for (const int checkpoint : checkpoints)
        columns.append(QStringLiteral("after %1").arg(checkpoint));
    columns.append(QStringLiteral("per request after %1").arg(checkpoints.value(0)));
    BenchTable table(QStringLiteral("Memory of the agent over %1 identical requests back to back, on %2")
                         .arg(requests)
                         .arg(QGuiApplication::platformName()),
                     columns);
    const auto row = [&](const QString &name, double Reading::*field) {
        QStringList cells {name};
        for (const Reading &figure : figures)
            cells.append(BenchTable::number(figure.*field, 0));
        const qsizetype counted = checkpoints.size() > 1 ? checkpoints.last() - checkpoints.first() : 0;
        cells.append(counted > 0 ? BenchTable::number(
                         (figures.last().*field - figures.at(1).*field) / double(counted), 3)
                                 : QString());
        return cells;
    };
    table.addRow(row(QStringLiteral("resident (VmRSS, after malloc_trim)"), &Reading::residentKilobytes));
    table.addRow(row(QStringLiteral("heap in use (mallinfo2)"), &Reading::heapKilobytes));
    table.addNote(QStringLiteral("goal: 0 KiB per request, within the allocator's noise (a few tens of KiB "
                                 "either way over the whole run)."));
    table.print();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    useTemporaryRuntimeDir();
    QApplication application(argc, argv);
    const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int identical = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3000;
    const QList<int> checkpoints {100, 500, 1000};
    // Each request here follows the previous at once: released between any two, as after a quiet
    // spell of the delay, so that a thousand requests show what a thousand quiet spells would leave.
    AskPasswordDialog::setFontReleaseDelay(0);

    BenchTable table(QStringLiteral("Resident memory of the agent over requests (KiB), on %1")
                         .arg(QGuiApplication::platformName()),
                     {QStringLiteral("prompts"), QStringLiteral("start"), QStringLiteral("after 100"),
                      QStringLiteral("after 500"), QStringLiteral("after 1000")});
    for (const bool scripts : {false, true}) {
        const QList<Reading> figures = measure(requests, scripts, checkpoints);
        if (figures.isEmpty()) {
            std::fprintf(stderr, "bench_scriptmemory: a request was not shown or not answered\n");
            return 1;
        }
        QStringList row {scripts ? QStringLiteral("12 scripts, new characters each")
                                 : QStringLiteral("one English prompt")};
        for (const Reading &figure : figures)
            row.append(BenchTable::number(figure.residentKilobytes, 0));
        table.addRow(row);
    }
    table.addNote(
        QStringLiteral("Between requests the dialog's fonts and glyphs are released: what stays is the "
                       "font database and the engines the next dialog needs."));
    table.print();
    return identical > 0 && !printIdenticalRequests(identical) ? 1 : 0;
}
