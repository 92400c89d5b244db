#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <sys/types.h>

// Small helpers of the benchmark programs.
namespace BenchSupport {

// Runs the event loop of the application for the given wall time.
void runEventLoopFor(int milliseconds);

// Writes content to a new file at path; false when it exists already or cannot be written.
bool writeNewFile(const QString &path, const QByteArray &content);

// The process id of a process that has exited and been reaped, as stale ask files name; -1 on failure.
pid_t exitedProcessId();

// The environment of this process with the given variables replaced, as NAME=value entries.
QList<QByteArray> environmentWith(const QMap<QByteArray, QByteArray> &replaced);

// The entries as the null-terminated array posix_spawn takes; valid while the entries live.
QList<char *> environmentPointers(const QList<QByteArray> &environment);

} // namespace BenchSupport
