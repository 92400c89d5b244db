// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

namespace VPassword {

// Whether a password line offers a control that shows the typed text in clear.
enum class RevealMode {
    OnlyNew = 0,  // offered while the line holds text the user typed in this dialog
    Never = 1,    // never offered
    Always = 2,   // always offered
};

} // namespace VPassword
