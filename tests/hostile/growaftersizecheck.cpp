// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "growaftersizecheck.h"

#include <QFile>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keeps one planned append that the replaced fstat carries out. arm() records the file's device
// and inode, the next successful fstat of that file through any descriptor writes the bytes, and
// finish() closes the descriptor and reports the result. The plan is shared by the whole process,
// so finish() belongs between two arm() calls.
struct Growth
{
    std::atomic<bool> armed = false;
    std::atomic<bool> done = false;
    dev_t device = 0;
    ino_t inode = 0;
    int appendFd = -1;
    QByteArray bytes;
};

Growth &growth()
{
    static Growth instance;
    return instance;
}

bool appendAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        // write() may take only part of the bytes, so the next round continues at the offset
        // reached.
        const ssize_t result = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (result <= 0)
            return false;
        written += result;
    }
    return true;
}

} // namespace

// The process's fstat: the real one, through fstatat, which the C library does not route back here.
extern "C" int fstat(int fd, struct stat *status) noexcept
{
    const int result = ::fstatat(fd, "", status, AT_EMPTY_PATH);
    Growth &planned = growth();
    // status was filled before the append, so the caller still sees the old size.
    if (result == 0 && planned.armed && status->st_dev == planned.device && status->st_ino == planned.inode) {
        planned.armed = false;
        planned.done = appendAll(planned.appendFd, planned.bytes);
    }
    return result;
}

namespace GrowAfterSizeCheck {

bool arm(const QString &path, const QByteArray &bytes)
{
    Growth &planned = growth();
    planned.appendFd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    struct stat status;
    if (planned.appendFd < 0 || ::fstatat(planned.appendFd, "", &status, AT_EMPTY_PATH) != 0)
        return false;
    planned.device = status.st_dev;
    planned.inode = status.st_ino;
    planned.bytes = bytes;
    planned.done = false;
    // Set last, once the identity and bytes that fstat relies on are in place.
    planned.armed = true;
    return true;
}

bool finish()
{
    Growth &planned = growth();
    planned.armed = false;
    if (planned.appendFd >= 0)
        (void)::close(planned.appendFd);
    planned.appendFd = -1;
    return planned.done.exchange(false);
}

} // namespace GrowAfterSizeCheck
