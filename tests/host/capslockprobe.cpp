// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Shows the framework's password dialog and reports on its standard output, one line each, when the
// dialog has the keyboard ("ready shown" or "ready hidden": with the Caps Lock warning shown or not)
// and every later change of the warning ("shown", "hidden"). Nothing typed is ever printed.
#include <vcapslockwarning.h>
#include <vpassworddialog.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

void report(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    VPasswordDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Caps Lock probe"));
    dialog.setPrompt(QStringLiteral("Password:"));
    dialog.show();

    // The warning is made once Caps Lock is on: until then, none is shown.
    const auto isShown = [&dialog] {
        const auto *warning = dialog.findChild<VCapsLockWarning *>();
        return warning && !warning->isHidden();
    };
    bool ready = false;
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
        const bool nowShown = isShown();
        if (!ready) {
            if (!dialog.isActiveWindow())
                return;
            ready = true;
            shown = nowShown;
            report(shown ? "ready shown" : "ready hidden");
        } else if (nowShown != shown) {
            shown = nowShown;
            report(shown ? "shown" : "hidden");
        }
    });
    poll.start(20);
    return QApplication::exec();
}
