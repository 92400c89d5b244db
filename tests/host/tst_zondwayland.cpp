// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// End to end on Wayland: zond with drevana, natively on a private headless sway, ask-requester as the
// service, wtype as the user's keyboard, swaymsg and grim as the user's eyes.
#include "privatesway.h"
#include "requesterprocess.h"
#include "waylandseatprobe.h"
#include "zondprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString dialogTitle = u"Password Required"_s;
const QSize outputSize(1024, 768);
// Test data, not a secret; the tests compare it and never print it.
const QString nonAsciiPassword = u"pässwörd-Ω€ç"_s;
const QString longPrompt
    = u"The backup service needs the passphrase of the disk it mounts every night. "_s.repeated(6);

// Where the screenshot of the dialog in the current row is kept for people to look at.
QString screenshotFile()
{
    const QString row = QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-');
    return QStringLiteral(SCREENSHOT_DIR) + u"/tst_zondwayland-"_s + row + u".png"_s;
}

QString waylandPlatformPlugin()
{
    return QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/platforms/libqwayland-generic.so"_s;
}

// The colour of the dialog's background: a pixel in its top margin, right of the middle, where no
// widget is drawn.
QRgb backgroundOf(const QImage &window)
{
    return window.pixel(window.width() * 3 / 4, 2);
}

// Whether the dialog's background reaches every corner of picture.
bool isFilledWith(const QImage &picture, QRgb background)
{
    const int right = picture.width() - 3;
    const int bottom = picture.height() - 3;
    return !picture.isNull() && picture.pixel(2, 2) == background && picture.pixel(right, 2) == background
        && picture.pixel(2, bottom) == background && picture.pixel(right, bottom) == background;
}

} // namespace

class TestZondWayland : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void probeSeesTheSeat();
    void answersWithPasswordTypedAtOnce();
    void escapeCancels();
    void floatsAtItsOwnSize_data();
    void floatsAtItsOwnSize();

private:
    bool startZond(ZondProcess &zond);
    bool startRequester(RequesterProcess &requester, const QString &message = u"Unlock the test vault"_s);
    std::optional<PrivateSway::Window> waitForFocusedDialog();
    bool showsDialogFillingItsWindow(QImage *whole, QRgb *background);

    PrivateSway sway;
    QString stagedZond;
    QString stagedRequester;
};

void TestZondWayland::initTestCase()
{
    const QString drevana = QStringLiteral(BRISNA_PLUGIN_DIR) + u"/zq6/zond/drevana.so"_s;
    QVERIFY2(QFile::exists(drevana), qPrintable(drevana + u" is not built"_s));
    if (!QFile::exists(waylandPlatformPlugin()))
        QSKIP("Qt's Wayland platform plug-in is not installed (Debian package qt6-wayland)");
    QString whyNot;
    if (!sway.start(outputSize, &whyNot))
        QSKIP(qPrintable(u"No private sway: "_s + whyNot));

    // The build tree may lie where the session's user cannot go (below /root, say): the session runs
    // copies of what it needs.
    stagedZond = sway.stage(QStringLiteral(ZOND_PATH), u"bin/zond"_s);
    stagedRequester = sway.stage(QStringLiteral(ASK_REQUESTER_PATH), u"bin/ask-requester"_s);
    QVERIFY(!stagedZond.isEmpty() && !stagedRequester.isEmpty());
    QVERIFY(!sway.stage(drevana, u"plugins/zq6/zond/drevana.so"_s).isEmpty());
    for (const QString &library :
         {QStringLiteral(BRISNA_CORE_LIBRARY), QStringLiteral(BRISNA_WIDGETS_LIBRARY)})
        QVERIFY(!sway.stage(library, u"lib/"_s + QFileInfo(library).fileName()).isEmpty());
}

bool TestZondWayland::startZond(ZondProcess &zond)
{
    if (!zond.start(sway.stagingDirectory() + u"/plugins"_s))
        return false;
    return QTest::qWaitFor([&] { return zond.log().contains("Loaded module \"drevana\""); }, 30000)
        && QDir(zond.askDirectory()).exists();
}

bool TestZondWayland::startRequester(RequesterProcess &requester, const QString &message)
{
    const QStringList command = sway.command(
        stagedRequester, {u"--message"_s, message, u"--timeout"_s, u"120"_s, u"--answer-fd"_s, u"3"_s});
    return requester.start(command.constFirst(), command.mid(1), sway.environment(), true);
}

// The dialog once the compositor shows it and gives it the keyboard, or nothing after a generous wait.
std::optional<PrivateSway::Window> TestZondWayland::waitForFocusedDialog()
{
    std::optional<PrivateSway::Window> dialog;
    (void)QTest::qWaitFor(
        [&] {
            dialog = sway.window(dialogTitle);
            return dialog && dialog->focused;
        },
        30000);
    return dialog && dialog->focused ? dialog : std::nullopt;
}

// Takes a screenshot of the whole output into whole; true when the dialog's background, which it
// gives, differs from the output's and fills the dialog's window to its corners.
bool TestZondWayland::showsDialogFillingItsWindow(QImage *whole, QRgb *background)
{
    const std::optional<PrivateSway::Window> dialog = sway.window(dialogTitle);
    *whole = sway.screenshot(QRect(QPoint(), outputSize));
    if (!dialog || whole->isNull())
        return false;
    const QImage window = whole->copy(dialog->content);
    *background = backgroundOf(window);
    return *background != whole->pixel(2, 2) && isFilledWith(window, *background);
}

