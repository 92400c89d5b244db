// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// How long the agent takes from an ask file renamed into its directory to the password dialog on
// screen, beside the bare inotify round trip of the same rename (bench_inotifybare): the difference is
// what the agent adds to the physical limit. The real AskPasswordAgent runs in-process on the
// offscreen platform; the file is renamed from the agent's own thread, as the bare program renames from
// its own, so neither figure includes a wake-up of another process. The system calls that a request
// needs whatever the agent, made in plain C before the same dialog, show what part of the agent's own
// figure is the kernel's.
//   bench_requestlatency [--requests N] [--rounds R]
#include "benchstatistics.h"
#include "benchsupport.h"
#include "benchtable.h"
#include "dialogprobe.h"
#include "replysocket.h"
#include "testruntimedir.h"

#include <askpasswordagent.h>
#include <askpassworddialog.h>
#include <iconthemefallback.h>
#include <requestername.h>
#include <requesticons.h>
#include <vinputguard.h>
#include <vlocalizedstring.h>
#include <vpasswordlineedit.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Latency
{
    double shownMicroseconds = 0;
    double exposedMicroseconds = 0;
    // For the dialog after the request's system calls: the time they took.
    double systemCallsMicroseconds = 0;
};

// The process that every ask file names as its requester.
pid_t requesterPid = -1;

QByteArray askFileContent(const QString &socketPath, int request)
{
    // What cryptsetup's password query writes, give or take the request number.
    return "[Ask]\nPID=" + QByteArray::number(requesterPid) + "\nSocket=" + QFile::encodeName(socketPath)
        + "\nAcceptCached=1\nEcho=0\nNotAfter=0\nMessage=Please enter passphrase for disk bench-"
        + QByteArray::number(request) + ":\nIcon=drive-harddisk\nId=cryptsetup:/dev/disk/bench\n";
}

// Waits for the agent's answer to a cancelled dialog; the bytes are "-" and no secret.
bool receivedRefusal(ReplySocket &socket)
{
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (const std::optional<QByteArray> datagram = socket.receive())
            return *datagram == "-";
        BenchSupport::runEventLoopFor(1);
    }
    return false;
}

// One request through the agent: written under a temporary name, let settle, renamed into place,
// timed to the dialog, then cancelled and removed as a requester would.
std::optional<Latency> runRequest(const QString &directory, ReplySocket &socket, DialogProbe &probe,
                                  int request)
{
    const QString temporary = directory + QStringLiteral("/tmp.%1").arg(request);
    const QString path = directory + QStringLiteral("/ask.%1").arg(request);
    if (!BenchSupport::writeNewFile(temporary, askFileContent(socket.path(), request)))
        return std::nullopt;
    // The agent scans on the temporary file's events too; those scans are not what is timed.
    BenchSupport::runEventLoopFor(5);

    probe.reset();
    // Renamed from inside the running event loop, where the agent waits for its next request.
    qint64 start = 0;
    bool renamed = false;
    QTimer::singleShot(0, [&] {
        start = BenchStatistics::monotonicNanoseconds();
        renamed
            = ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
    });
    const bool exposed = probe.waitForExposed(5000);
    if (!renamed)
        return std::nullopt;
    std::optional<Latency> latency;
    if (exposed)
        latency = Latency {(probe.shownAt() - start) / 1e3, (probe.exposedAt() - start) / 1e3};

    if (AskPasswordDialog *dialog = probe.dialog())
        dialog->reject();
    if (!receivedRefusal(socket))
        latency.reset();
    (void)::unlink(QFile::encodeName(path).constData());
    BenchSupport::runEventLoopFor(5);
    return latency;
}

struct Answer
{
    double typedMicroseconds = 0;
    double repliedMicroseconds = 0;
};

// Waits for the agent's answer and checks that it carries what was typed (bench data, no secret).
bool receivedAnswer(ReplySocket &socket, const QByteArray &expected)
{
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        if (const std::optional<QByteArray> datagram = socket.receive())
            return *datagram == "+" + expected;
        BenchSupport::runEventLoopFor(1);
    }
    return false;
}

