// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <vlocalizedstring.h>

// The gettext domain of the framework's own user-visible texts, found and loaded like any module's.
inline constexpr const char *brisnaWidgetsDomain = "brisna_widgets";

// A message of the framework's own domain with a translation context (extracted as widgetsI18n:1c,2).
inline VLocalizedString widgetsI18n(const char *context, const char *text)
{
    return vi18ndc(brisnaWidgetsDomain, context, text);
}
