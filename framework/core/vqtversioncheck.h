// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QtGlobal>

#include <cstring>

// Whether Qt's private API may be used: only with the exact Qt the code was built with
// (BRISNA_BUILT_QT_VERSION, recorded when the build is configured), since it has no compatibility
// promise between any two versions. Not installed; each user of the private API compiles its own.
namespace VQtVersionCheck {

// True when the running Qt is the one of the build; otherwise warns once per user, naming what goes
// without the private API, and returns false.
inline bool privateApiUsable(const char *user, const char *without)
{
    static const bool same = std::strcmp(qVersion(), BRISNA_BUILT_QT_VERSION) == 0;
    static bool warned = false;
    if (!same && !warned) {
        warned = true;
        qWarning("%s was built with Qt %s and runs with Qt %s: it uses Qt's private API, which differs "
                 "between versions, so it does without it (%s). Rebuild it against this Qt.",
                 user, BRISNA_BUILT_QT_VERSION, qVersion(), without);
    }
    return same;
}

} // namespace VQtVersionCheck
