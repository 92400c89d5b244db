// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "unixsignalnotifier.h"

#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end of the live notifier's pipe; -1 while there is none. Lock-free, so the handler may
// read it.
std::atomic<int> signalPipe {-1};

void writeSignalNumber(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a wake-up for the event loop; losing this byte is harmless.
    (void)::write(signalPipe.load(), &byte, 1);
    errno = savedErrno;
}

} // namespace

std::unique_ptr<UnixSignalNotifier> UnixSignalNotifier::create(const QList<int> &signalNumbers,
                                                               QObject *parent)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) < 0)
        return nullptr;
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    int expected = -1;
    if (!signalPipe.compare_exchange_strong(expected, writeEnd.get())) {
        errno = EBUSY;
        return nullptr;
    }
    std::unique_ptr<UnixSignalNotifier> notifier(
        new UnixSignalNotifier(std::move(readEnd), std::move(writeEnd), parent));
    if (const int error = notifier->install(signalNumbers); error < 0) {
        notifier.reset();
        errno = -error;
        return nullptr;
    }
    return notifier;
}

UnixSignalNotifier::UnixSignalNotifier(UniqueFd readEnd, UniqueFd writeEnd, QObject *parent)
    : QObject(parent)
    , readEnd(std::move(readEnd))
    , writeEnd(std::move(writeEnd))
    , notifier(new QSocketNotifier(this->readEnd.get(), QSocketNotifier::Read, this))
{
    connect(notifier, &QSocketNotifier::activated, this, &UnixSignalNotifier::readPending);
}

UnixSignalNotifier::~UnixSignalNotifier()
{
    restore();
    signalPipe.store(-1);
}

// Returns 0, or a negative errno after undoing what it had installed.
int UnixSignalNotifier::install(const QList<int> &signalNumbers)
{
    struct sigaction action = {};
    action.sa_handler = writeSignalNumber;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    (void)sigemptyset(&action.sa_mask);

    for (int signalNumber : signalNumbers) {
        struct sigaction previous = {};
        if (::sigaction(signalNumber, &action, &previous) < 0) {
            const int error = errno;
            restore();
            return -error;
        }
        previousActions.emplace_back(signalNumber, previous);
    }
    return 0;
}

void UnixSignalNotifier::restore()
{
    for (const auto &[signalNumber, previous] : previousActions)
        (void)::sigaction(signalNumber, &previous, nullptr);
    previousActions.clear();
}

void UnixSignalNotifier::readPending()
{
    // A receiver may delete the notifier while it handles a signal.
    const QPointer<UnixSignalNotifier> self(this);
    unsigned char bytes[64];
    ssize_t count;
    while (self && (count = ::read(readEnd.get(), bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; self && i < count; ++i)
            Q_EMIT activated(bytes[i]);
    }
}
