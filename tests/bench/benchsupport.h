// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include <optional>

#include <sys/types.h>

// Small helpers of the benchmark programs.
namespace BenchSupport {

// Runs the event loop of the application for the given wall time.
void runEventLoopFor(int milliseconds);

// A temporary directory named after name on a tmpfs, as a session's runtime directory is, where
// /dev/shm is one and can be written, else in the usual place; fileSystem says which it is.
std::unique_ptr<QTemporaryDir> workDirectory(const QString &name, QString &fileSystem);

// Writes content to a new file at path; false when it exists already or cannot be written.
bool writeNewFile(const QString &path, const QByteArray &content);

// The process id of a process that has exited and been reaped, as stale ask files name; -1 on failure.
pid_t exitedProcessId();

// A child process that waits, as a requester waits for its answer, until this object goes; it names
// itself as a password requester would.
class WaitingRequester
{
public:
    WaitingRequester();
    ~WaitingRequester();
    WaitingRequester(const WaitingRequester &) = delete;
    WaitingRequester &operator=(const WaitingRequester &) = delete;

    // Its process id; -1 when it could not be started.
    pid_t processId() const { return pid; }

private:
    pid_t pid = -1;
};

// The environment of this process with the given variables replaced, as NAME=value entries.
QList<QByteArray> environmentWith(const QMap<QByteArray, QByteArray> &replaced);

// The entries as the null-terminated array posix_spawn takes; valid while the entries live.
QList<char *> environmentPointers(const QList<QByteArray> &environment);

// A process started in the background, until it is stopped.
struct Spawned
{
    pid_t pid = -1;
    int input = -1; // its standard input, when asked for
};

// Starts program with this environment and the given variables replaced, its output appended to the
// file log and, when withInput, a pipe as its standard input; nothing when it cannot be started.
std::optional<Spawned> spawn(const char *program, const QMap<QByteArray, QByteArray> &variables,
                             const QByteArray &log, bool withInput = false);

// Closes the process's input, ends it with SIGTERM and reaps it.
void stop(const Spawned &spawned);

} // namespace BenchSupport