// The compositor's seat, as zond asks for it to tell whether anything can be typed.
void TestZondWayland::probeSeesTheSeat()
{
    const QProcessEnvironment session = sway.environment();
    const std::optional<WaylandSeatProbe::Input> input = WaylandSeatProbe::query(
        session.value(u"XDG_RUNTIME_DIR"_s) + u'/' + session.value(u"WAYLAND_DISPLAY"_s), 30000);
    QVERIFY(input);
    QCOMPARE(input->seats, 1);
}

// The keys come the moment the compositor has mapped the dialog: no click, no focusing step.
void TestZondWayland::answersWithPasswordTypedAtOnce()
{
    ZondProcess zond(sway.command(stagedZond), sway.environment());
    QVERIFY(startZond(zond));
    RequesterProcess requester;
    QVERIFY(startRequester(requester));
    QVERIFY2(waitForFocusedDialog(), zond.log());

    QVERIFY(sway.type(nonAsciiPassword, {u"Return"_s}));
    QVERIFY(requester.waitForExit(30000));
    QCOMPARE(requester.exitCode(), 0);
    const QByteArray expected = nonAsciiPassword.toUtf8();
    QVERIFY2(requester.answer() == expected, "the requester did not receive the typed password");
    QCOMPARE(requester.standardOutput(), "answered (" + QByteArray::number(expected.size()) + " bytes)\n");
    QTRY_VERIFY_WITH_TIMEOUT(!sway.window(dialogTitle), 10000);
    QVERIFY(zond.isRunning());
}

void TestZondWayland::escapeCancels()
{
    ZondProcess zond(sway.command(stagedZond), sway.environment());
    QVERIFY(startZond(zond));
    RequesterProcess requester;
    QVERIFY(startRequester(requester));
    QVERIFY2(waitForFocusedDialog(), zond.log());

    QVERIFY(sway.type(u"typed, then abandoned"_s, {u"Escape"_s}));
    QVERIFY(requester.waitForExit(30000));
    // ask-requester says "cancelled" for the answer "-" and nothing else.
    QCOMPARE(requester.exitCode(), 1);
    QCOMPARE(requester.standardOutput(), "cancelled\n");
    QVERIFY(requester.answer().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!sway.window(dialogTitle), 10000);
    QVERIFY(zond.isRunning());
}

void TestZondWayland::floatsAtItsOwnSize_data()
{
    QTest::addColumn<QString>("message");

    QTest::newRow("short prompt") << u"Unlock the test vault"_s;
    QTest::newRow("long prompt") << longPrompt;
}

void TestZondWayland::floatsAtItsOwnSize()
{
    QFETCH(QString, message);

    ZondProcess zond(sway.command(stagedZond), sway.environment());
    QVERIFY(startZond(zond));
    RequesterProcess requester;
    QVERIFY(startRequester(requester, message));
    const std::optional<PrivateSway::Window> dialog = waitForFocusedDialog();
    QVERIFY2(dialog, zond.log());

    // Floating, at the size it asked for, in the middle of the output: not tiled over all of it.
    QVERIFY(dialog->floating);
    QCOMPARE(dialog->content.size(), dialog->naturalSize);
    QVERIFY2(dialog->content.width() >= 400 && dialog->content.width() < outputSize.width() * 3 / 4,
             qPrintable(QString::number(dialog->content.width())));
    QVERIFY(dialog->content.height() < outputSize.height() / 2);
    const QPoint offCentre = dialog->content.center() - QRect(QPoint(), outputSize).center();
    QVERIFY2(offCentre.manhattanLength() < 40, qPrintable(u"%1,%2"_s.arg(offCentre.x()).arg(offCentre.y())));

    // A screenshot shows the dialog filling its window. Right after the window appears, sway's tree
    // may still place it where it is about to be, so each try asks again.
    QImage whole;
    QRgb background = 0;
    QTRY_VERIFY_WITH_TIMEOUT(showsDialogFillingItsWindow(&whole, &background), 10000);
    QVERIFY(whole.save(screenshotFile()));
    qInfo("Floating at its own size of %dx%d on a %dx%d output; as sway shows it: %s",
          dialog->naturalSize.width(), dialog->naturalSize.height(), outputSize.width(), outputSize.height(),
          qPrintable(screenshotFile()));

    // Once shown, it resizes like any window: the client follows the size the compositor gives it.
    const QSize larger = dialog->content.size() + QSize(160, 120);
    QVERIFY(sway.swayCommand(
        u"[con_id=%1] resize set %2 %3"_s.arg(dialog->id).arg(larger.width()).arg(larger.height())));
    std::optional<PrivateSway::Window> resized;
    QTRY_VERIFY_WITH_TIMEOUT((resized = sway.window(dialogTitle))
                                 && resized->content.width() > dialog->content.width()
                                 && resized->content.height() > dialog->content.height()
                                 && isFilledWith(sway.screenshot(resized->content), background),
                             10000);
    QVERIFY(resized->floating);
}

QTEST_GUILESS_MAIN(TestZondWayland)
#include "tst_zondwayland.moc"
