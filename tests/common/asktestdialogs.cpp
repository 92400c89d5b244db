// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "asktestdialogs.h"

#include <askpassworddialog.h>
#include <vinputguard.h>

#include <QApplication>
#include <QTest>

namespace AskTest {

// Finds the password dialogs among the application's top-level widgets, so a test needs no pointer
// from the agent. The functions build on each other, from existing dialogs to visible ones to a
// single one.
QList<AskPasswordDialog *> existingDialogs()
{
    QList<AskPasswordDialog *> dialogs;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (auto *dialog = dynamic_cast<AskPasswordDialog *>(window))
            dialogs.append(dialog);
    }
    return dialogs;
}

QList<AskPasswordDialog *> shownDialogs()
{
    QList<AskPasswordDialog *> dialogs = existingDialogs();
    // A dialog that is hidden but not yet deleted is still a top-level widget, so visibility is
    // checked separately.
    dialogs.removeIf([](const AskPasswordDialog *dialog) { return !dialog->isVisible(); });
    return dialogs;
}

AskPasswordDialog *shownDialog()
{
    const QList<AskPasswordDialog *> dialogs = shownDialogs();
    return dialogs.size() == 1 ? dialogs.first() : nullptr;
}

bool waitUntilConfirmable(QWidget *dialog)
{
    dialog->activateWindow();
    const auto *guard = dialog->findChild<VInputGuard *>();
    return QTest::qWaitForWindowActive(dialog) && guard
        && QTest::qWaitFor([guard] { return guard->mayConfirm(); }, 10000);
}

} // namespace AskTest
