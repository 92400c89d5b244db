// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "processstatus.h"
#include "scriptprompts.h"
#include "testruntimedir.h"

#include <askpassworddialog.h>
#include <vinputguard.h>
#include <vpasswordlineedit.h>

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>
#include <qpa/qwindowsysteminterface.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Waits as a person would until the dialog takes a confirmation: it has had the keyboard for the
// enable delay. False when it does not get the keyboard.
bool waitUntilConfirmable(QWidget *dialog)
{
    dialog->activateWindow();
    const auto *guard = dialog->findChild<VInputGuard *>();
    return QTest::qWaitForWindowActive(dialog) && guard
        && QTest::qWaitFor([guard] { return guard->mayConfirm(); }, 10000);
}

// Types text into the widget one character at a time, a surrogate pair being one character.
void typeText(QWidget *widget, QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.sliced(i, length).toString(),
                            Qt::NoModifier);
        i += length - 1;
    }
}

// Shows a request's dialog with the prompt, paints it and closes it, as the agent does.
void showAndClose(const QString &prompt)
{
    {
        AskPasswordDialog dialog;
        dialog.setPrompt(prompt.toHtmlEscaped());
        dialog.setDetail(u"Requested by the program "_s + prompt.left(12) + u" (process 4242)"_s);
        dialog.show();
        QImage image(dialog.size(), QImage::Format_ARGB32_Premultiplied);
        dialog.render(&image);
        dialog.hide();
    }
    QCoreApplication::processEvents();
}

// A desktop theme whose general font a test sets, in place of the platform's for as long as it lives.
class ThemeWithFont : public QPlatformTheme
{
public:
    explicit ThemeWithFont(const QFont &font)
        : general(font)
        , previous(QGuiApplicationPrivate::platform_theme)
    {
        QGuiApplicationPrivate::platform_theme = this;
    }
    ~ThemeWithFont() override { QGuiApplicationPrivate::platform_theme = previous; }

    const QFont *font(Font type) const override { return type == SystemFont ? &general : nullptr; }
    // As the desktop changes its font: the new one, and the theme change that tells the application.
    void change(const QFont &font)
    {
        general = font;
        QWindowSystemInterface::handleThemeChange<QWindowSystemInterface::SynchronousDelivery>();
    }

private:
    QFont general;
    QPlatformTheme *previous;
};

// A desktop theme that puts icons on the buttons of dialogs, as the desktops' own themes do, in place
// of the platform's for as long as it lives.
class ThemeWithButtonIcons : public QPlatformTheme
{
public:
    ThemeWithButtonIcons()
        : previous(QGuiApplicationPrivate::platform_theme)
    {
        QGuiApplicationPrivate::platform_theme = this;
    }
    ~ThemeWithButtonIcons() override { QGuiApplicationPrivate::platform_theme = previous; }

    QVariant themeHint(ThemeHint hint) const override
    {
        return hint == DialogButtonBoxButtonsHaveIcons ? QVariant(true) : QPlatformTheme::themeHint(hint);
    }

private:
    QPlatformTheme *previous;
};

// Drops, for as long as it lives, the warning the offscreen platform gives for every window shown.
class QuietSizeHints
{
public:
    QuietSizeHints() { previous = qInstallMessageHandler(filter); }
    ~QuietSizeHints() { qInstallMessageHandler(previous); }

private:
    static void filter(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (!text.contains(u"propagateSizeHints"_s))
            previous(type, context, text);
    }
    static inline QtMessageHandler previous = nullptr;
};

QLineEdit *passwordLine(const AskPasswordDialog &dialog)
{
    auto *line = dialog.findChild<VPasswordLineEdit *>();
    return line ? line->lineEdit() : nullptr;
}

} // namespace

