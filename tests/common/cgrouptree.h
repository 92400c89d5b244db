// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

#include <sys/types.h>

// A cgroup tree of the test's own under the unified hierarchy, for a requester that must run in a
// unit of a known name; removed again, deepest group first, once its processes are gone. Needs root
// and a mounted cgroup2 file system.
class CgroupTree
{
public:
    // Creates <cgroup2 mount>/top/relativePath; isValid() tells whether that worked.
    CgroupTree(const QString &top, const QString &relativePath);
    // Removes the groups it created that are empty by now.
    ~CgroupTree();
    CgroupTree(const CgroupTree &) = delete;
    CgroupTree &operator=(const CgroupTree &) = delete;

    bool isValid() const { return created; }
    // Moves the process into the innermost group; false when the kernel refuses.
    bool adopt(pid_t pid) const;

    // Where the unified hierarchy is mounted, or empty when it is not.
    static QString unifiedMount();

private:
    QString topPath;
    QString leafPath;
    bool created = false;
};
