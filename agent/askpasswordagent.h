// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "askfileparser.h"
#include "requesticons.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class AskDirectory;
class AskPasswordDialog;
class QChronoTimer;
class QTimer;
class RequesterName;

// The user's password agent: watches one ask directory, shows one password request at a time in a
// dialog and sends the answer to the requester's socket.
class AskPasswordAgent : public QObject
{
    Q_OBJECT

public:
    // Creates directory (with its parents) if missing and scans it as soon as the event loop runs;
    // never fails, a directory that cannot be created is logged and retried by every scan.
    AskPasswordAgent(const QString &directory, QObject *parent);
    // Ends the current request without a reply.
    ~AskPasswordAgent() override;

    // Keeps the directory present and watched, forgets ask files that are gone or replaced (ending
    // their request), and while no dialog is shown processes each new "ask.*" file until one opens a
    // dialog.
    void scanDirectory();

    // The number of directory listings made so far, each scan making at most one; for tests and
    // benchmarks.
    quint64 listingsMade() const;

    // Examines the ask file at the absolute path and, when it is a valid and live request, makes it
    // the current request and shows its dialog; a bad file is skipped and, once opened as a regular
    // file, remembered. While a request is current it does nothing: the file stays new for a later scan.
    void processAskFile(const QString &path);

    // The ask directory given at construction, unchanged.
    QString askDirectory() const;

    // True when the file at path has been examined and is remembered as such.
    bool isKnownFile(const QString &path) const;

    // The timer of the scan made every second; for tests.
    QTimer *periodicScanTimer() const;

    // The timer that ends the current request at its NotAfter=, or null when there is none; for tests.
    QChronoTimer *deadlineTimer() const { return deadline; }

    // How near the deadline the dialog begins to tell the seconds left.
    static constexpr int countdownSeconds = 30;
    // How long a dialog whose deadline passed stays, saying so, before it goes.
    static constexpr int expiryNoticeMilliseconds = 2500;

private:
    void examineAskFile(const QByteArray &path);
    void watchRequester(int pidfd);
    void armDeadline(quint64 notAfter);
    void startCountdown(quint64 notAfter);
    void expireRequest();
    void showWaitingRequests(const QList<QByteArray> &paths);
    void openDialog(const AskFields &fields, const RequesterName &requester);
    void warmUpDialog();
    void endCurrentRequest();
    void finishRequest();
    void answerRequest(const QString &password, bool ok);
    void showReplyError(const QPointer<AskPasswordDialog> &failedDialog);

    AskDirectory *askFiles = nullptr;
    // The current request's reply socket, and what watches the request, which ends with it.
    QString currentSocketPath;
    // The current request's ask file as logs name it.
    QString currentShownPath;
    QObject *requestContext = nullptr;
    QChronoTimer *deadline = nullptr;
    QPointer<AskPasswordDialog> dialog;
    RequestIcons icons;
};
