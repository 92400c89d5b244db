// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QLoggingCategory>

// "org.orv.brisna.zond": the host's own messages; info and above by default.
Q_DECLARE_LOGGING_CATEGORY(ZOND_HOST)