void pressKey(QWidget *target, int key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

// Waits as a person would, untimed, until the dialog takes a confirmation: it has had the keyboard for
// its enable delay.
bool waitUntilConfirmable(QWidget *dialog)
{
    const auto *guard = dialog->findChild<VInputGuard *>();
    const QDeadlineTimer deadline(10000);
    while (guard && !guard->mayConfirm() && !deadline.hasExpired())
        BenchSupport::runEventLoopFor(5);
    return guard && guard->mayConfirm();
}

// One request answered as a user would: the password typed key by key into the shown dialog, then
// Return; timed from the first key to the last one handled, and to the reply received.
std::optional<Answer> runAnsweredRequest(const QString &directory, ReplySocket &socket, DialogProbe &probe,
                                         int request, const QString &password)
{
    const QString temporary = directory + QStringLiteral("/tmp.%1").arg(request);
    const QString path = directory + QStringLiteral("/ask.%1").arg(request);
    probe.reset();
    if (!BenchSupport::writeNewFile(temporary, askFileContent(socket.path(), request))
        || ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
        return std::nullopt;
    std::optional<Answer> answer;
    if (probe.waitForExposed(5000) && probe.dialog() && waitUntilConfirmable(probe.dialog())) {
        QLineEdit *line = probe.dialog()->findChild<VPasswordLineEdit *>()->lineEdit();
        const qint64 start = BenchStatistics::monotonicNanoseconds();
        for (const QChar character : password)
            pressKey(line, Qt::Key_unknown, QString(character));
        const qint64 typed = BenchStatistics::monotonicNanoseconds();
        pressKey(line, Qt::Key_Return, QStringLiteral("\r"));
        if (receivedAnswer(socket, password.toUtf8())) {
            const qint64 replied = BenchStatistics::monotonicNanoseconds();
            answer = Answer {(typed - start) / 1e3, (replied - typed) / 1e3};
        }
    }
    (void)::unlink(QFile::encodeName(path).constData());
    BenchSupport::runEventLoopFor(5);
    return answer;
}

// What the dialog alone is given as the agent gives it: the icon from the same kind of store, and the
// line that names the requester, read once beforehand.
struct DialogContent
{
    RequestIcons icons;
    QString detail;
};

// The system calls that any agent makes for a request before its dialog, in plain C and in the
// agent's order: the ask file opened, checked and read, the reply socket checked, the requester's pidfd
// opened, its cgroup, comm and executable read (all three, as for a 15-character comm and no unit
// found), and the pidfd checked. No agent can do with less and still check what the agent checks.
class RequestSystemCalls
{
public:
    RequestSystemCalls(const QString &askPath, const QString &socketPath, pid_t pid)
        : askPath(QFile::encodeName(askPath))
        , socketPath(QFile::encodeName(socketPath))
        , processPath("/proc/" + QByteArray::number(pid))
        , pid(pid)
    { }

    // False when any of them failed: the figure would then not be theirs.
    bool make() const
    {
        char buffer[4096];
        const int file = ::open(askPath.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        struct stat status;
        bool ok = file >= 0 && ::fstat(file, &status) == 0 && ::read(file, buffer, sizeof buffer) > 0;
        ok = ::close(file) == 0 && ok;
        ok = ok && ::stat(socketPath.constData(), &status) == 0;
        const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
        ok = ok && pidfd >= 0;
        for (const char *name : {"/cgroup", "/comm"}) {
            const int procFile = ::open((processPath + name).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
            ok = ok && procFile >= 0 && ::read(procFile, buffer, sizeof buffer) > 0;
            ok = ::close(procFile) == 0 && ok;
        }
        ok = ok && ::readlink((processPath + "/exe").constData(), buffer, sizeof buffer) > 0;
        pollfd descriptor {pidfd, POLLIN, 0};
        ok = ok && ::poll(&descriptor, 1, 0) == 0;
        return ::close(pidfd) == 0 && ok;
    }

private:
    QByteArray askPath;
    QByteArray socketPath;
    QByteArray processPath;
    pid_t pid;
};

// The dialog alone, configured as the agent configures it, from construction to its window exposed:
// the part of the agent's figure that any dialog costs. With systemCalls, they are made first, inside
// the time.
std::optional<Latency> runDialogAlone(DialogProbe &probe, int request, DialogContent &content,
                                      const RequestSystemCalls *systemCalls = nullptr)
{
    probe.reset();
    const qint64 start = BenchStatistics::monotonicNanoseconds();
    if (systemCalls && !systemCalls->make())
        return std::nullopt;
    const qint64 callsMade = BenchStatistics::monotonicNanoseconds();
    auto *dialog = new AskPasswordDialog;
    dialog->setWindowTitle(vi18ndc("brisna_drevana", "@title:window", "Password Required").toString());
    dialog->setPrompt(
        QStringLiteral("Please enter passphrase for disk bench-%1:").arg(request).toHtmlEscaped());
    dialog->setDetail(content.detail);
    const QIcon icon = content.icons.icon(QStringLiteral("drive-harddisk"));
    dialog->setIcon(icon);
    dialog->setWindowIcon(icon);
    dialog->show();
    const bool exposed = probe.waitForExposed(5000);
    const Latency latency {(probe.shownAt() - start) / 1e3, (probe.exposedAt() - start) / 1e3,
                           (callsMade - start) / 1e3};
    dialog->hide();
    dialog->deleteLater();
    BenchSupport::runEventLoopFor(5);
    if (!exposed)
        return std::nullopt;
    return latency;
}

// The bare round trips, in microseconds, from bench_inotifybare in a directory of its own.
QList<double> runBareRound(const QString &directory, int requests, qsizetype fileSize)
{
    QList<double> samples;
    if (!QDir().mkpath(directory))
        return samples;
    QProcess bare;
    bare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bare.start(QStringLiteral(BENCH_INOTIFYBARE_PATH),
               {directory, QString::number(requests), QString::number(fileSize)});
    if (!bare.waitForFinished(120000) || bare.exitCode() != 0)
        return samples;
    const QList<QByteArray> lines = bare.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        bool ok = false;
        const double nanoseconds = line.toDouble(&ok);
        if (ok)
            samples.append(nanoseconds / 1e3);
    }
    return samples;
}

QStringList figureRow(const QString &name, const QList<double> &samples, double reference)
{
    const double median = BenchStatistics::median(samples);
    return {name, QString::number(samples.size()), BenchTable::number(median),
            BenchTable::number(BenchStatistics::percentile(samples, 0.95)),
            BenchTable::ratio(median, reference)};
}

QtMessageHandler previousMessageHandler = nullptr;

// The offscreen platform says so for every dialog shown; it says nothing about the agent.
void dropPlatformChatter(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message == u"This plugin does not support propagateSizeHints()")
        return;
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char **argv)
{
    // In-process and on no screen at all: the figure is the agent's, not an X server's.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    useTemporaryRuntimeDir();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    previousMessageHandler = qInstallMessageHandler(dropPlatformChatter);
    // As zond does, so that icon lookups cost what they cost there.
    applyIconThemeFallback();

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption requestsOption(QStringLiteral("requests"), QStringLiteral("Requests per round."),
                                            QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
                                          QStringLiteral("Rounds, alternating agent and bare."),
                                          QStringLiteral("R"), QStringLiteral("3"));
    parser.addOptions({requestsOption, roundsOption});
    parser.process(app);
    const int requests = std::max(1, parser.value(requestsOption).toInt());
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    QString fileSystem;
    const std::unique_ptr<QTemporaryDir> work
        = BenchSupport::workDirectory(QStringLiteral("bench_requestlatency"), fileSystem);
    const QString askDirectory = work->filePath(QStringLiteral("agent/ask-password"));
    const QString bareDirectory = work->filePath(QStringLiteral("bare"));
    ReplySocket socket(work->filePath(QStringLiteral("reply.sock")));
    if (!work->isValid() || !QDir().mkpath(bareDirectory) || !socket.isValid()) {
        std::fprintf(stderr, "bench_requestlatency: cannot set up %s\n", qPrintable(work->path()));
        return 1;
    }

    // Another process, as requesters are: reading a process's own /proc files from one of its threads
    // would compete with its other threads.
    const BenchSupport::WaitingRequester requester;
    requesterPid = requester.processId();
    if (requesterPid <= 0) {
        std::fprintf(stderr, "bench_requestlatency: cannot start a requester process\n");
        return 1;
    }

    AskPasswordAgent agent(askDirectory, nullptr);
    DialogProbe probe;
    BenchSupport::runEventLoopFor(50);

    DialogContent dialogContent;
    {
        const int pidfd = int(::syscall(SYS_pidfd_open, requesterPid, 0));
        dialogContent.detail = RequesterName::read(requesterPid, pidfd).line();
        (void)::close(pidfd);
    }

    // The ask file that the plain system calls read: a request's, outside the agent's directory.
    const QString floorAskPath = work->filePath(QStringLiteral("floor.ask"));
    if (!BenchSupport::writeNewFile(floorAskPath, askFileContent(socket.path(), 0))) {
        std::fprintf(stderr, "bench_requestlatency: cannot write %s\n", qPrintable(floorAskPath));
        return 1;
    }
    const RequestSystemCalls systemCalls(floorAskPath, socket.path(), requesterPid);

    int request = 0;
    int failures = 0;
    const std::optional<Latency> cold = runRequest(askDirectory, socket, probe, request++);
    // Warm up the caches a session's later requests find warm.
    for (int warmUp = 0; warmUp < 5; ++warmUp)
        (void)runRequest(askDirectory, socket, probe, request++);

    QList<double> shown;
    QList<double> exposed;
    QList<double> bare;
    QList<double> dialogAlone;
    // Each request's time to its dialog's show event less that of the dialog alone built right after
    // it: paired, so that the machine's drift through the run cancels out, and up to the show event,
    // after which both dialogs go the same way.
    QList<double> beyondDialog;
    // The same dialog with the request's system calls made first, less the dialog alone before it.
    QList<double> systemCallsBeforeDialog;
    QList<double> systemCallsAlone;
    QList<double> typed;
    QList<double> replied;
    // Bench data, no secret: 100 characters, as a long passphrase.
    const QString password = QStringLiteral("correct-horse-battery-staple-").repeated(4).left(100);
    const quint64 listingsBefore = agent.listingsMade();
    int timedRequests = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < requests; ++i) {
            const std::optional<Latency> latency = runRequest(askDirectory, socket, probe, request++);
            ++timedRequests;
            if (latency) {
                shown.append(latency->shownMicroseconds);
                exposed.append(latency->exposedMicroseconds);
            } else {
                ++failures;
            }
            const std::optional<Latency> alone = runDialogAlone(probe, request, dialogContent);
            if (alone)
                dialogAlone.append(alone->exposedMicroseconds);
            else
                ++failures;
            if (latency && alone)
                beyondDialog.append(latency->shownMicroseconds - alone->shownMicroseconds);
            const std::optional<Latency> afterCalls
                = runDialogAlone(probe, request, dialogContent, &systemCalls);
            if (!afterCalls)
                ++failures;
            if (alone && afterCalls) {
                systemCallsBeforeDialog.append(afterCalls->shownMicroseconds - alone->shownMicroseconds);
                systemCallsAlone.append(afterCalls->systemCallsMicroseconds);
            }
            ++timedRequests;
            if (const std::optional<Answer> answer
                = runAnsweredRequest(askDirectory, socket, probe, request++, password)) {
                typed.append(answer->typedMicroseconds);
                replied.append(answer->repliedMicroseconds);
            } else {
                ++failures;
            }
        }
        const QList<double> bareRound = runBareRound(bareDirectory + QStringLiteral("/%1").arg(round),
                                                     requests, askFileContent(socket.path(), request).size());
        if (bareRound.isEmpty())
            ++failures;
        bare += bareRound;
    }

    const double bareMedian = BenchStatistics::median(bare);
    BenchTable table(
        QStringLiteral("1. Ask file renamed into the directory -> password dialog (offscreen, in-process, "
                       "on %3; %1 rounds of %2)")
            .arg(rounds)
            .arg(requests)
            .arg(fileSystem),
        {QStringLiteral("measurement"), QStringLiteral("n"), QStringLiteral("median us"),
         QStringLiteral("p95 us"), QStringLiteral("vs bare")});
    table.addRow(figureRow(QStringLiteral("bare inotify: rename -> event read"), bare, bareMedian));
    table.addRow(figureRow(QStringLiteral("agent: rename -> dialog show event"), shown, bareMedian));
    table.addRow(figureRow(QStringLiteral("agent: rename -> dialog window exposed"), exposed, bareMedian));
    table.addRow(
        figureRow(QStringLiteral("the dialog alone: new -> window exposed"), dialogAlone, bareMedian));
    if (cold) {
        table.addRow({QStringLiteral("agent: first request of the process, exposed"), QStringLiteral("1"),
                      BenchTable::number(cold->exposedMicroseconds), QString(),
                      BenchTable::ratio(cold->exposedMicroseconds, bareMedian)});
    }
    table.addNote(
        QStringLiteral("cost the agent adds to the physical limit (median exposed - median bare): %1 us")
            .arg(BenchTable::number(BenchStatistics::median(exposed) - bareMedian)));
    table.addNote(QStringLiteral("of which the agent's own work, without the dialog (median over requests of "
                                 "rename -> show event less new dialog -> show event right after, less "
                                 "median bare): %1 us (goal: <= 100 us)")
                      .arg(BenchTable::number(BenchStatistics::median(beyondDialog) - bareMedian)));
    const double systemCallsMedian = BenchStatistics::median(systemCallsBeforeDialog);
    table.addNote(
        QStringLiteral("the system calls any agent makes for a request (ask file, socket, pidfd, the "
                       "requester's name), in plain C just before the same dialog, add to it: %1 us "
                       "(median over requests of that dialog's new -> show event less the dialog "
                       "alone's; the calls themselves take %2 us); the agent's own work beyond them: "
                       "%3 us")
            .arg(BenchTable::number(systemCallsMedian))
            .arg(BenchTable::number(BenchStatistics::median(systemCallsAlone)))
            .arg(BenchTable::number(BenchStatistics::median(beyondDialog) - bareMedian - systemCallsMedian)));
    table.addNote(
        QStringLiteral("directory listings per request, its temporary file written in the directory "
                       "first as systemd's requesters write it: %1 (the request's end and the ask "
                       "file's removal list the directory once each)")
            .arg(double(agent.listingsMade() - listingsBefore) / std::max(1, timedRequests), 0, 'f', 2));
    if (failures > 0)
        table.addNote(QStringLiteral("FAILED: %1 requests or rounds did not complete").arg(failures));
    table.print();

    BenchTable answering(
        QStringLiteral("1b. Answering: a %1-character password typed key by key into the shown dialog, then "
                       "Return (offscreen, in-process)")
            .arg(password.size()),
        {QStringLiteral("measurement"), QStringLiteral("n"), QStringLiteral("median us"),
         QStringLiteral("p95 us")});
    for (const auto &[name, samples] :
         {std::pair {QStringLiteral("typing: first key -> last key handled"), typed},
          std::pair {QStringLiteral("Return -> reply received"), replied}}) {
        answering.addRow({name, QString::number(samples.size()),
                          BenchTable::number(BenchStatistics::median(samples)),
                          BenchTable::number(BenchStatistics::percentile(samples, 0.95))});
    }
    answering.print();
    return failures > 0 ? 1 : 0;
}
