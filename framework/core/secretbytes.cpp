#include "secretbytes.h"

#include <QStringEncoder>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace {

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
    if (!data.d_ptr())
        return {nullptr, 0};
    auto *first = const_cast<char16_t *>(data.data()) - data.freeSpaceAtBegin();
    return {first, std::size_t(data.constAllocatedCapacity()) * sizeof(char16_t)};
}

// The whole pages that span covers.
Span pagesOf(Span span)
{
    const auto pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(span.begin) & ~(pageSize - 1);
    const auto end
        = (reinterpret_cast<std::uintptr_t>(span.begin) + span.size + pageSize - 1) & ~(pageSize - 1);
    return {reinterpret_cast<void *>(begin), end - begin};
}

} // namespace

SecretBytes::SecretBytes(SecretBytes &&other) noexcept
    : bytes(std::exchange(other.bytes, nullptr))
    , length(std::exchange(other.length, 0))
    , capacity(std::exchange(other.capacity, 0))
{ }

SecretBytes &SecretBytes::operator=(SecretBytes &&other) noexcept
{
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
    // Stateless, as QString::toUtf8() is: a lone surrogate at the end becomes '?' at once instead of
    // waiting for a next chunk.
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    SecretBytes secret;
    secret.capacity = prefix.size() + encoder.requiredSpace(text.size());
    secret.bytes = static_cast<char *>(std::malloc(std::max<qsizetype>(secret.capacity, 1)));
    if (!secret.bytes) {
        secret.capacity = 0;
        return secret;
    }
    std::memcpy(secret.bytes, prefix.data(), prefix.size());
    char *end = encoder.appendToBuffer(secret.bytes + prefix.size(), text);
    secret.length = end - secret.bytes;
    return secret;
}

void SecretBytes::clear()
{
    if (bytes) {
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
    const Span storage = storageOf(text);
    wipe(storage.begin, storage.size);
}

bool SecretBytes::lockStorage(const QString &text)
{
    const Span storage = storageOf(text);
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
