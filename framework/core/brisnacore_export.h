// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QtCore/qglobal.h>

#if defined(BRISNA_CORE_BUILDING)
#define BRISNA_CORE_EXPORT Q_DECL_EXPORT
#else
#define BRISNA_CORE_EXPORT Q_DECL_IMPORT
#endif
