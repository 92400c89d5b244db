// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The Caps Lock warning of the password dialog on real display servers: a private Xvfb with xdotool
// as the keyboard, and a private headless sway with wtype. A probe program shows the dialog and
// reports when the warning shows and goes.
#include "privatedisplay.h"
#include "privatesway.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Waits for the probe's next report; empty when none comes or the probe ends.
QByteArray nextReport(QProcess &probe)
{
    const QDeadlineTimer deadline(30000);
    while (!probe.canReadLine()) {
        if (probe.state() == QProcess::NotRunning || deadline.hasExpired())
            return {};
        (void)probe.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return probe.readLine().trimmed();
}

void stop(QProcess &probe)
{
    probe.kill();
    (void)probe.waitForFinished(10000);
}

} // namespace

class TestCapsLockWarning : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void x11_data();
    void x11();
    void wayland();
};

void TestCapsLockWarning::x11_data()
{
    QTest::addColumn<bool>("onBeforeDialog");

    // Read from the server as the dialog appears, then followed as it changes.
    QTest::newRow("on before the dialog") << true;
    QTest::newRow("turned on while the dialog shows") << false;
}

void TestCapsLockWarning::x11()
{
    QFETCH(bool, onBeforeDialog);

    PrivateDisplay display;
    QString whyNot;
    if (!display.start(&whyNot))
        QSKIP(qPrintable(whyNot));
    const auto capsLock = [&] { return display.runClient(u"xdotool"_s, {u"key"_s, u"Caps_Lock"_s}); };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display.name());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    const auto startProbe = [&](QProcess &probe) {
        probe.setProcessEnvironment(environment);
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral(CAPSLOCK_PROBE_PATH));
        return probe.waitForStarted();
    };

    if (onBeforeDialog) {
        // Turned on in another program's window, which then goes. (xdotool presses no key on a
        // server whose focus has never been set by a client.)
        QProcess other;
        QVERIFY(startProbe(other));
        QCOMPARE(nextReport(other), "ready hidden"_ba);
        QVERIFY(capsLock());
        QCOMPARE(nextReport(other), "shown"_ba);
        stop(other);
    }

    QProcess probe;
    QVERIFY(startProbe(probe));
    QCOMPARE(nextReport(probe), onBeforeDialog ? "ready shown"_ba : "ready hidden"_ba);
    QVERIFY(capsLock());
    QCOMPARE(nextReport(probe), onBeforeDialog ? "hidden"_ba : "shown"_ba);
    QVERIFY(capsLock());
    QCOMPARE(nextReport(probe), onBeforeDialog ? "shown"_ba : "hidden"_ba);
    stop(probe);
}

// Wayland tells a client the keyboard's state with its key events: the warning follows from the
// first key on. wtype's virtual keyboard lives as long as one call, so one call turns Caps Lock on
// and, a moment later, off again.
void TestCapsLockWarning::wayland()
{
    PrivateSway sway;
    QString whyNot;
    if (!sway.start(QSize(1024, 768), &whyNot))
        QSKIP(qPrintable(whyNot));
    const QString probePath = sway.stage(QStringLiteral(CAPSLOCK_PROBE_PATH), u"bin/capslock-probe"_s);
    QVERIFY(!probePath.isEmpty());
    for (const QString &library :
         {QStringLiteral(BRISNA_CORE_LIBRARY), QStringLiteral(BRISNA_WIDGETS_LIBRARY)})
        QVERIFY(!sway.stage(library, u"lib/"_s + QFileInfo(library).fileName()).isEmpty());

    QProcess probe;
    QProcessEnvironment environment = sway.environment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"wayland"_s);
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList command = sway.command(probePath);
    probe.start(command.first(), command.mid(1));
    QVERIFY(probe.waitForStarted());

    QCOMPARE(nextReport(probe), "ready hidden"_ba);
    QVERIFY(sway.wtype(
        {u"-k"_s, u"Shift_L"_s, u"-k"_s, u"Caps_Lock"_s, u"-s"_s, u"1000"_s, u"-k"_s, u"Caps_Lock"_s}));
    QCOMPARE(nextReport(probe), "shown"_ba);
    QCOMPARE(nextReport(probe), "hidden"_ba);
    stop(probe);
}

QTEST_GUILESS_MAIN(TestCapsLockWarning)
#include "tst_capslockwarning.moc"
