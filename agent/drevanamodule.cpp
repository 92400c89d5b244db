// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "drevanamodule.h"

#include "accessibilitystatusfollower.h"
#include "askpasswordagent.h"
#include "drevanalogging.h"

#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <sys/prctl.h>

namespace {

// The process types passwords from now on: it leaves no core dump, and other processes of the user
// can neither trace it nor read its memory. DREVANA_DUMPABLE=1 keeps it dumpable, for debugging.
void keepMemoryPrivate()
{
    if (qEnvironmentVariable("DREVANA_DUMPABLE") == u"1") {
        qCInfo(DREVANA) << "DREVANA_DUMPABLE=1: the process stays dumpable; a core dump or a debugger may "
                           "see typed passwords";
        return;
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        qCWarning(DREVANA) << "Cannot make the process non-dumpable:" << std::strerror(errno);
}

} // namespace

DrevanaModule::DrevanaModule(QObject *parent, const QVariantList &args)
    : ZONDModule(parent)
{
    Q_UNUSED(args);
    keepMemoryPrivate();
    // Appended as is: the agent gets exactly what the runtime location says, plus the protocol's
    // folder.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
        + QStringLiteral("/systemd/ask-password");
    new AskPasswordAgent(directory, this);
    // Qt reads whether accessibility is on only at start; a screen reader may come at any time.
    new AccessibilityStatusFollower(this);
}

DrevanaModule::~DrevanaModule() = default;
