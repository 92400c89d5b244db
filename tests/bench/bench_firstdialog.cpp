// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// How long a password dialog takes to be mapped on an X server, seen from outside by the server's own
// MapNotify: zond with drevana, from an ask file renamed into its directory, beside a bare Qt program
// that shows a similar dialog when told to on its standard input (bench_baredialog). Each process is
// started afresh and left idle for a while first; its first dialog is timed, then later ones. Runs
// alternate between the two. Then one of each runs side by side and they are asked in turn: back to
// back, and each after a quiet spell.
//   DISPLAY=:N bench_firstdialog [<runs>] [<later requests per run>] [<back to back>] [<quiet spells>]
//                                [<quiet seconds>]
#include "benchstatistics.h"
#include "benchsupport.h"
#include "benchtable.h"
#include "replysocket.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// The X server's notifications of windows mapped and unmapped on its screen.
class MapWatch
{
public:
    MapWatch()
        : connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection))
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        const xcb_void_cookie_t cookie
            = xcb_change_window_attributes_checked(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_generic_error_t *error = xcb_request_check(connection, cookie);
        valid = !error;
        free(error);
    }
    ~MapWatch() { xcb_disconnect(connection); }

    bool isValid() const { return valid; }

    // Monotonic nanoseconds at which the next notification of the given type arrived, or 0 after
    // timeoutMs without one. Other notifications are dropped.
    qint64 waitFor(uint8_t type, int timeoutMs)
    {
        const qint64 deadline = BenchStatistics::monotonicNanoseconds() + qint64(timeoutMs) * 1000000;
        while (true) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                const uint8_t received = event->response_type & 0x7f;
                free(event);
                if (received == type)
                    return BenchStatistics::monotonicNanoseconds();
            }
            const qint64 left = deadline - BenchStatistics::monotonicNanoseconds();
            if (left <= 0 || xcb_connection_has_error(connection))
                return 0;
            pollfd descriptor {xcb_get_file_descriptor(connection), POLLIN, 0};
            (void)::poll(&descriptor, 1, int(left / 1000000) + 1);
        }
    }

    // Drops what has arrived so far.
    void drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
            free(event);
    }

private:
    xcb_connection_t *connection;
    bool valid = false;
};

struct Run
{
    double first = 0; // milliseconds to the first dialog mapped
    QList<double> later; // milliseconds to each later dialog mapped
};

// Milliseconds from one request to its dialog mapped, once the dialog is gone again; nothing on
// failure. The agent's show starts the request and returns its start time; its end ends it.
std::optional<double> timeDialog(MapWatch &watch, auto &agent, int request)
{
    watch.drain();
    const qint64 start = agent.show(request);
    const qint64 mapped = start > 0 ? watch.waitFor(XCB_MAP_NOTIFY, 10000) : 0;
    if (mapped == 0)
        return std::nullopt;
    agent.end(request);
    if (watch.waitFor(XCB_UNMAP_NOTIFY, 10000) == 0)
        return std::nullopt;
    BenchSupport::runEventLoopFor(20);
    return (mapped - start) / 1e6;
}

// The settled idle time granted to each process before its first request, in milliseconds.
constexpr int idleMilliseconds = 2000;

