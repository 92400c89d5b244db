// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "cgrouptree.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <unistd.h>

// Builds a nested path of cgroups and moves processes into its innermost one. The constructor
// looks for the mount with unifiedMount() and leaves the object invalid without one; adopt() then
// writes to the leaf, and the destructor removes the groups, which succeeds only after their
// processes are gone.
CgroupTree::CgroupTree(const QString &top, const QString &relativePath)
{
    const QString mount = unifiedMount();
    if (mount.isEmpty())
        return;
    topPath = QDir(mount).filePath(top);
    leafPath = QDir(topPath).filePath(relativePath);
    created = QDir().mkpath(leafPath);
}

CgroupTree::~CgroupTree()
{
    // With an empty topPath every path would pass the startsWith() test below and the loop would
    // not end.
    if (topPath.isEmpty())
        return;
    // A group can be removed only when it is empty: deepest first.
    for (QString path = leafPath; path.startsWith(topPath); path = QFileInfo(path).path())
        (void)::rmdir(QFile::encodeName(path).constData());
}

bool CgroupTree::adopt(pid_t pid) const
{
    QFile procs(QDir(leafPath).filePath(QStringLiteral("cgroup.procs")));
    // write() only fills QFile's buffer; flush() hands the PID to the kernel, so a refusal shows
    // there.
    return created && procs.open(QIODevice::WriteOnly) && procs.write(QByteArray::number(pid)) > 0
        && procs.flush();
}

QString CgroupTree::unifiedMount()
{
    QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountInfo.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = mountInfo.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // "id parent major:minor root mount-point options... - type source super-options"
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        // The number of optional fields varies, so the type is found from the dash: in "30 23 0:26
        // / /mnt rw shared:4 - cgroup2 none rw" the dash is field 7, the type field 8 and the
        // mount point field 4.
        if (separator > 4 && separator + 1 < fields.size() && fields.at(separator + 1) == "cgroup2")
            return QFile::decodeName(fields.at(4));
    }
    return {};
}
