// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

// A stand-in for a service that asks for a password: a datagram socket bound at the reply path that
// the test reads the answer from, and a real process whose PID the ask file names (its own sleep
// process, or a borrowed one that many requesters share).
class AskRequester
{
public:
    // Spawns a sleep process and binds the socket at socketPath (when the path fits an address; a
    // longer one can be given with bindVia, a short path renamed to socketPath after binding).
    explicit AskRequester(const QString &socketPath, const QString &bindVia = QString());
    // Binds the socket at socketPath; the ask file names borrowedPid, which this object never ends.
    AskRequester(const QString &socketPath, pid_t borrowedPid);
    ~AskRequester();
    AskRequester(const AskRequester &) = delete;
    AskRequester &operator=(const AskRequester &) = delete;

    bool isValid() const { return processId > 0 && socketFd >= 0; }
    pid_t pid() const { return processId; }
    QString socketPath() const { return path; }

    // The next datagram waiting on the socket, or nothing.
    std::optional<QByteArray> receive();
    // Every datagram waiting on the socket, read away.
    QList<QByteArray> receiveAll();
    // Number of datagrams waiting, read away.
    int drain();
    // Sends non-blocking datagrams "x" to the socket from other sockets until its queue is full.
    bool fillQueue();

    // The ask file content that names this requester, with more lines after the two keys.
    QByteArray askFile(const QByteArray &moreLines = QByteArray()) const;

    // Ends the process (when it is our own) and reaps it.
    void exit();
    // Closes the socket but leaves its file, so that nobody receives on it.
    void closeSocket();
    // Removes the socket's file.
    void removeSocketFile();

private:
    bool bindSocket(const QString &bindPath, bool renameAfterwards);

    QString path;
    pid_t processId = -1;
    bool ownsProcess = true;
    int socketFd = -1;
    QList<int> fillers;
};
