// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QtCore/qglobal.h>

#if defined(BRISNA_WIDGETS_BUILDING)
#define BRISNA_WIDGETS_EXPORT Q_DECL_EXPORT
#else
#define BRISNA_WIDGETS_EXPORT Q_DECL_IMPORT
#endif
