// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "revealtext.h"

#include "memoryscan.h"
#include "privatedisplay.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Scans of a busy process take seconds on a loaded machine; these are bounds for a state, not times.
constexpr int typedTimeoutMs = 90000;
constexpr int shownTimeoutMs = 60000;

bool holdsCopies(pid_t pid, const QString &password, int copies, int timeoutMs)
{
    return QTest::qWaitFor([&] { return MemoryScan(pid, {password}).wholeCopies() >= copies; }, timeoutMs);
}

} // namespace

bool revealText(const PrivateDisplay &display, const QString &window, pid_t pid, const QString &password)
{
    // xdotool returns once it has sent the keys, not once zond has taken them: on a loaded machine
    // zond may still be working through the typing when the test begins to look for the shown text.
    // So the line is first seen holding the whole text, then Ctrl+H goes, then the shown copy is
    // waited for, each a state of zond's own.
    return holdsCopies(pid, password, 1, typedTimeoutMs) && display.typeInto(window, {}, {u"ctrl+h"_s})
        && holdsCopies(pid, password, 2, shownTimeoutMs);
}
