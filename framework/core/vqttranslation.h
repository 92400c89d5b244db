// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnacore_export.h"

#include <QString>

// Qt's own catalogue (its standard buttons, its layout direction) in the language a program's texts
// are shown in, so that a dialog does not mix languages or directions.
class BRISNA_CORE_EXPORT VQtTranslation
{
public:
    // Installs into the running application Qt's catalogue for the language that domain's messages
    // are shown in (VLanguageChain::catalogueLanguage), replacing one installed before. Where Qt has
    // no catalogue for it, Qt is still told that language's direction. Call it before any window
    // exists; returns the language of the messages, empty when they stay in English (then nothing
    // is installed).
    static QString install(const char *domain);

    // Qt's catalogue of language in folder: the file for exactly that name, without a codeset,
    // since Qt names its files "qtbase_pt_BR.qm"; empty when there is none.
    static QString catalogueFile(const QString &folder, const QString &language);
};