// The passwords below are generated filler, never secrets; they are still compared as booleans so
// that a failure prints no password.
class TestAskPasswordDialog : public QObject
{
    Q_OBJECT

public:
    // The toolkit looks up the runtime directory as it starts: a private one, never the user's.
    static void initMain() { useTemporaryRuntimeDir(); }

private Q_SLOTS:
    void initTestCase();
    void presentsItselfAsTheFrameworkDialog();
    void limit_data();
    void limit();
    void shortenedPasswordIsAcceptedAfterRefusal();
    void memoryStaysBoundedWhateverTheScripts();
    void iconsLeaveNothingBehind();
    void desktopFontFollowedAfterRelease_data();
    void desktopFontFollowedAfterRelease();
};

void TestAskPasswordDialog::initTestCase()
{
    // The messages are checked in English, whatever language the developer's session asks for.
    qunsetenv("LANGUAGE");
}

void TestAskPasswordDialog::presentsItselfAsTheFrameworkDialog()
{
    AskPasswordDialog dialog;
    QCOMPARE(dialog.metaObject(), &VPasswordDialog::staticMetaObject);
    QVERIFY(!dialog.parent());
    QVERIFY(dialog.windowTitle().isEmpty());
    QVERIFY(!dialog.isModal());
    QVERIFY(!dialog.testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(passwordLine(dialog));
}

void TestAskPasswordDialog::limit_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");

    const QString threeBytes = u"\u20ac"_s;
    const QString fourBytes = u"\U0001F511"_s;
    QTest::newRow("2048 ASCII characters") << QString(2048, u'a') << true;
    QTest::newRow("2049 ASCII characters") << QString(2049, u'a') << false;
    QTest::newRow("682 three-byte characters") << threeBytes.repeated(682) << true;
    QTest::newRow("683 three-byte characters") << threeBytes.repeated(683) << false;
    QTest::newRow("512 characters outside the BMP") << fourBytes.repeated(512) << true;
    QTest::newRow("513 characters outside the BMP") << fourBytes.repeated(513) << false;
    QTest::newRow("2047 ASCII and one two-byte character") << QString(2047, u'a') + u"\u00e9"_s << false;
    QTest::newRow("empty") << QString() << true;
}

void TestAskPasswordDialog::limit()
{
    QFETCH(QString, password);
    QFETCH(bool, accepted);

    AskPasswordDialog dialog;
    QSignalSpy got(&dialog, &VPasswordDialog::gotPassword);
    dialog.show();
    QVERIFY(waitUntilConfirmable(&dialog));
    QLineEdit *line = passwordLine(dialog);
    typeText(line, password);
    QVERIFY(dialog.password() == password);

    QTest::keyClick(line, Qt::Key_Return);

    if (accepted) {
        QCOMPARE(got.count(), 1);
        QVERIFY(got.at(0).at(0).toString() == password);
        QVERIFY(dialog.errorMessage().isEmpty());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    } else {
        QCOMPARE(got.count(), 0);
        QCOMPARE(dialog.errorMessage(), u"The password must not exceed 2048 bytes."_s);
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.password() == password);
    }
}

void TestAskPasswordDialog::shortenedPasswordIsAcceptedAfterRefusal()
{
    AskPasswordDialog dialog;
    QSignalSpy got(&dialog, &VPasswordDialog::gotPassword);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    QVERIFY(waitUntilConfirmable(&dialog));
    QLineEdit *line = passwordLine(dialog);

    const QString tooLong = u"\u00e9"_s.repeated(1025);
    typeText(line, tooLong);
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(got.count(), 0);
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.errorMessage().isEmpty());

    // A second confirmation of the same text is refused again.
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(got.count(), 0);
    QVERIFY(dialog.isVisible());

    QTest::keyClick(line, Qt::Key_End);
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(got.count(), 1);
    QVERIFY(got.at(0).at(0).toString() == tooLong.chopped(1));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(rejected.count(), 0);
}

