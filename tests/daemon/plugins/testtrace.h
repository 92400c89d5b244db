// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QFile>

// Appends one line to the file named by ZONDX11_TEST_TRACE, so that a test can see what the test
// modules did and in which order, in-process or from another process.
inline void appendTrace(const QByteArray &line)
{
    const QByteArray path = qgetenv("ZONDX11_TEST_TRACE");
    if (path.isEmpty())
        return;
    QFile file(QFile::decodeName(path));
    if (file.open(QIODevice::Append))
        (void)file.write(line + '\n');
}
