// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

// Gives the test process a private runtime directory of mode 0700, as a session would, so that Qt
// neither warns nor falls back to a shared one. Call before the application object exists.
inline void useTemporaryRuntimeDir()
{
    static QTemporaryDir runtimeDir;
    if (runtimeDir.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
}
