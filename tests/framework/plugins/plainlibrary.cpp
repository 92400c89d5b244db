// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// A shared library that is no Qt plug-in.
extern "C" int brisna_test_plain_library()
{
    return 1;
}
