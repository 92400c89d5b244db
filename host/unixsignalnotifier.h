// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QList>
#include <QObject>

#include <uniquefd.h>

#include <memory>
#include <utility>
#include <vector>

#include <signal.h>

class QSocketNotifier;

// Turns Unix signals into a Qt signal emitted from the event loop, through a self-pipe, so that the
// reaction (quitting, say) runs outside the signal handler. One notifier may exist at a time.
class UnixSignalNotifier : public QObject
{
    Q_OBJECT

public:
    // Catches signalNumbers from now on. Each is caught once: its next delivery has the default effect
    // again, so that a second Ctrl-C still ends a process that hangs while quitting. Null on failure
    // (errno tells why; EBUSY when another notifier exists), with every disposition left as it was.
    static std::unique_ptr<UnixSignalNotifier> create(const QList<int> &signalNumbers,
                                                      QObject *parent = nullptr);
    // Restores the dispositions found at creation and closes the pipe.
    ~UnixSignalNotifier() override;

Q_SIGNALS:
    // A caught signal arrived.
    void activated(int signalNumber);

private:
    UnixSignalNotifier(UniqueFd readEnd, UniqueFd writeEnd, QObject *parent);
    int install(const QList<int> &signalNumbers);
    void restore();
    void readPending();

    UniqueFd readEnd;
    UniqueFd writeEnd;
    QSocketNotifier *notifier = nullptr;
    std::vector<std::pair<int, struct sigaction>> previousActions;
};
