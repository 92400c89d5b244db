// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Resident memory of the real agent over a thousand requests whose prompts cycle through many scripts
// (Latin, Cyrillic, Greek, Arabic, Hebrew, Devanagari, Thai, CJK, Hangul, emoji, random code points),
// each with characters not drawn before, beside the same number of identical requests: what the fonts
// and glyphs of the prompts leave in a process that lives for weeks. Each request is real: an ask file,
// a requester's socket, the dialog on the platform of the environment (xcb under `make bench`), a
// cancel and its reply.
//   bench_scriptmemory [<requests>]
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

// The resident memory after each checkpoint's number of requests, or an empty list on failure.
QList<double> measure(int requests, bool scripts, const QList<int> &checkpoints)
{
    QTemporaryDir root;
    const QString askDir = root.filePath(QStringLiteral("ask"));
    AskRequester requester(root.filePath(QStringLiteral("reply")));
    if (!root.isValid() || !requester.isValid())
        return {};
    AskPasswordAgent agent(askDir, nullptr);
    QCoreApplication::processEvents();
    QRandomGenerator random(20261221);
    QList<double> figures {double(trimmedResidentKilobytes())};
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
            figures.append(double(trimmedResidentKilobytes()));
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    useTemporaryRuntimeDir();
    QApplication application(argc, argv);
    const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const QList<int> checkpoints {100, 500, 1000};
    // Each request here follows the previous at once: released between any two, as after a quiet
    // spell of the delay, so that a thousand requests show what a thousand quiet spells would leave.
    AskPasswordDialog::setFontReleaseDelay(0);

    BenchTable table(QStringLiteral("Resident memory of the agent over requests (KiB), on %1")
                         .arg(QGuiApplication::platformName()),
                     {QStringLiteral("prompts"), QStringLiteral("start"), QStringLiteral("after 100"),
                      QStringLiteral("after 500"), QStringLiteral("after 1000")});
    for (const bool scripts : {false, true}) {
        const QList<double> figures = measure(requests, scripts, checkpoints);
        if (figures.isEmpty()) {
            std::fprintf(stderr, "bench_scriptmemory: a request was not shown or not answered\n");
            return 1;
        }
        QStringList row {scripts ? QStringLiteral("12 scripts, new characters each")
                                 : QStringLiteral("one English prompt")};
        for (const double figure : figures)
            row.append(BenchTable::number(figure, 0));
        table.addRow(row);
    }
    table.addNote(
        QStringLiteral("Between requests the dialog's fonts and glyphs are released: what stays is the "
                       "font database and the engines the next dialog needs."));
    table.print();
    return 0;
}
