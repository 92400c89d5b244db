// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QPointer>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class AskPasswordAgent;
class AskPasswordDialog;
class AskRequester;
class QLineEdit;

// A request shown by an agent of its own, in a temporary ask directory, to a requester whose receive
// queue is full: confirming makes the send fail and brings the dialog back with its error, as a user
// meets it. Not copyable, as its temporary directory is not.
class FullQueueRequest
{
public:
    // Sets up the requester, its full queue, the agent and the ask file askFileName, and scans; the
    // dialog is shown then, unless a step failed (see failure()).
    explicit FullQueueRequest(const QString &askFileName);
    ~FullQueueRequest();

    // The request's dialog, or null.
    AskPasswordDialog *dialog() const { return shown.data(); }
    // The dialog's password line; the dialog must exist.
    QLineEdit *line() const;
    // The step of the set-up that failed, or empty.
    QString failure() const { return failed; }

    // Confirms a filler text, expecting the agent's warning that the send failed, and waits until the
    // dialog is back with an error; false when it does not come back.
    bool confirmAndWaitForError();
    // Reads the queue away; true when there was something in it.
    bool emptyQueue();
    // Cancels; true when the requester then receives exactly "-". Deletes the dialog the agent let go.
    bool cancel();

private:
    QTemporaryDir root;
    std::unique_ptr<AskRequester> requester;
    std::unique_ptr<AskPasswordAgent> agent;
    QPointer<AskPasswordDialog> shown;
    QString failed;
};
