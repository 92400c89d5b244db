// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// zond natively on a Wayland compositor without a seat, so without keyboard or pointer: a private
// headless weston. zond keeps running, says in its log why nothing can be typed, shows a request's
// dialog and withdraws it when the requester goes, and ends cleanly. zond's Wayland traffic
// (WAYLAND_DEBUG) shows the dialog's window; nothing is typed, so it holds no secret.
#include "privateweston.h"
#include "requesterprocess.h"
#include "waylandseatprobe.h"
#include "zondprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTest>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

// How long zond must stay up without a seat: past its warm-up, a dialog and the dialog's end.
constexpr int aliveMs = 60000;

// The object id of the last toplevel window titled title in zond's Wayland traffic, or -1.
int lastToplevelTitled(const QByteArray &traffic, const QByteArray &title)
{
    static const QRegularExpression setTitle(u"xdg_toplevel@(\\d+)\\.set_title\\(\"([^\"]*)\"\\)"_s);
    int id = -1;
    for (auto match = setTitle.globalMatch(QString::fromUtf8(traffic)); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        if (found.captured(2).toUtf8() == title)
            id = found.captured(1).toInt();
    }
    return id;
}

bool destroysToplevel(const QByteArray &traffic, int id)
{
    return traffic.contains("xdg_toplevel@" + QByteArray::number(id) + ".destroy()");
}

} // namespace

class TestZondNoSeat : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void probeSeesNoSeat();
    void servesRequestsWithoutSeat();

private:
    PrivateWeston weston;
};

void TestZondNoSeat::initTestCase()
{
    const QString drevana = QStringLiteral(BRISNA_PLUGIN_DIR) + u"/zq6/zond/drevana.so"_s;
    QVERIFY2(QFile::exists(drevana), qPrintable(drevana + u" is not built"_s));
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath)
                       + u"/platforms/libqwayland-generic.so"_s))
        QSKIP("Qt's Wayland platform plug-in is not installed (Debian package qt6-wayland)");
    QString whyNot;
    if (!weston.start(&whyNot))
        QSKIP(qPrintable(u"No private weston: "_s + whyNot));
}

void TestZondNoSeat::probeSeesNoSeat()
{
    const std::optional<WaylandSeatProbe::Input> input = WaylandSeatProbe::query(weston.socketPath(), 30000);
    QVERIFY(input);
    QCOMPARE(input->seats, 0);
    QVERIFY(!input->keyboard);
    QVERIFY(!input->pointer);
    QVERIFY(!WaylandSeatProbe::query(weston.runtimeDirectory() + u"/no-compositor"_s, 30000));
}

void TestZondNoSeat::servesRequestsWithoutSeat()
{
    QElapsedTimer running;
    running.start();
    ZondProcess zond({QStringLiteral(ZOND_PATH)}, weston.environment());
    zond.setEnvironmentVariable(u"WAYLAND_DEBUG"_s, u"client"_s);
    QVERIFY(zond.start(QStringLiteral(BRISNA_PLUGIN_DIR)));
    QTRY_VERIFY_WITH_TIMEOUT(zond.log().contains("Loaded module \"drevana\""), 30000);
    QVERIFY2(
        zond.log().contains("The Wayland compositor offers no seat, so no keyboard: nothing can be typed"),
        zond.log().right(3000).constData());

    RequesterProcess requester;
    QVERIFY(requester.start(QStringLiteral(ASK_REQUESTER_PATH),
                            {u"--message"_s, u"Unlock the test vault"_s, u"--timeout"_s, u"120"_s},
                            weston.environment()));
    int dialog = -1;
    QTRY_VERIFY2_WITH_TIMEOUT((dialog = lastToplevelTitled(zond.log(), "Password Required")) >= 0,
                              zond.log().right(3000).constData(), 30000);

    // The dialog stays up, with nothing to type into it, for most of the time zond must last.
    QTest::qWait(qMax(0, int(aliveMs * 3 / 4 - running.elapsed())));
    QVERIFY2(zond.isRunning(), zond.log().right(3000).constData());
    QVERIFY(requester.isRunning());
    QVERIFY(!destroysToplevel(zond.log(), dialog));

    // The requester goes: the dialog goes with it.
    requester.terminate();
    QTRY_VERIFY2_WITH_TIMEOUT(destroysToplevel(zond.log(), dialog), zond.log().right(3000).constData(),
                              30000);

    QTest::qWait(qMax(0, int(aliveMs - running.elapsed())));
    QVERIFY2(zond.isRunning(), zond.log().right(3000).constData());
    QVERIFY(weston.isRunning());
    QVERIFY(zond.stop(SIGTERM, 30000));
    QCOMPARE(zond.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zond.exitCode(), 0);
    QVERIFY(zond.log().contains("Quitting on SIGTERM"));
}

QTEST_GUILESS_MAIN(TestZondNoSeat)
#include "tst_zondnoseat.moc"
