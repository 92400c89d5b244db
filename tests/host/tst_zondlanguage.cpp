// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// zond as a person using another language meets it: zond with drevana under a private Xvfb,
// ask-requester as the service, and the dialog read back from the accessibility bus (a private
// session bus, AT-SPI's own bus behind it, and pyatspi as the screen reader).
#include "privatedisplay.h"
#include "requesterprocess.h"
#include "zondprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

// One fixed interpreter both looks for pyatspi and runs the script, so the check in initTestCase()
// holds for the later run. A python3 found through PATH could be another one, without Debian's
// packages.
const QString python = u"/usr/bin/python3"_s;

// One widget as atspidialog.py prints it.
struct Accessible
{
    QString role;
    QString name;
    int left = -1;
};

// Each line holds role, name and left edge, parted by tabs: "push button\tOK\t120" becomes {"push
// button", "OK", 120}. Lines with fewer than three fields are skipped, among them the empty one
// after the last line break; further fields are ignored.
QList<Accessible> parse(const QByteArray &output)
{
    QList<Accessible> widgets;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 3)
            continue;
        widgets.append(
            {QString::fromUtf8(fields.at(0)), QString::fromUtf8(fields.at(1)), fields.at(2).toInt()});
    }
    return widgets;
}

// Gives the first match or null. A null name, the default, matches any name, while an empty one
// that is not null matches only a widget without a name. The pointer leads into the list, so the
// list has to stay alive and unchanged while it is used.
const Accessible *find(const QList<Accessible> &widgets, const QString &role, const QString &name = {})
{
    for (const Accessible &widget : widgets) {
        if (widget.role == role && (name.isNull() || widget.name == name))
            return &widget;
    }
    return nullptr;
}

} // namespace

class TestZondLanguage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void dialogOnTheAccessibilityBus_data();
    void dialogOnTheAccessibilityBus();

private:
    // Members are destroyed in reverse order, so the bus process goes before the runtime directory
    // it uses.
    PrivateDisplay display;
    QTemporaryDir busRuntime;
    QProcess sessionBus;
    QString sessionBusAddress;
};

void TestZondLanguage::initTestCase()
{
    // execute() gives a negative value when the program cannot be started or crashes, so a missing
    // interpreter skips the test just as a missing module does.
    if (QProcess::execute(python, {u"-c"_s, u"import pyatspi"_s}) != 0)
        QSKIP("pyatspi is missing (Debian package python3-pyatspi)");
    QString whyNot;
    if (!display.start(&whyNot))
        QSKIP(qPrintable(u"No private X server: "_s + whyNot));
    // The bus starts AT-SPI's own bus, at-spi-bus-launcher, when Qt first asks for it; that bus's
    // socket goes into a runtime directory of the test's own.
    QVERIFY(busRuntime.isValid());
    QProcessEnvironment busEnvironment = QProcessEnvironment::systemEnvironment();
    busEnvironment.insert(u"XDG_RUNTIME_DIR"_s, busRuntime.path());
    // The accessibility bus launcher inherits the environment of the bus that starts it, so the
    // private display has to be named here too.
    busEnvironment.insert(u"DISPLAY"_s, display.name());
    sessionBus.setProcessEnvironment(busEnvironment);
    // In the foreground the daemon stays a child of this QProcess, so that terminate() reaches it.
    // It prints its address on standard output.
    sessionBus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    QVERIFY2(sessionBus.waitForStarted(), "dbus-daemon does not start");
    // Waits for a whole line, as the first bytes to arrive could be only part of the address.
    QVERIFY(QTest::qWaitFor([&] { return sessionBus.canReadLine(); }, 10000));
    sessionBusAddress = QString::fromUtf8(sessionBus.readLine().trimmed());
    QVERIFY(!sessionBusAddress.isEmpty());
}

void TestZondLanguage::cleanupTestCase()
{
    sessionBus.terminate();
    (void)sessionBus.waitForFinished(5000);
}

