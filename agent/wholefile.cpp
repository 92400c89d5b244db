// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "wholefile.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

// Fills content through a buffer that starts at firstRead bytes and grows at most once, straight
// to limit.
int readWholeFile(int file, qsizetype limit, qsizetype firstRead, QByteArray &content)
{
    content = QByteArray(std::min(firstRead, limit), Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == content.size()) {
            // Without this exit, wanted would be 0 and a read of 0 bytes would never count as
            // short, looping forever.
            if (filled == limit)
                break;
            content.resize(limit);
        }
        const size_t wanted = size_t(content.size() - filled);
        const ssize_t count = ::read(file, content.data() + filled, wanted);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // Saved first, as clear() may change errno.
            const int error = errno;
            content.clear();
            return -error;
        }
        filled += count;
        if (size_t(count) < wanted)
            break;
    }
    content.truncate(filled);
    return 0;
}
