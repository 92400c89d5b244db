// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QString>

// Makes one file grow at the moment between a reader's size check and its read, where a requester
// that is still writing would append: right after this process next takes the file's status with
// fstat, the bytes are appended to it. Replaces fstat for the whole test process; every other call
// goes on as usual.
namespace GrowAfterSizeCheck {

// Appends bytes to the file at path after the next fstat of that file; false when it cannot be opened.
bool arm(const QString &path, const QByteArray &bytes);
// True once the bytes were appended; disarms either way.
bool finish();

} // namespace GrowAfterSizeCheck
