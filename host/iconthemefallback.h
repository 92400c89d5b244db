// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

// When the platform names no icon theme, or only the bare "hicolor", lets icon lookups fall back to
// Adwaita, so that common names such as "dialog-password" resolve on a plain desktop-less system.
// Call once after the application object exists.
void applyIconThemeFallback();
