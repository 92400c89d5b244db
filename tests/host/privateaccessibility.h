// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

// A private session bus with the accessibility bus of AT-SPI on it, switched on (org.a11y.Status
// IsEnabled) as a screen reader would, so that Qt programs started with environment() bring up
// their accessibility bridge; and a listener on it, a real assistive client (pyatspi), that collects
// what the programs tell it. Everything runs as the given user; it stops when the object goes.
class PrivateAccessibility
{
public:
    PrivateAccessibility() = default;
    PrivateAccessibility(const PrivateAccessibility &) = delete;
    PrivateAccessibility &operator=(const PrivateAccessibility &) = delete;
    ~PrivateAccessibility();

    // Starts the buses as uid (gid), or as this process's user when uid is -1; false with the reason
    // in whyNot when a tool is missing or a bus does not come up.
    bool start(uid_t uid, gid_t gid, QString *whyNot);
    // The variables that lead a program to the session bus.
    QProcessEnvironment environment() const;

    // Starts the listener, which reports the applications on the bus and the texts of the events it
    // receives; false when it does not come up.
    bool startListener();
    // The names of the applications the listener has seen on the bus.
    QStringList applications();
    // Every text the listener received in an event or read from the object an event came from: for
    // comparing, never for printing.
    QList<QByteArray> texts();
    // The names and texts of every object of the application that process pid runs, as the
    // listener reads them at the moment.
    QList<QByteArray> shownTexts(qint64 pid);
    // Stops the listener and forgets what it received.
    void stopListener();

private:
    bool startAsUser(QProcess &process, const QString &program, const QStringList &arguments,
                     const QProcessEnvironment &environment);
    bool call(const QStringList &arguments) const;
    void readListener();

    QTemporaryDir runtime;
    QProcess bus;
    QProcess launcher;
    QProcess listener;
    QString address;
    uid_t user = uid_t(-1);
    gid_t group = gid_t(-1);
    QByteArray pending;
    bool listenerReady = false;
    bool dumped = false;
    QList<QByteArray> dumpedTexts;
    QStringList seenApplications;
    QList<QByteArray> receivedTexts;
};