// zond with drevana, asked through ask files renamed into its directory; a removed ask file ends a
// request without a reply.
class ZondAgent
{
public:
    ZondAgent()
        : socket(runtimeDir.filePath(QStringLiteral("reply.sock")))
        , askDir(runtimeDir.filePath(QStringLiteral("systemd/ask-password")))
    {
        if (!runtimeDir.isValid() || !socket.isValid())
            return;
        zond = BenchSupport::spawn(ZOND_PATH,
                                   {{"QT_PLUGIN_PATH", BRISNA_PLUGIN_DIR},
                                    {"XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path())},
                                    {"QT_QPA_PLATFORM", "xcb"}},
                                   QFile::encodeName(runtimeDir.filePath(QStringLiteral("zond.log"))), false);
        for (int i = 0; zond && i < 500 && !QFileInfo(askDir).isDir(); ++i)
            QThread::msleep(10);
    }
    ~ZondAgent()
    {
        if (zond)
            BenchSupport::stop(*zond);
    }
    bool isValid() const { return zond.has_value(); }

    qint64 show(int request)
    {
        const QString temporary = askDir + QStringLiteral("/tmp.%1").arg(request);
        const QByteArray content = "[Ask]\nPID=" + QByteArray::number(getpid())
            + "\nSocket=" + QFile::encodeName(socket.path())
            + "\nAcceptCached=1\nEcho=0\nNotAfter=0\nMessage=Please enter passphrase for disk bench:"
              "\nIcon=drive-harddisk\nId=cryptsetup:/dev/disk/bench\n";
        if (!BenchSupport::writeNewFile(temporary, content))
            return 0;
        // The agent scans on the temporary file's events too; those scans are not what is timed.
        QThread::msleep(5);
        const qint64 start = BenchStatistics::monotonicNanoseconds();
        const bool renamed = ::rename(QFile::encodeName(temporary).constData(),
                                      QFile::encodeName(pathOf(request)).constData())
            == 0;
        return renamed ? start : 0;
    }
    void end(int request) { (void)::unlink(QFile::encodeName(pathOf(request)).constData()); }

private:
    QString pathOf(int request) const { return askDir + QStringLiteral("/ask.%1").arg(request); }

    QTemporaryDir runtimeDir;
    ReplySocket socket;
    QString askDir;
    std::optional<BenchSupport::Spawned> zond;
};

// The bare Qt program, told to show and to hide its dialog on its standard input.
class BareAgent
{
public:
    BareAgent()
    {
        if (!runtimeDir.isValid())
            return;
        bare = BenchSupport::spawn(
            BENCH_BAREDIALOG_PATH,
            {{"XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path())}, {"QT_QPA_PLATFORM", "xcb"}},
            QFile::encodeName(runtimeDir.filePath(QStringLiteral("bare.log"))), true);
    }
    ~BareAgent()
    {
        if (bare)
            BenchSupport::stop(*bare);
    }
    bool isValid() const { return bare.has_value(); }

    qint64 show(int)
    {
        const qint64 start = BenchStatistics::monotonicNanoseconds();
        return command('s') ? start : 0;
    }
    void end(int) { (void)command('h'); }

private:
    bool command(char byte) { return ::write(bare->input, &byte, 1) == 1; }

    QTemporaryDir runtimeDir;
    std::optional<BenchSupport::Spawned> bare;
};

// A fresh process of the agent's kind, idle for a while, then its first dialog and later ones.
template<typename Agent> std::optional<Run> runFresh(MapWatch &watch, int later)
{
    Agent agent;
    if (!agent.isValid())
        return std::nullopt;
    QThread::msleep(idleMilliseconds);
    Run run;
    for (int request = 0; request <= later; ++request) {
        const std::optional<double> milliseconds = timeDialog(watch, agent, request);
        if (!milliseconds)
            return std::nullopt;
        if (request == 0)
            run.first = *milliseconds;
        else
            run.later.append(*milliseconds);
    }
    return run;
}

struct Alternated
{
    QList<double> zond;
    QList<double> bare;
    int failures = 0;
};

// One zond and one bare program side by side, past their first dialogs, asked in turn: each request
// of one follows the other's after pauseMs, so that each process is left alone twice that long
// between its own requests.
Alternated alternate(MapWatch &watch, ZondAgent &zond, BareAgent &bare, int requests, int pauseMs,
                     int firstRequest)
{
    Alternated result;
    for (int i = 0; i < requests; ++i) {
        const int request = firstRequest + i;
        // Which goes first alternates too.
        for (int turn = 0; turn < 2; ++turn) {
            const bool zondsTurn = (turn == 0) == (i % 2 == 0);
            BenchSupport::runEventLoopFor(pauseMs);
            const std::optional<double> milliseconds
                = zondsTurn ? timeDialog(watch, zond, request) : timeDialog(watch, bare, request);
            if (!milliseconds)
                ++result.failures;
            else
                (zondsTurn ? result.zond : result.bare).append(*milliseconds);
        }
    }
    return result;
}

QStringList figureRow(const QString &name, const QList<double> &samples, double reference,
                      const QString &goal)
{
    const double median = BenchStatistics::median(samples);
    return {name,
            QString::number(samples.size()),
            BenchTable::number(median, 2),
            BenchTable::number(BenchStatistics::percentile(samples, 0.95), 2),
            BenchTable::ratio(median, reference),
            goal};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "bench_firstdialog: needs an X server in DISPLAY (scripts/bench starts an Xvfb)\n");
        return 2;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int later = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const int backToBack = argc > 3 ? std::max(0, std::atoi(argv[3])) : 40;
    const int quietSpells = argc > 4 ? std::max(0, std::atoi(argv[4])) : 10;
    const int quietSeconds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 15;
    // Only for the event loop of the waits; this process shows nothing.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    MapWatch watch;
    if (!watch.isValid()) {
        std::fprintf(stderr, "bench_firstdialog: cannot watch the X server's windows\n");
        return 1;
    }

    int failures = 0;
    QList<double> zondFirst;
    QList<double> zondLater;
    QList<double> bareFirst;
    QList<double> bareLater;
    // The first run of each reads its libraries from disk; later runs find them cached.
    for (int run = -1; run < runs; ++run) {
        std::optional<Run> zond;
        std::optional<Run> bare;
        if (run % 2 == 0)
            bare = runFresh<BareAgent>(watch, later);
        zond = runFresh<ZondAgent>(watch, later);
        if (run % 2 != 0)
            bare = runFresh<BareAgent>(watch, later);
        if (run < 0)
            continue;
        if (zond) {
            zondFirst.append(zond->first);
            zondLater += zond->later;
        }
        if (bare) {
            bareFirst.append(bare->first);
            bareLater += bare->later;
        }
        failures += !zond + !bare;
    }

    // Both side by side, each past its first dialogs: back to back, then after quiet spells.
    Alternated closely;
    Alternated quietly;
    if (backToBack > 0 || quietSpells > 0) {
        ZondAgent zond;
        BareAgent bare;
        if (zond.isValid() && bare.isValid()) {
            QThread::msleep(idleMilliseconds);
            (void)alternate(watch, zond, bare, 3, 20, 0);
            closely = alternate(watch, zond, bare, backToBack, 20, 100);
            quietly = alternate(watch, zond, bare, quietSpells, quietSeconds * 1000 / 2, 1000);
        } else {
            ++failures;
        }
    }
    failures += closely.failures + quietly.failures;

    const double bareFirstMedian = BenchStatistics::median(bareFirst);
    const double bareLaterMedian = BenchStatistics::median(bareLater);
    BenchTable table(
        QStringLiteral(
            "1b. Request -> dialog mapped on Xvfb, each process idle for %1 s first (%2 runs each, "
            "alternating; %3 later requests per run)")
            .arg(idleMilliseconds / 1000.0)
            .arg(runs)
            .arg(later),
        {QStringLiteral("measurement"), QStringLiteral("n"), QStringLiteral("median ms"),
         QStringLiteral("p95 ms"), QStringLiteral("vs bare"), QStringLiteral("goal")});
    table.addRow(figureRow(QStringLiteral("bare Qt dialog: first, told -> mapped"), bareFirst,
                           bareFirstMedian, QString()));
    table.addRow(figureRow(QStringLiteral("zond: first request, rename -> mapped"), zondFirst,
                           bareFirstMedian, QStringLiteral("<= x0.50")));
    table.addRow(figureRow(QStringLiteral("bare Qt dialog: later, told -> mapped"), bareLater,
                           bareLaterMedian, QString()));
    table.addRow(figureRow(QStringLiteral("zond: later requests, rename -> mapped"), zondLater,
                           bareLaterMedian, QStringLiteral("<= x1.10")));
    const double bareCloselyMedian = BenchStatistics::median(closely.bare);
    const double bareQuietlyMedian = BenchStatistics::median(quietly.bare);
    table.addRow(figureRow(QStringLiteral("bare Qt dialog: back to back, side by side"), closely.bare,
                           bareCloselyMedian, QString()));
    table.addRow(figureRow(QStringLiteral("zond: back to back, side by side"), closely.zond,
                           bareCloselyMedian, QStringLiteral("<= x1.10")));
    table.addRow(figureRow(QStringLiteral("bare Qt dialog: after %1 s quiet").arg(quietSeconds), quietly.bare,
                           bareQuietlyMedian, QString()));
    table.addRow(figureRow(QStringLiteral("zond: after %1 s quiet").arg(quietSeconds), quietly.zond,
                           bareQuietlyMedian, QStringLiteral("<= x1.10")));
    table.addNote(QStringLiteral(
        "\"mapped\": the MapNotify that the X server sends this process for the dialog's window; "
        "\"vs bare\": against the bare program's figure of the same kind."));
    table.addNote(QStringLiteral(
        "\"side by side\": one zond and one bare program running together, asked in turn request by "
        "request (which goes first alternates), so that both meet the same machine; \"quiet\": each "
        "process left alone that long before its request, past zond's release of its fonts."));
    if (failures > 0)
        table.addNote(QStringLiteral("FAILED: %1 runs or requests did not complete").arg(failures));
    table.print();
    return failures > 0 ? 1 : 0;
}
