// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QtGlobal>

#include <sys/stat.h>

// Which file a path or descriptor refers to: its device and inode numbers. The default (0, 0) matches
// no real file.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;

    static FileIdentity of(const struct stat &status)
    {
        return {static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino)};
    }

    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};
