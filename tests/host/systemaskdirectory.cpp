// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "systemaskdirectory.h"

#include <QDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Creates the ask directory and serializes its users through an exclusive flock() on a separate
// file, held for as long as the descriptor stays open.
SystemAskDirectory::~SystemAskDirectory()
{
    if (lockFile >= 0)
        (void)::close(lockFile);
}

QString SystemAskDirectory::path()
{
    return u"/run/systemd/ask-password"_s;
}

const char *SystemAskDirectory::lockPath()
{
    return "/run/brisna-tests-system-ask-password.lock";
}

bool SystemAskDirectory::prepare(QString *whyNot)
{
    if (::getuid() != 0) {
        *whyNot = u"needs root: systemd 252's systemd-ask-password --no-tty asks only in "_s + path();
        return false;
    }
    if (!QDir().mkpath(path())) {
        *whyNot = u"cannot create "_s + path();
        return false;
    }
    return true;
}

bool SystemAskDirectory::lock()
{
    // Opened once and reused by later calls; close-on-exec keeps programs the test starts from
    // inheriting the descriptor and so holding the lock after it is closed here.
    if (lockFile < 0)
        lockFile = ::open(lockPath(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return lockFile >= 0 && ::flock(lockFile, LOCK_EX) == 0;
}
