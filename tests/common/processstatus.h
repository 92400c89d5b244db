// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <malloc.h>

// The kilobytes that /proc/self/status gives for field (such as "VmRSS"), or -1 when it cannot be
// read.
inline qint64 statusKilobytes(QByteArrayView field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field) && line.mid(field.size()).startsWith(':'))
            return line.mid(field.size() + 1).trimmed().split(' ').constFirst().toLongLong();
    }
    return -1;
}

// This process's resident memory in KiB.
inline qint64 residentKilobytes()
{
    return statusKilobytes("VmRSS");
}

// This process's resident memory in KiB, once the allocator has handed back what it can.
inline qint64 trimmedResidentKilobytes()
{
    (void)::malloc_trim(0);
    return residentKilobytes();
}

// The bytes this process has allocated and not freed, as the C library's allocator counts them.
inline size_t heapInUseBytes()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}
