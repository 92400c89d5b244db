// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "revealtext.h"

#include "memoryscan.h"
#include "privatedisplay.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Sends the shortcut, then scans the process's memory afresh on each poll, for up to ten seconds,
// until two whole copies turn up.
bool revealText(const PrivateDisplay &display, const QString &window, pid_t pid, const QString &password)
{
    return display.typeInto(window, {}, {u"ctrl+h"_s})
        && QTest::qWaitFor([&] { return MemoryScan(pid, {password}).wholeCopies() >= 2; }, 10000);
}