void TestZondLanguage::dialogOnTheAccessibilityBus_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("showPassword");
    QTest::addColumn<QString>("capsLock");
    QTest::addColumn<QString>("error");
    // Whether the dialog has to be laid out in mirror image.
    QTest::addColumn<bool>("rightToLeft");

    QTest::newRow("he") << u"he"_s << u"נדרשת סיסמה"_s << u"אישור"_s << u"ביטול"_s << u"הצגת הסיסמה"_s
                        << u"Caps Lock פעיל"_s << u"שגיאה"_s << true;
    QTest::newRow("ar") << u"ar"_s << u"كلمة السر مطلوبة"_s << u"حسنًا"_s << u"ألغِ"_s << u"أظهر كلمة السر"_s
                        << u"مفتاح Caps Lock مفعّل"_s << u"خطأ"_s << true;
    QTest::newRow("ja") << u"ja"_s << u"パスワードが必要です"_s << u"OK"_s << u"キャンセル"_s
                        << u"パスワードを表示"_s << u"Caps Lock がオンです"_s << u"エラー"_s << false;
    QTest::newRow("de") << u"de"_s << u"Passwort erforderlich"_s << u"OK"_s << u"Abbrechen"_s
                        << u"Passwort anzeigen"_s << u"Feststelltaste ist aktiviert"_s << u"Fehler"_s
                        << false;
    // Qt has no Swedish catalogue.
    QTest::newRow("sv") << u"sv"_s << u"Lösenord krävs"_s << u"OK"_s << u"Avbryt"_s << u"Visa lösenordet"_s
                        << u"Caps Lock är på"_s << u"Fel"_s << false;
    // With no translation for the language, the English source texts have to show.
    QTest::newRow("no catalogue") << u"eo"_s << u"Password Required"_s << u"OK"_s << u"Cancel"_s
                                  << u"Show password"_s << u"Caps Lock is on"_s << u"Error"_s << false;
}

void TestZondLanguage::dialogOnTheAccessibilityBus()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, ok);
    QFETCH(QString, cancel);
    QFETCH(QString, showPassword);
    QFETCH(QString, capsLock);
    QFETCH(QString, error);
    QFETCH(bool, rightToLeft);

    ZondProcess zond(display.name());
    zond.setEnvironmentVariable(u"LANGUAGE"_s, language);
    zond.setEnvironmentVariable(u"DBUS_SESSION_BUS_ADDRESS"_s, sessionBusAddress);
    zond.setEnvironmentVariable(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    QVERIFY(zond.start(QStringLiteral(BRISNA_PLUGIN_DIR)));
    QVERIFY(QTest::qWaitFor([&] { return zond.log().contains("Loaded module \"drevana\""); }, 30000));
    QVERIFY(QDir(zond.askDirectory()).exists());

    RequesterProcess requester;
    QProcessEnvironment requesterEnvironment = QProcessEnvironment::systemEnvironment();
    requesterEnvironment.insert(u"XDG_RUNTIME_DIR"_s, zond.runtimeDirectory());
    QVERIFY(requester.start(QStringLiteral(ASK_REQUESTER_PATH),
                            {u"--message"_s, u"Unlock the test vault"_s, u"--timeout"_s, u"120"_s},
                            requesterEnvironment, false));
    QVERIFY(QTest::qWaitFor([&] { return !display.windowsTitled(title).isEmpty(); }, 30000));

    QProcess reader;
    QProcessEnvironment readerEnvironment = QProcessEnvironment::systemEnvironment();
    readerEnvironment.insert(u"DISPLAY"_s, display.name());
    readerEnvironment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, sessionBusAddress);
    reader.setProcessEnvironment(readerEnvironment);
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(python, {QStringLiteral(ATSPI_DIALOG_PATH), QString::number(zond.pid()), u"20"_s});
    QVERIFY(reader.waitForFinished(40000));
    QCOMPARE(reader.exitCode(), 0);
    const QList<Accessible> widgets = parse(reader.readAllStandardOutput());

    QVERIFY(find(widgets, u"dialog"_s, title));
    const Accessible *okButton = find(widgets, u"push button"_s, ok);
    const Accessible *cancelButton = find(widgets, u"push button"_s, cancel);
    QVERIFY(okButton && cancelButton);
    // A checkable tool button: screen readers read it as a check box with its state.
    QVERIFY(find(widgets, u"check box"_s, showPassword));
    // Caps Lock is off and no error has come: neither line is made (their texts in every language
    // are tst_dialoglanguage's).
    QVERIFY(!find(widgets, u"notification"_s, capsLock));
    QVERIFY(!find(widgets, u"notification"_s, error));
    // The field is named by the request's own prompt.
    const Accessible *field = find(widgets, u"password text"_s, u"Unlock the test vault"_s);
    QVERIFY(field);
    const Accessible *icon = find(widgets, u"image"_s);
    QVERIFY(icon);

    // Mirrored as a whole for a right-to-left language.
    QCOMPARE(icon->left > field->left, rightToLeft);
    QCOMPARE(okButton->left > cancelButton->left, rightToLeft);

    requester.terminate();
    QVERIFY(zond.stop(SIGTERM, 10000));
}

// The test opens no window itself: the dialog belongs to zond's process, and the script reads it
// from another.
QTEST_GUILESS_MAIN(TestZondLanguage)
#include "tst_zondlanguage.moc"
