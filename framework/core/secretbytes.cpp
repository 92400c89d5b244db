// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "secretbytes.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Keeps secret text as UTF-8 in one malloc block and overwrites memory with zeros before letting
// it go. fromUtf16() sizes the block for the worst case and encodes straight into it, so no
// reallocation leaves a stray copy; the destructor and move assignment both release through
// clear(). For a QString's own buffer, storageOf() finds the allocation that wipeStorage()
// overwrites, and pagesOf() rounds it out to the pages that lockStorage() and unlockStorage() work
// on.
struct Span
{
    void *begin;
    std::size_t size;
};

// The whole allocation behind text, from before its first character to the end of its capacity.
Span storageOf(const QString &text)
{
    // Reading the buffer's bounds neither detaches nor changes the string.
    auto &data = const_cast<QString::DataPointer &>(text.data_ptr());
    // Literal data may sit in read-only memory, so the null span makes the callers skip it.
    if (!data.d_ptr())
        return {nullptr, 0};
    // The text may start past the allocation's start once characters were removed from the front;
    // without stepping back, the capacity would reach beyond the end.
    auto *first = const_cast<char16_t *>(data.data()) - data.freeSpaceAtBegin();
    return {first, std::size_t(data.constAllocatedCapacity()) * sizeof(char16_t)};
}

// The whole pages that span covers.
Span pagesOf(Span span)
{
    const auto pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // Masking works because the page size is a power of two: with 4096, 0x20 bytes at 0x1ff0 give
    // 0x1000 to 0x3000, two pages.
    const auto begin = reinterpret_cast<std::uintptr_t>(span.begin) & ~(pageSize - 1);
    const auto end
        = (reinterpret_cast<std::uintptr_t>(span.begin) + span.size + pageSize - 1) & ~(pageSize - 1);
    return {reinterpret_cast<void *>(begin), end - begin};
}

// Writes text to out in UTF-8 and returns the bytes written. As QString::toUtf8() does, a surrogate
// without its partner becomes '?' (the toolkit's encoder would write U+FFFD, which changes the bytes).
qsizetype encodeUtf8(QStringView text, char *out)
{
    // Nothing checks the room left: out must hold three bytes for each unit of text.
    auto *cursor = reinterpret_cast<unsigned char *>(out);
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t unit = text[i].unicode();
        if (unit < 0x80) {
            *cursor++ = static_cast<unsigned char>(unit);
        } else if (unit < 0x800) {
            *cursor++ = static_cast<unsigned char>(0xc0 | (unit >> 6));
            *cursor++ = static_cast<unsigned char>(0x80 | (unit & 0x3f));
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            // Steps over the low half as well, so that it is not taken for a lone surrogate next:
            // D83D DE00 becomes F0 9F 98 80.
            const char32_t point = QChar::surrogateToUcs4(char16_t(unit), text[++i].unicode());
            *cursor++ = static_cast<unsigned char>(0xf0 | (point >> 18));
            *cursor++ = static_cast<unsigned char>(0x80 | ((point >> 12) & 0x3f));
            *cursor++ = static_cast<unsigned char>(0x80 | ((point >> 6) & 0x3f));
            *cursor++ = static_cast<unsigned char>(0x80 | (point & 0x3f));
        } else if (QChar::isSurrogate(unit)) {
            *cursor++ = '?';
        } else {
            *cursor++ = static_cast<unsigned char>(0xe0 | (unit >> 12));
            *cursor++ = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3f));
            *cursor++ = static_cast<unsigned char>(0x80 | (unit & 0x3f));
        }
    }
    return reinterpret_cast<char *>(cursor) - out;
}

} // namespace

SecretBytes::SecretBytes(SecretBytes &&other) noexcept
    : bytes(std::exchange(other.bytes, nullptr))
    , length(std::exchange(other.length, 0))
    , capacity(std::exchange(other.capacity, 0))
{ }

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
    // Moving an object onto itself would otherwise wipe and free the bytes it is to keep.
    if (this != &other) {
        clear();
        bytes = std::exchange(other.bytes, nullptr);
        length = std::exchange(other.length, 0);
        capacity = std::exchange(other.capacity, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    clear();
}

SecretBytes SecretBytes::fromUtf16(QStringView text, QByteArrayView prefix)
{
    SecretBytes secret;
    // Three bytes at most for each UTF-16 unit: a surrogate pair takes four for two.
    secret.capacity = prefix.size() + 3 * text.size();
    // At least one byte is requested, since malloc(0) may return null, which here has to mean
    // failure.
    secret.bytes = static_cast<char *>(std::malloc(std::size_t(std::max<qsizetype>(secret.capacity, 1))));
    if (!secret.bytes) {
        secret.capacity = 0;
        return secret;
    }
    if (!prefix.isEmpty())
        std::memcpy(secret.bytes, prefix.data(), std::size_t(prefix.size()));
    // Often less than capacity: a two-byte prefix and "é" reserve 5 bytes and use 4.
    secret.length = prefix.size() + encodeUtf8(text, secret.bytes + prefix.size());
    return secret;
}

void SecretBytes::clear()
{
    if (bytes) {
        // Has to come before free(), after which the block may no longer be touched.
        wipe(bytes, std::size_t(capacity));
        std::free(bytes);
    }
    bytes = nullptr;
    length = 0;
    capacity = 0;
}

void SecretBytes::wipe(void *data, std::size_t size)
{
    if (data)
        ::explicit_bzero(data, size);
}

void SecretBytes::wipeStorage(QString &text)
{
    // The string keeps its size; its characters become U+0000.
    const Span storage = storageOf(text);
    wipe(storage.begin, storage.size);
}

bool SecretBytes::lockStorage(const QString &text)
{
    const Span storage = storageOf(text);
    // With no buffer there is nothing to lock, which counts as success.
    if (!storage.begin)
        return true;
    const Span pages = pagesOf(storage);
    return ::mlock(pages.begin, pages.size) == 0;
}

void SecretBytes::unlockStorage(const QString &text)
{
    const Span storage = storageOf(text);
    if (!storage.begin)
        return;
    const Span pages = pagesOf(storage);
    (void)::munlock(pages.begin, pages.size);
}
