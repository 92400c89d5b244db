// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnacore_export.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>

// Owns the bytes of a secret, such as a password in UTF-8 or a reply that carries one, and overwrites
// them before their memory is released; it moves, never copies. The same overwriting serves the
// buffers of strings that hold a secret while it is typed.
class BRISNA_CORE_EXPORT SecretBytes
{
public:
    // Owns nothing.
    SecretBytes() = default;
    SecretBytes(SecretBytes &&other) noexcept;
    SecretBytes &operator=(SecretBytes &&other) noexcept;
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    // Overwrites the bytes, then releases them.
    ~SecretBytes();

    // prefix followed by text in UTF-8, byte for byte what QString::toUtf8() gives for text; nothing
    // else holds a copy of them. Empty when the memory cannot be had.
    static SecretBytes fromUtf16(QStringView text, QByteArrayView prefix = {});

    // The bytes, valid until this object changes or goes.
    const char *data() const { return bytes; }
    qsizetype size() const { return length; }
    bool isEmpty() const { return length == 0; }
    // Overwrites and releases the bytes; owns nothing afterwards.
    void clear();

    // Overwrites size bytes at data with zeros in a way the compiler never leaves out.
    static void wipe(void *data, std::size_t size);
    // Overwrites, in place, everything text's buffer can hold, its unused capacity included; every
    // string sharing that buffer reads zeros afterwards. A string without a buffer of its own (empty,
    // or on static data) is left alone.
    static void wipeStorage(QString &text);
    // Locks the pages of text's buffer into memory, so that they are never written to swap; false, with
    // errno set, when the system does not allow it (RLIMIT_MEMLOCK).
    static bool lockStorage(const QString &text);
    // Undoes lockStorage() for the same buffer.
    static void unlockStorage(const QString &text);

private:
    char *bytes = nullptr;
    qsizetype length = 0;
    qsizetype capacity = 0;
};
