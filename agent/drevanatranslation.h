// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

// The gettext domain of drevana's user-visible texts (po/brisna_drevana.pot).
inline constexpr const char *drevanaDomain = "brisna_drevana";
