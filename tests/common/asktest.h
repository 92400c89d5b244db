// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// Helpers shared by the tests that drive the password agent end to end.
namespace AskTest {

// Writes content to dir/name by rename, as requesters do; returns the file's absolute path.
QString writeAskFile(const QString &dir, const QString &name, const QByteArray &content);

// Every open descriptor of this process with what it refers to.
QMap<int, QString> openDescriptors();

// Descriptors that are open now but were not before, or refer to something else, as "fd -> target".
QStringList newDescriptors(const QMap<int, QString> &before);

// Number of open process file descriptors.
int openPidfds();

// The monotonic clock in microseconds, the clock of NotAfter.
quint64 nowMicroseconds();

// Spawns a process that sleeps for the given seconds; its PID, or -1.
pid_t spawnSleeper(int seconds);

// Ends and reaps a process from spawnSleeper.
void endProcess(pid_t pid);

// The PID of a process that has exited and been reaped.
pid_t exitedProcessId();

// Makes gettext look up translations for language (a LANGUAGE list) from now on: it reads LANGUAGE on
// every lookup but keeps the translations it has found until the locale is set again.
void switchLanguage(const QByteArray &language);

// Runs the deletions that the event loop would run next.
void flushDeferredDeletes();

// Gives the process a theme "brisna-test" under themeRoot with the icons "dialog-password" and
// "custom-icon", so that icon lookups do not depend on what the machine has installed.
bool installTestIconTheme(const QString &themeRoot);

} // namespace AskTest

// Fails the test at the caller's line when a descriptor opened since before is still open, and names
// them; a macro, so that the failure points at the test and returns from it.
#define ASKTEST_VERIFY_NO_NEW_DESCRIPTORS(before)                                                            \
    do {                                                                                                     \
        const QStringList newDescriptorsLeft = AskTest::newDescriptors(before);                              \
        QVERIFY2(newDescriptorsLeft.isEmpty(), qPrintable(newDescriptorsLeft.join(u", ")));                  \
    } while (false)
