// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
#include <QChronoTimer>
#else

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

// The part of Qt 6.8's QChronoTimer that this code uses, on a QTimer. QTimer counts whole
// milliseconds in an int, so the interval is rounded up (a timer never fires before its interval has
// passed, and a sub-millisecond interval never spins) and capped at INT_MAX milliseconds, about 24.8
// days: a caller with a longer interval sees the timer fire early and re-arms it with what is left.
class QChronoTimer : public QTimer
{
public:
    explicit QChronoTimer(QObject *parent = nullptr)
        : QTimer(parent)
    {
    }

    void setInterval(std::chrono::nanoseconds interval)
    {
        requested = std::max(interval, std::chrono::nanoseconds::zero());
        QTimer::setInterval(clampedMilliseconds(requested));
    }
    std::chrono::nanoseconds interval() const { return requested; }

    static std::chrono::milliseconds clampedMilliseconds(std::chrono::nanoseconds interval)
    {
        using namespace std::chrono;
        constexpr milliseconds largest{std::numeric_limits<int>::max()};
        if (interval >= duration_cast<nanoseconds>(largest))
            return largest;
        return ceil<milliseconds>(interval);
    }

private:
    std::chrono::nanoseconds requested{0};
};

#endif
