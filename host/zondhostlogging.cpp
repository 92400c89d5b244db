// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "zondhostlogging.h"

Q_LOGGING_CATEGORY(ZOND_HOST, "org.orv.brisna.zond", QtInfoMsg)
