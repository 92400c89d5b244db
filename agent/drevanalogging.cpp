// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "drevanalogging.h"

Q_LOGGING_CATEGORY(DREVANA, "org.orv.drevana", QtInfoMsg)
