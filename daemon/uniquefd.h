#pragma once

#include <unistd.h>

#include <utility>

// Owns one file descriptor and closes it when it goes; -1 owns nothing.
class UniqueFd
{
public:
    UniqueFd() = default;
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

    // The descriptor, still owned here.
    int get() const { return fd; }
    // Hands the descriptor to the caller, who closes it.
    int release() { return std::exchange(fd, -1); }
    // Closes the descriptor owned so far and takes newFd instead.
    void reset(int newFd = -1)
    {
        const int old = std::exchange(fd, newFd);
        if (old >= 0)
            (void)::close(old);
    }

private:
    int fd = -1;
};
