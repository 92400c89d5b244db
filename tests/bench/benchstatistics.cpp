// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "benchstatistics.h"

#include <algorithm>
#include <cmath>

#include <sys/resource.h>
#include <time.h>

namespace BenchStatistics {

// Reduces repeated timing samples to one figure by sorting a copy and interpolating, and reads the
// wall and CPU clocks in nanoseconds.
double percentile(QList<double> samples, double fraction)
{
    if (samples.isEmpty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Four samples and a fraction of 0.95 give rank 2.85: 0.15 of the third sorted sample plus
    // 0.85 of the fourth.
    const double rank = std::clamp(fraction, 0.0, 1.0) * double(samples.size() - 1);
    const qsizetype below = qsizetype(std::floor(rank));
    // At fraction 1 the rank is already the last index; without the bound, above would run past
    // the end.
    const qsizetype above = std::min(below + 1, samples.size() - 1);
    const double weight = rank - double(below);
    return samples.at(below) * (1 - weight) + samples.at(above) * weight;
}

qint64 monotonicNanoseconds()
{
    timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 processCpuNanoseconds()
{
    // getrusage rather than the CPU-time clock: it is what tools such as time(1) report.
    rusage usage;
    (void)getrusage(RUSAGE_SELF, &usage);
    const auto nanoseconds
        = [](const timeval &time) { return qint64(time.tv_sec) * 1000000000 + time.tv_usec * 1000; };
    return nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime);
}

} // namespace BenchStatistics
