// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "lockedsecret.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

LockedSecret::LockedSecret(LockedSecret &&other) noexcept
    : bytes(std::exchange(other.bytes, nullptr))
    , size(std::exchange(other.size, 0))
    , mapped(std::exchange(other.mapped, 0))
    , locked(std::exchange(other.locked, false))
{ }

LockedSecret &LockedSecret::operator=(LockedSecret &&other) noexcept
{
    if (this != &other) {
        clear();
        bytes = std::exchange(other.bytes, nullptr);
        size = std::exchange(other.size, 0);
        mapped = std::exchange(other.mapped, 0);
        locked = std::exchange(other.locked, false);
    }
    return *this;
}

LockedSecret::~LockedSecret()
{
    clear();
}

LockedSecret LockedSecret::allocate(std::size_t capacity)
{
    LockedSecret secret;
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    const std::size_t length = (capacity + page) / page * page;
    void *memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return secret;
    // Neither a core dump nor a forked child ever sees these pages' content.
    (void)::madvise(memory, length, MADV_DONTDUMP);
    (void)::madvise(memory, length, MADV_WIPEONFORK);
    secret.bytes = static_cast<char *>(memory);
    secret.size = capacity;
    secret.mapped = length;
    secret.locked = ::mlock(memory, length) == 0;
    return secret;
}

void LockedSecret::clear()
{
    if (!bytes)
        return;
    ::explicit_bzero(bytes, mapped);
    if (locked)
        (void)::munlock(bytes, mapped);
    (void)::munmap(bytes, mapped);
    bytes = nullptr;
    size = 0;
    mapped = 0;
    locked = false;
}
