// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <uniquefd.h>

// A systemd-journald of its own for a test: the standalone daemon in a journal namespace of a unique
// name, with volatile storage, so that it shares nothing with a journal that may run already. Children
// reach it at the standard socket paths through a private mount namespace (bindInChild()), as systemd
// does for a service with LogNamespace=. It needs root; stop() removes everything it made.
class PrivateJournal
{
public:
    PrivateJournal() = default;
    PrivateJournal(const PrivateJournal &) = delete;
    PrivateJournal &operator=(const PrivateJournal &) = delete;
    ~PrivateJournal() { stop(); }

    // Starts journald and waits until it listens; false with the reason in whyNot.
    bool start(QString *whyNot);
    // Stops journald and removes its sockets, its configuration and its files.
    void stop();

    // For QProcess::setChildProcessModifier: gives the child a mount namespace in which
    // /run/systemd/journal is this journal's. On failure it says so on standard error and exits 126.
    // Only system calls, as the child of a fork may make.
    void bindInChild() const;

    // A stream connected to the journal as systemd connects a service's standard error, for
    // identifier, with priority 6 (info) for each line; invalid on failure.
    UniqueFd connectStream(const QByteArray &identifier) const;

    // The entries that match the journalctl filters (such as "_PID=42"), oldest first.
    QList<QJsonObject> entries(const QStringList &filters) const;

private:
    QString socketDirectory() const;
    QString configurationDirectory() const;

    QString name;
    QProcess journald;
    QTemporaryDir scratch;
    // Kept open: a journal of a namespace ends by itself once no stream is connected for a while.
    UniqueFd keepAlive;
    // For the child: the socket folder, a mount point for it outside /run/systemd, the journal folder.
    QByteArray childSockets;
    QByteArray childStaging;
    // The folders of volatile journals that did not exist before this journal, removed when empty.
    QStringList createdFolders;
};
