// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "instancelock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>

namespace {

// Start 0 with length 0 means, to fcntl(), up to the end of the file however far it grows, so even
// the empty file that acquire() creates can be locked.
flock wholeFile(short type)
{
    flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

} // namespace

InstanceLock::InstanceLock(Status status, UniqueFd fd, pid_t holder, int error)
    : lockStatus(status)
    , file(std::move(fd))
    , holder(holder)
    , errorNumber(error)
{ }

InstanceLock InstanceLock::acquire(const QString &path)
{
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.isValid())
        return InstanceLock(Status::Failed, UniqueFd(), 0, -errno);

    // The holder may end between the failed attempt and the question who holds it; then try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        flock lock = wholeFile(F_WRLCK);
        if (fcntl(fd.get(), F_SETLK, &lock) == 0)
            return InstanceLock(Status::Held, std::move(fd), 0, 0);
        // Either errno value means that another process has a conflicting lock, as POSIX allows
        // both.
        if (errno != EACCES && errno != EAGAIN)
            return InstanceLock(Status::Failed, UniqueFd(), 0, -errno);

        // F_GETLK overwrites the struct with its answer: l_type becomes F_UNLCK when nothing
        // conflicts any more, which leads to another attempt, else the struct describes the
        // conflicting lock and its holder.
        flock holderLock = wholeFile(F_WRLCK);
        if (fcntl(fd.get(), F_GETLK, &holderLock) != 0)
            return InstanceLock(Status::Failed, UniqueFd(), 0, -errno);
        if (holderLock.l_type != F_UNLCK)
            return InstanceLock(Status::HeldElsewhere, UniqueFd(), holderLock.l_pid, 0);
    }
    return InstanceLock(Status::Failed, UniqueFd(), 0, -EAGAIN);
}
