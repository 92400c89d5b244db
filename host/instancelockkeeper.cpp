// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "instancelockkeeper.h"

#include <QTimer>

InstanceLockKeeper::InstanceLockKeeper(InstanceLock lock, QString path, std::chrono::milliseconds interval,
                                       QObject *parent)
    : QObject(parent)
    , lock(std::move(lock))
    , path(std::move(path))
    , retry(new QTimer(this))
{
    retry->setInterval(interval);
    connect(retry, &QTimer::timeout, this, &InstanceLockKeeper::tryAgain);
    if (this->lock.status() == InstanceLock::Status::Failed && !this->path.isEmpty())
        retry->start();
}

void InstanceLockKeeper::tryAgain()
{
    InstanceLock again = InstanceLock::acquire(path);
    switch (again.status()) {
    case InstanceLock::Status::Failed:
        return;
    case InstanceLock::Status::Held:
        retry->stop();
        lock = std::move(again);
        Q_EMIT taken();
        return;
    case InstanceLock::Status::HeldElsewhere:
        retry->stop();
        Q_EMIT heldElsewhere(again.holderPid());
        return;
    }
}
