// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QLoggingCategory>

// "org.orv.drevana": info and above by default, debug when the logging rules enable it.
Q_DECLARE_LOGGING_CATEGORY(DREVANA)
