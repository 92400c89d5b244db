// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QList>
#include <QtGlobal>

// Summaries of repeated measurements, and the clock they are taken with.
namespace BenchStatistics {

// The value below which the given fraction (0 to 1) of the samples lie, interpolated between the two
// nearest samples; 0 when there are none.
double percentile(QList<double> samples, double fraction);

// The middle sample (the 0.5 percentile).
inline double median(const QList<double> &samples)
{
    return percentile(samples, 0.5);
}

// Nanoseconds of the monotonic clock, comparable between processes.
qint64 monotonicNanoseconds();

// CPU time, user and system, that this process has used so far, in nanoseconds.
qint64 processCpuNanoseconds();

} // namespace BenchStatistics