// Prompts in many scripts, each with characters not drawn before: the fonts and glyphs each needed go
// once its dialog has, so that the process does not grow with what requesters write. Without that,
// the fallback fonts and their glyph caches take some 10 MiB over the first few hundred dialogs here
// and keep growing; with it, what stays is what the font database reads again for the next dialog (the
// families and the engines one dialog's texts need, about 2 MiB here).
void TestAskPasswordDialog::memoryStaysBoundedWhateverTheScripts()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps freed memory in quarantine: resident memory tells nothing here");
#endif
    // Released as soon as the event loop runs, not after a quiet spell.
    AskPasswordDialog::setFontReleaseDelay(0);
    QRandomGenerator random(20261221);
    // Two dialogs in Latin set up what the toolkit keeps for good (style, font database, the window
    // system's share) before counting.
    showAndClose(promptInScript(0, random));
    showAndClose(promptInScript(0, random));
    const qint64 before = trimmedResidentKilobytes();
    QVERIFY(before > 0);
    for (int i = 0; i < 264; ++i)
        showAndClose(promptInScript(i, random));
    const qint64 after = trimmedResidentKilobytes();
    qInfo("resident memory: %lld KiB after two dialogs in Latin, %lld KiB after 264 more in 12 scripts",
          before, after);
    AskPasswordDialog::setFontReleaseDelay(AskPasswordDialog::defaultFontReleaseDelay);
    QVERIFY2(after - before < 6 * 1024, qPrintable(u"grew by %1 KiB"_s.arg(after - before)));
}

// Each icon drawn stays in the toolkit's pixmap cache, and under Qt 6.4 its name there stays for the
// life of the process: dialogs whose buttons had icons of their own left some 4 KiB each here (3 MiB
// over the 800). With the icons shared, nothing grows with the number of requests; what the allocator
// keeps of freed blocks, counted as in use, varies by some tens of KiB.
void TestAskPasswordDialog::iconsLeaveNothingBehind()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's allocator does not report the process's allocations to mallinfo2");
#endif
    ThemeWithButtonIcons theme;
    QuietSizeHints quiet;
    // Released between any two requests, as when each comes after a quiet spell.
    AskPasswordDialog::setFontReleaseDelay(0);
    // The first dialogs settle what stays for good, and the allocator's own caches of freed blocks,
    // which it counts as in use.
    for (int i = 0; i < 100; ++i)
        showAndClose(u"Passphrase for the backup disk:"_s);
    const size_t before = heapInUseBytes();
    for (int i = 0; i < 800; ++i)
        showAndClose(u"Passphrase for the backup disk:"_s);
    const qint64 grown = qint64(heapInUseBytes()) - qint64(before);
    AskPasswordDialog::setFontReleaseDelay(AskPasswordDialog::defaultFontReleaseDelay);
    qInfo("heap in use grew by %lld bytes over 800 dialogs", grown);
    QVERIFY2(grown < 512 * 1024, qPrintable(u"grew by %1 bytes"_s.arg(grown)));
}

// Releasing the font caches sets the application font, which makes the toolkit stop following the
// desktop's: the dialogs still take the desktop's font as it changes, whether it changes between two
// requests or while a dialog is open.
void TestAskPasswordDialog::desktopFontFollowedAfterRelease_data()
{
    QTest::addColumn<bool>("whileOpen");
    QTest::newRow("between requests") << false;
    QTest::newRow("while a dialog is open") << true;
}

void TestAskPasswordDialog::desktopFontFollowedAfterRelease()
{
    QFETCH(bool, whileOpen);
    ThemeWithFont theme(QFont(u"DejaVu Sans"_s, 10));
    theme.change(QFont(u"DejaVu Sans"_s, 10));
    showAndClose(u"before the release"_s);
    AskPasswordDialog::releaseFontCaches();

    AskPasswordDialog dialog;
    QCOMPARE(QApplication::font().pointSize(), 10);
    if (whileOpen) {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }
    theme.change(QFont(u"DejaVu Serif"_s, 15));
    if (!whileOpen) {
        AskPasswordDialog next;
        QCOMPARE(next.font().pointSize(), 15);
    }
    QCOMPARE(QApplication::font().family(), u"DejaVu Serif"_s);
    QCOMPARE(QApplication::font().pointSize(), 15);
}

QTEST_MAIN(TestAskPasswordDialog)
#include "tst_askpassworddialog.moc"
