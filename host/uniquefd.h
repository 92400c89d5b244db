#pragma once

#include <unistd.h>

// Owns one file descriptor and closes it when it goes; ownership moves, never copies.
class UniqueFd
{
public:
    UniqueFd() = default;
    // Takes ownership of fd; a negative fd means none.
    explicit UniqueFd(int fd)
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

    // The descriptor, or -1 when there is none.
    int get() const { return fd; }
    explicit operator bool() const { return fd >= 0; }

    // Hands the descriptor to the caller, who must close it.
    int release()
    {
        const int released = fd;
        fd = -1;
        return released;
    }

    // Closes the descriptor held, if any, and takes newFd instead.
    void reset(int newFd = -1)
    {
        if (fd >= 0)
            (void)::close(fd);
        fd = newFd;
    }

private:
    int fd = -1;
};
