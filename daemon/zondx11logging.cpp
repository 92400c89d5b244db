// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "zondx11logging.h"

Q_LOGGING_CATEGORY(ZONDX11, "org.orv.brisna.zond.x11", QtInfoMsg)
