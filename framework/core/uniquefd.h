// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <unistd.h>

#include <utility>

// Owns one file descriptor and closes it when it goes; ownership moves, never copies. A negative
// descriptor means none.
class UniqueFd
{
public:
    // Takes ownership of fd; the default owns nothing.
    explicit UniqueFd(int fd = -1)
        : fd(fd)
    { }
    UniqueFd(UniqueFd &&other) noexcept
        : fd(other.release())
    { }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    // The descriptor, still owned here, or a negative value when there is none.
    int get() const { return fd; }
    // Whether a descriptor is owned.
    bool isValid() const { return fd >= 0; }
    // Hands the descriptor to the caller, who closes it; nothing is owned afterwards.
    int release() { return std::exchange(fd, -1); }
    // Closes the descriptor owned so far, if any, and takes newFd instead.
    void reset(int newFd = -1)
    {
        const int old = std::exchange(fd, newFd);
        if (old >= 0)
            (void)::close(old);
    }

private:
    int fd;
};
