// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

// Reads every readable mapping of a live process (/proc/PID/maps and /proc/PID/mem, which needs the
// right to trace it) and looks for a secret in it: whole in UTF-8 and in UTF-16, any run of eight
// consecutive characters of it in either, and, in the writable mappings, eight or more of its
// characters in a row that lie a fixed stride apart, in the secret's order or reversed, as in an array
// of records holding one character each (a toolkit's undo records, say). What it reports names
// places, never the secret's bytes.
class MemoryScan
{
public:
    // Looks for secrets in the memory of pid; check isValid().
    MemoryScan(pid_t pid, const QList<QString> &secrets);

    // The strides, in bytes, at which characters are looked for, as UTF-16 code units and as single
    // bytes (UTF-8, or the low byte of a wider code such as UTF-32).
    static const QList<int> &strides();

    // False when the process's mappings or memory could not be opened at all.
    bool isValid() const { return valid; }
    // How many places hold a whole secret, in either encoding.
    int wholeCopies() const { return whole; }
    // How many places hold a run of eight consecutive characters of a secret or more (whole copies
    // included); overlapping runs make one place.
    int runs() const { return runCount; }
    // Of those places, how many hold UTF-8.
    int utf8Runs() const { return utf8RunCount; }
    // How many places hold eight or more characters of a secret in a row at one of the strides.
    int stridedRuns() const { return strided; }
    // The number of characters in the longest of them, 0 when there is none.
    int longestStridedRun() const { return longestStrided; }
    // Of the whole UTF-8 copies, those that sit where the X library keeps the value of a reply to
    // GetProperty (8-bit data of exactly the secret's length), behind the 32 bytes of its header, in
    // the reply as it came or freed.
    int wholeCopiesInPropertyReplies() const { return inPropertyReplies; }
    // The bytes read; mappings too large to be anything but a sanitizer's shadow memory are skipped.
    qint64 bytesRead() const { return scanned; }
    // One line per place found (mapping, offset, encoding, length of the run), or why nothing was read.
    QString report() const;

private:
    bool valid = false;
    int whole = 0;
    int runCount = 0;
    int utf8RunCount = 0;
    int strided = 0;
    int longestStrided = 0;
    int inPropertyReplies = 0;
    qint64 scanned = 0;
    QStringList places;
    QStringList stridedPlaces;
};
