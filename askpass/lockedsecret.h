// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <cstddef>

// Memory for one secret, such as a received password: pages of their own, locked against swapping
// where the limit on locked memory allows, left out of core dumps and zeroed in a forked child, and
// overwritten before they are released. It moves, never copies.
class LockedSecret
{
public:
    // Owns nothing.
    LockedSecret() = default;
    LockedSecret(LockedSecret &&other) noexcept;
    LockedSecret &operator=(LockedSecret &&other) noexcept;
    LockedSecret(const LockedSecret &) = delete;
    LockedSecret &operator=(const LockedSecret &) = delete;
    // Overwrites the bytes, then releases them.
    ~LockedSecret();

    // capacity zeroed bytes; owns nothing when the memory cannot be had.
    static LockedSecret allocate(std::size_t capacity);

    char *data() const { return bytes; }
    std::size_t capacity() const { return size; }
    bool isNull() const { return bytes == nullptr; }
    // Whether the pages are locked into memory.
    bool isLocked() const { return locked; }
    // Overwrites and releases the bytes; owns nothing afterwards.
    void clear();

private:
    char *bytes = nullptr;
    std::size_t size = 0;
    std::size_t mapped = 0;
    bool locked = false;
};
