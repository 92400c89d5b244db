// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "instancelock.h"

#include <QObject>
#include <QString>

#include <chrono>

class QTimer;

// Keeps an instance lock that could not be made at start (a full disk, say) in reach: tries to take
// it again at an interval until it is held, so that a second program started later still finds it;
// should another process have taken it meanwhile, says so by heldElsewhere().
class InstanceLockKeeper : public QObject
{
    Q_OBJECT

public:
    // Takes over lock, got from the file at path; tries again every interval while it is Failed.
    InstanceLockKeeper(InstanceLock lock, QString path, std::chrono::milliseconds interval,
                       QObject *parent = nullptr);

    InstanceLock::Status status() const { return lock.status(); }

Q_SIGNALS:
    // The lock was taken at last; a second program will now find it held.
    void taken();
    // Another process took the lock first; holder names it as InstanceLock::holderPid() does.
    void heldElsewhere(pid_t holder);

private:
    void tryAgain();

    InstanceLock lock;
    QString path;
    QTimer *retry;
};
