// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "fullqueuerequest.h"

#include "askrequester.h"
#include "asktest.h"
#include "asktestdialogs.h"

#include <askpasswordagent.h>
#include <askpassworddialog.h>
#include <vpasswordlineedit.h>

#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <optional>

// Takes one password request through a failed send and back. The constructor fills the requester's
// queue before it writes and scans the ask file, so the queue is already full when an answer is
// sent; a step that fails leaves its reason in failed and ends the set-up. A test then calls
// confirmAndWaitForError(), emptyQueue() and cancel() in that order, since the cancel answer needs
// room in the queue.
FullQueueRequest::FullQueueRequest(const QString &askFileName)
{
    if (!root.isValid()) {
        failed = QStringLiteral("no temporary directory");
        return;
    }
    requester = std::make_unique<AskRequester>(root.filePath(QStringLiteral("reply")));
    if (!requester->isValid()) {
        failed = QStringLiteral("no requester");
        return;
    }
    if (!requester->fillQueue()) {
        failed = QStringLiteral("the requester's queue could not be filled");
        return;
    }
    const QString askDir = root.filePath(QStringLiteral("ask"));
    agent = std::make_unique<AskPasswordAgent>(askDir, nullptr);
    if (AskTest::writeAskFile(askDir, askFileName, requester->askFile()).isEmpty()) {
        failed = QStringLiteral("the ask file could not be written");
        return;
    }
    agent->scanDirectory();
    shown = AskTest::shownDialog();
    if (!shown)
        failed = QStringLiteral("no dialog shown");
}

FullQueueRequest::~FullQueueRequest()
{
    // The agent goes while the requester and the temporary directory still exist, and the flush
    // then carries out deletions it only scheduled.
    agent.reset();
    AskTest::flushDeferredDeletes();
}

QLineEdit *FullQueueRequest::line() const
{
    return shown->findChild<VPasswordLineEdit *>()->lineEdit();
}

bool FullQueueRequest::confirmAndWaitForError()
{
    if (!shown)
        return false;
    // The system's error text comes in the user's language.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Failed to send password response: ")));
    // Filler, not a secret.
    line()->setText(QStringLiteral("not-a-secret"));
    if (!AskTest::waitUntilConfirmable(shown))
        return false;
    QTest::keyClick(line(), Qt::Key_Return);
    return QTest::qWaitFor(
        [this] { return shown && shown->isVisible() && !shown->errorMessage().isEmpty(); });
}

bool FullQueueRequest::emptyQueue()
{
    // The requester is null when the set-up stopped at the temporary directory.
    return requester && requester->drain() > 0;
}

bool FullQueueRequest::cancel()
{
    if (!shown)
        return false;
    shown->reject();
    // Only the next datagram is compared, so a filler "x" still in the queue makes this false.
    const bool cancelled = requester->receive() == std::optional<QByteArray>("-");
    AskTest::flushDeferredDeletes();
    return cancelled;
}
