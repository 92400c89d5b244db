#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

#include <sys/types.h>

// A stand-in for a service that asks for a password: a real process (sleep) whose PID the ask file
// names, and a datagram socket bound at the reply path that the test reads the answer from.
class AskRequester
{
public:
    // Spawns the process and binds the socket at socketPath (when the path fits an address; a longer
    // one can be given with bindVia, a short path renamed to socketPath after binding).
    explicit AskRequester(const QString &socketPath, const QString &bindVia = QString());
    ~AskRequester();
    AskRequester(const AskRequester &) = delete;
    AskRequester &operator=(const AskRequester &) = delete;

    bool isValid() const { return processId > 0 && socketFd >= 0; }
    pid_t pid() const { return processId; }
    QString socketPath() const { return path; }

    // The next datagram waiting on the socket, or nothing.
    std::optional<QByteArray> receive();
    // Number of datagrams waiting, read away.
    int drain();
    // Sends non-blocking datagrams to the socket from other sockets until its queue is full.
    bool fillQueue();

    // The ask file content that names this requester, with more lines after the two keys.
    QByteArray askFile(const QByteArray &moreLines = QByteArray()) const;

    // Ends the process and reaps it.
    void exit();
    // Closes the socket but leaves its file, so that nobody receives on it.
    void closeSocket();
    // Removes the socket's file.
    void removeSocketFile();

private:
    QString path;
    pid_t processId = -1;
    int socketFd = -1;
    QList<int> fillers;
};

namespace AskTest {

// Writes content to dir/name by rename, as requesters do; returns the file's absolute path.
QString writeAskFile(const QString &dir, const QString &name, const QByteArray &content);

// Every open descriptor of this process with what it refers to.
QMap<int, QString> openDescriptors();

// Descriptors that are open now but were not in before, as "fd -> target" texts.
QStringList newDescriptors(const QMap<int, QString> &before);

// Number of open process file descriptors.
int openPidfds();

} // namespace AskTest
