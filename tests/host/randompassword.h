// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

// A password of length characters drawn afresh from letters and digits that no font confuses: test
// data that a test compares and never prints.
QString randomPassword(int length);
