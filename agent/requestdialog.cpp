// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "requestdialog.h"

#include "askpassworddialog.h"
#include "drevanatranslation.h"
#include "requestername.h"
#include "requesticons.h"

#include <uniquefd.h>
#include <vlocalizedstring.h>
#include <vpassword.h>
#include <vpasswordlineedit.h>

#include <QIcon>
#include <QWindow>

#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr auto defaultIconName = "dialog-password";

// Icon values are icon-theme names. The theme lookup takes an absolute path as a file to load and
// joins a relative one onto the theme folders, so a value with a '/' (or "." and "..") would make it
// read files outside the icon themes: such a value gets no icon, like an empty one. So does a value
// beginning with ':', which the toolkit counts as an absolute path into the program's own resources,
// and one with a NUL, which no file name can hold.
QIcon requestIcon(const AskFields &fields, RequestIcons &icons)
{
    const QString name = fields.value(AskKey::icon, QString::fromLatin1(defaultIconName));
    if (name.isEmpty() || name.startsWith(u':') || name.contains(u'/') || name.contains(QChar(u'\0'))
        || name == u"." || name == u"..")
        return QIcon();
    return icons.icon(name);
}

} // namespace

void configureRequestDialog(AskPasswordDialog &dialog, const AskFields &fields,
                            const RequesterName &requester, RequestIcons &icons)
{
    dialog.setWindowTitle(vi18ndc(drevanaDomain, "@title:window", "Password Required").toString());

    const QString message = fields.value(AskKey::message);
    dialog.setPrompt(message.isEmpty() ? vi18ndc(drevanaDomain, "@label", "Password:").toString()
                                       : message.toHtmlEscaped());
    dialog.setDetail(requester.line());

    const QIcon icon = requestIcon(fields, icons);
    dialog.setIcon(icon);
    dialog.setWindowIcon(icon);

    auto *passwordLine = dialog.findChild<VPasswordLineEdit *>();
    if (parseAskBoolean(fields.value(AskKey::silent))) {
        passwordLine->setEchoMode(QLineEdit::NoEcho);
        passwordLine->setRevealPasswordMode(VPassword::RevealMode::Never);
    } else if (parseAskBoolean(fields.value(AskKey::echo))) {
        passwordLine->setEchoMode(QLineEdit::Normal);
    }
}

// The first dialog of a process is slow to build: it loads the style, the fonts, the theme's icons and
// the translations, and makes the native window and its cursor. Later dialogs find all of that ready.
// So this builds the dialog that a request without Message=, Icon=, Echo= or Silent= gets, lays it
// out, makes its native window, and throws it away unshown. It is not painted: the glyph caches and
// the raster engine that painting fills would stay in the idle process (about 90 KiB of heap), and
// the first request makes them in a fraction of a millisecond.
void warmUpRequestDialog(RequestIcons &icons)
{
    // Besides the default icon, the one that disk unlocking asks with.
    (void)icons.icon(QStringLiteral("drive-harddisk"));
    {
        // This process names itself, as a requester is named.
        const UniqueFd self(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
        AskPasswordDialog warm;
        configureRequestDialog(warm, AskFields(), RequesterName::read(::getpid(), self.get()), icons);
        warm.adjustSize();
        (void)warm.winId();
        if (QWindow *window = warm.windowHandle())
            window->setCursor(warm.cursor());
    }
    // What the warm-up only passed through (the dialog, the icons' full-size images) goes back to the
    // system instead of staying in the idle process.
    (void)::malloc_trim(0);
}
