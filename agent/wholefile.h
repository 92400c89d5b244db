// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>

// Reads file from its current offset until a read returns less than it asked for, which is the end for
// a regular file and for the files the kernel makes up in /proc, or until limit bytes are in; the first
// read asks for firstRead bytes (at most limit), later ones for all that is left up to limit. 0 with
// the bytes in content, or a negative errno when a read fails.
int readWholeFile(int file, qsizetype limit, qsizetype firstRead, QByteArray &content);
