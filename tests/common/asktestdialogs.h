// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QList>

class AskPasswordDialog;
class QWidget;

// Helpers for the tests that drive the password agent end to end and look at its dialogs; they need
// the agent's own classes, so a test of the plug-in file, which brings its own copy, goes without.
namespace AskTest {

// Every password dialog that exists, shown or not.
QList<AskPasswordDialog *> existingDialogs();

// The password dialogs on screen.
QList<AskPasswordDialog *> shownDialogs();

// The one dialog on screen, or null when there is none (or, wrongly, more than one).
AskPasswordDialog *shownDialog();

// Waits as a person would until dialog takes a confirmation: it has had the keyboard for the delay
// that keeps a key meant for another window from confirming. False when it does not get the keyboard.
bool waitUntilConfirmable(QWidget *dialog);

} // namespace AskTest
