// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnacore_export.h"

#include <QList>
#include <QString>
#include <QStringView>

// A text such as a password while it is typed, kept in buffers of its own: reserved up front so that
// editing never leaves shorter copies behind, locked into memory where RLIMIT_MEMLOCK allows, and
// overwritten before they are released. An edit writes the new text into the other of two buffers,
// so that the string handed out last stays intact while its holder (a line edit) still shows it; that
// buffer is overwritten once the holder has let it go.
class BRISNA_CORE_EXPORT SecretString
{
public:
    // Characters each buffer holds before it has to grow.
    static constexpr qsizetype defaultReserved = 8192;

    // An empty text; no buffer is allocated before the first edit.
    explicit SecretString(qsizetype reserved = defaultReserved);
    SecretString(const SecretString &) = delete;
    SecretString &operator=(const SecretString &) = delete;
    // Overwrites every buffer that nobody else holds, then releases them.
    ~SecretString();

    // The current text. It shares this object's buffer: a copy kept past the next edit is one this
    // object overwrites only once every holder has let it go.
    const QString &text() const { return buffers[active]; }

    // Makes the text what replacing removed characters at position with inserted gives, in the
    // other buffer, and returns it. The buffer that held the previous text is overwritten by
    // releaseUnused() once nobody else holds it.
    const QString &replace(qsizetype position, qsizetype removed, QStringView inserted);
    // Makes the text text, as replace() does.
    const QString &assign(QStringView text) { return replace(0, buffers[active].size(), text); }

    // Keeps copy, a string someone else made of the text, until nobody else holds it, and then
    // overwrites it (see releaseUnused()).
    void overwriteWhenReleased(const QString &copy);
    // Overwrites the buffers and copies that are no longer held anywhere else, and lets go of those
    // copies.
    void releaseUnused();

    // The allocation behind text, null for a string without one; asking neither detaches nor changes
    // it.
    static const void *storageOf(const QString &text);

private:
    QString &spareBuffer();
    void lock(int index);
    void unlock(int index);
    void relockHeld();
    void retire(QString &buffer);

    qsizetype reserved;
    QString buffers[2];
    bool locked[2] = {false, false};
    int active = 0;
    // Buffers and copies to overwrite once they are held here alone.
    QList<QString> leftBehind;
};
