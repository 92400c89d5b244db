// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "qtprivateapi.h"

#include "vqtversioncheck.h"

#include <qpa/qplatformfontdatabase.h>

bool QtPrivateApi::repopulateFontDatabase()
{
    if (!VQtVersionCheck::privateApiUsable("drevana", "the fonts of closed dialogs are kept"))
        return false;
    QPlatformFontDatabase::repopulateFontDatabase();
    return true;
}
