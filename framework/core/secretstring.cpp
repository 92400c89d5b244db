// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "secretstring.h"

#include "secretbytes.h"

#include <algorithm>
#include <utility>

SecretString::SecretString(qsizetype reserved)
    : reserved(std::max<qsizetype>(reserved, 1))
{ }

SecretString::~SecretString()
{
    for (int index = 0; index < 2; ++index) {
        unlock(index);
        if (buffers[index].isDetached())
            SecretBytes::wipeStorage(buffers[index]);
        else
            leftBehind.append(std::exchange(buffers[index], QString()));
    }
    releaseUnused();
}

const void *SecretString::storageOf(const QString &text)
{
    return const_cast<QString::DataPointer &>(text.data_ptr()).d_ptr();
}

const QString &SecretString::replace(qsizetype position, qsizetype removed, QStringView inserted)
{
    const QString &current = buffers[active];
    position = std::clamp<qsizetype>(position, 0, current.size());
    removed = std::clamp<qsizetype>(removed, 0, current.size() - position);
    const qsizetype size = current.size() - removed + inserted.size();

    QString &spare = spareBuffer();
    if (spare.capacity() < size || !storageOf(spare)) {
        retire(spare);
        spare.reserve(std::max(reserved, 2 * size));
    }
    // The spare buffer was overwritten when it was let go; resizing within its capacity keeps it.
    spare.resize(size);
    char16_t *out = reinterpret_cast<char16_t *>(spare.data());
    out = std::copy_n(reinterpret_cast<const char16_t *>(current.constData()), position, out);
    out = std::copy_n(inserted.utf16(), inserted.size(), out);
    std::copy(reinterpret_cast<const char16_t *>(current.constData()) + position + removed,
              reinterpret_cast<const char16_t *>(current.constData()) + current.size(), out);

    active = 1 - active;
    // Locking costs a system call that waits on every processor, so a buffer is locked when the first
    // character arrives.
    if (size > 0 && !locked[active])
        lock(active);
    return buffers[active];
}

// The buffer not holding the text, made fit to be written to: one still held elsewhere is left to be
// overwritten later, and a new one takes its place.
QString &SecretString::spareBuffer()
{
    QString &spare = buffers[1 - active];
    if (storageOf(spare) && !spare.isDetached()) {
        unlock(1 - active);
        leftBehind.append(std::exchange(spare, QString()));
        relockHeld();
    }
    return spare;
}

void SecretString::overwriteWhenReleased(const QString &copy)
{
    if (storageOf(copy))
        leftBehind.append(copy);
}

void SecretString::releaseUnused()
{
    QString &spare = buffers[1 - active];
    if (storageOf(spare) && spare.isDetached())
        SecretBytes::wipeStorage(spare);
    for (auto held = leftBehind.begin(); held != leftBehind.end();) {
        if (!held->isDetached()) {
            ++held;
            continue;
        }
        SecretBytes::wipeStorage(*held);
        held = leftBehind.erase(held);
    }
}

// Overwrites and releases buffer, which is one of the two.
void SecretString::retire(QString &buffer)
{
    const int index = &buffer == &buffers[0] ? 0 : 1;
    unlock(index);
    SecretBytes::wipeStorage(buffer);
    buffer = QString();
    relockHeld();
}

// Where RLIMIT_MEMLOCK is too small the text is kept all the same, only not locked.
void SecretString::lock(int index)
{
    locked[index] = storageOf(buffers[index]) && SecretBytes::lockStorage(buffers[index]);
}

void SecretString::unlock(int index)
{
    if (std::exchange(locked[index], false))
        SecretBytes::unlockStorage(buffers[index]);
}

// Locks are not counted: unlocking one buffer unlocks a page it shares with the other as well.
void SecretString::relockHeld()
{
    for (int index = 0; index < 2; ++index) {
        if (locked[index])
            SecretBytes::lockStorage(buffers[index]);
    }
}
