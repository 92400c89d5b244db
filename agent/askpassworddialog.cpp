// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "askpassworddialog.h"

#include "drevanatranslation.h"
#include "qtprivateapi.h"

#include <secretbytes.h>
#include <vlocalizedstring.h>

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace {

// Dialogs that have been shown and still exist.
int shownDialogs = 0;
int fontReleaseDelay = AskPasswordDialog::defaultFontReleaseDelay;

struct AfterFontRelease
{
    QPointer<QObject> context;
    std::function<void()> prepare;
};

AfterFontRelease &afterFontRelease()
{
    static AfterFontRelease after;
    return after;
}

// Runs once the last shown dialog has been gone for the release delay.
QTimer *fontReleaseTimer()
{
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(qApp);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, qApp, [] {
            if (shownDialogs != 0)
                return;
            AskPasswordDialog::releaseFontCaches();
            const AfterFontRelease &after = afterFontRelease();
            if (after.context && after.prepare)
                QTimer::singleShot(0, after.context, after.prepare);
        });
    }
    return timer;
}

// The toolkit takes the desktop's font for the application until a program sets one, and stops
// following the desktop's changes from then on; releasing the caches sets it, to the font it was.
// From the first release on, this object follows the desktop's font in the toolkit's place: at each
// new dialog, and whenever the desktop's theme changes while a window is open.
class DesktopFontFollower : public QObject
{
public:
    DesktopFontFollower()
        : QObject(qApp)
    {
        qApp->installEventFilter(this);
    }

    static void follow()
    {
        const QFont desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        if (QApplication::font() != desktop)
            QApplication::setFont(desktop);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ThemeChange)
            follow();
        return QObject::eventFilter(watched, event);
    }
};

QPointer<DesktopFontFollower> desktopFontFollower;

// The parent given, once the application font is the desktop's where it follows the desktop.
QWidget *afterFollowingDesktopFont(QWidget *parent)
{
    if (desktopFontFollower)
        DesktopFontFollower::follow();
    return parent;
}

} // namespace

// The font is settled before the base builds the widgets, which take it as they are made.
AskPasswordDialog::AskPasswordDialog()
    : VPasswordDialog(afterFollowingDesktopFont(nullptr), VPasswordDialog::NoFlags)
{ }

// A prompt or requester line in a script the default font lacks makes the toolkit load a fallback font
// for that script into the application font's engine, and every glyph drawn stays in that font's
// caches: in a process that lives for weeks, memory would grow with whatever requesters write. Between
// requests none of it is needed.
AskPasswordDialog::~AskPasswordDialog()
{
    if (shown && --shownDialogs == 0 && qApp)
        fontReleaseTimer()->start(fontReleaseDelay);
}

void AskPasswordDialog::setFontReleaseDelay(int milliseconds)
{
    fontReleaseDelay = milliseconds;
}

void AskPasswordDialog::setAfterFontRelease(QObject *context, std::function<void()> prepare)
{
    afterFontRelease() = {context, std::move(prepare)};
}

void AskPasswordDialog::releaseFontCaches()
{
    // The application font's engines, with their fallbacks, are held by the font itself and by what
    // caches it for the widgets; only a real change of the font makes all of them let go. It changes
    // there and back, to an equal font without engines.
    QFont font = QApplication::font();
    // A font the program chose stays; the desktop's is followed from now on.
    if (!desktopFontFollower && font == QFontDatabase::systemFont(QFontDatabase::GeneralFont))
        desktopFontFollower = new DesktopFontFollower;
    QFont other = font;
    if (font.pointSizeF() > 0)
        other.setPointSizeF(font.pointSizeF() + 1);
    else
        other.setPixelSize(font.pixelSize() + 1);
    QApplication::setFont(other);
    if (font.pointSizeF() > 0)
        other.setPointSizeF(font.pointSizeF());
    else
        other.setPixelSize(font.pixelSize());
    QApplication::setFont(other);
    // Drops every engine and fallback list nothing uses any more; what a dialog needs is found again
    // when it is next laid out.
    QtPrivateApi::repopulateFontDatabase();
}

void AskPasswordDialog::showEvent(QShowEvent *event)
{
    if (!shown) {
        shown = true;
        ++shownDialogs;
    }
    VPasswordDialog::showEvent(event);
}

bool AskPasswordDialog::checkPassword()
{
    // The limit counts what the reply carries: the password's UTF-8 bytes, not its characters. The
    // conversion is overwritten as soon as it is counted.
    if (SecretBytes::fromUtf16(password()).size() > maximumPasswordBytes) {
        showErrorMessage(vi18ndcp(drevanaDomain, "@info", "The password must not exceed %1 byte.",
                                  "The password must not exceed %1 bytes.")
                             .subs(int(maximumPasswordBytes), 0, 10, u' ')
                             .toString(),
                         VPasswordDialog::PasswordError);
        return false;
    }
    return VPasswordDialog::checkPassword();
}
