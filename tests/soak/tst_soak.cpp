// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Thousands of requests in a row through the real agent, with random outcomes from a seeded generator
// and several requests pending at once: every requester gets at most one datagram, the right one, and
// the agent ends as it started: no dialog, timer or notifier left, the same descriptors, and a heap
// that does not grow with the number of requests.

#include "askrequester.h"
#include "asktest.h"
#include "asktestdialogs.h"
#include "logrecorder.h"
#include "processstatus.h"
#include "testruntimedir.h"

#include <askpasswordagent.h>
#include <askpassworddialog.h>
#include <vpasswordlineedit.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

#include <unistd.h>

using namespace AskTest;

// Test passwords are dummy data ("soak-<n>"), never secrets; they are compared with QVERIFY so that a
// failure prints no password all the same.

namespace {

enum class Outcome { Answered, Cancelled, RequesterExited, Deadline, FileRemoved, FileReplaced };
constexpr int outcomeCount = 6;

const char *outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Answered:
        return "answered";
    case Outcome::Cancelled:
        return "cancelled";
    case Outcome::RequesterExited:
        return "requester exited";
    case Outcome::Deadline:
        return "deadline";
    case Outcome::FileRemoved:
        return "file removed";
    case Outcome::FileReplaced:
        return "file replaced";
    }
    return "?";
}

struct Request
{
    Outcome outcome = Outcome::Cancelled;
    QString askPath;
    std::unique_ptr<AskRequester> requester;
    // What the requester must receive: nothing when empty.
    QByteArray expected;
};

// Runs the event loop until done() holds; false after a generous time without it.
bool waitUntil(const std::function<bool()> &done)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.hasExpired(20000))
            return false;
        // Something always comes: the agent scans every second.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        flushDeferredDeletes();
    }
    return true;
}

// The class names of all of the object's descendants, sorted.
QStringList descendantSummary(const QObject *object)
{
    QStringList summary;
    const QList<QObject *> descendants = object->findChildren<QObject *>();
    for (const QObject *child : descendants)
        summary.append(QString::fromLatin1(child->metaObject()->className()));
    summary.sort();
    return summary;
}

} // namespace

class tst_Soak : public QObject
{
    Q_OBJECT

public:
    // The toolkit looks up the runtime directory as it starts: a private one, never the user's.
    static void initMain() { useTemporaryRuntimeDir(); }

private Q_SLOTS:
    void initTestCase();
    void manyRequestsWithRandomOutcomes();

private:
    bool runBatch(int batchSize);
    bool startRequest(Outcome outcome, const QString &name);
    bool resolveShownRequest(AskPasswordDialog *dialog);
    bool verifyReplies();

    QRandomGenerator random;
    QTemporaryDir root;
    QString askDir;
    std::unique_ptr<AskPasswordAgent> agent;
    pid_t sharedRequester = -1;
    int nextId = 0;
    std::map<QString, Request> requests;
    int outcomes[outcomeCount] = {};
    int shownCount = 0;
};

void tst_Soak::initTestCase()
{
    QVERIFY(root.isValid());
    askDir = root.filePath(QStringLiteral("runtime/systemd/ask-password"));
    // Let the toolkit open what it keeps open (fonts, platform) before anything is counted.
    AskPasswordDialog warmUp;
    warmUp.show();
    QCoreApplication::processEvents();
    warmUp.hide();
}

// Writes one ask file for outcome under name; its requester's socket is new, its PID is the shared
// long-lived process unless the request ends by the requester's exit.
bool tst_Soak::startRequest(Outcome outcome, const QString &name)
{
    const QString id = QStringLiteral("request %1").arg(nextId);
    const QString socketPath = root.filePath(QStringLiteral("s%1").arg(nextId));
    ++nextId;
    Request request;
    request.outcome = outcome;
    request.requester = outcome == Outcome::RequesterExited
        ? std::make_unique<AskRequester>(socketPath)
        : std::make_unique<AskRequester>(socketPath, sharedRequester);
    if (!request.requester->isValid())
        return false;
    QByteArray lines = "Message=" + id.toUtf8() + "\n";
    // Short, so that it may also pass before the file is even read: then it is never shown.
    if (outcome == Outcome::Deadline)
        lines += "NotAfter=" + QByteArray::number(nowMicroseconds() + 20000) + "\n";
    if (outcome == Outcome::Answered)
        request.expected = "+soak-" + QByteArray::number(nextId - 1);
    else if (outcome == Outcome::Cancelled)
        request.expected = "-";
    request.askPath = writeAskFile(askDir, name, request.requester->askFile(lines));
    if (request.askPath.isEmpty())
        return false;
    ++outcomes[int(outcome)];
    requests.emplace(id, std::move(request));
    return true;
}

// Ends the shown request the way its outcome says and waits until its dialog is gone.
bool tst_Soak::resolveShownRequest(AskPasswordDialog *dialog)
{
    const auto found = requests.find(dialog->prompt());
    if (found == requests.end()) {
        qWarning("a dialog for no pending request: %s", qPrintable(dialog->prompt()));
        return false;
    }
    Request &request = found->second;
    ++shownCount;
    const QPointer<AskPasswordDialog> shown(dialog);
    switch (request.outcome) {
    case Outcome::Answered: {
        QLineEdit *line = dialog->findChild<VPasswordLineEdit *>()->lineEdit();
        line->setText(QString::fromLatin1(request.expected.mid(1)));
        // Confirmed as the OK button does, without waiting out the dialog's enable delay a thousand
        // times: the keys and the delay have tests of their own.
        dialog->accept();
        break;
    }
    case Outcome::Cancelled:
        dialog->reject();
        break;
    case Outcome::RequesterExited:
        request.requester->exit();
        break;
    case Outcome::Deadline:
        break;
    case Outcome::FileRemoved:
        if (!QFile::remove(request.askPath))
            return false;
        break;
    case Outcome::FileReplaced: {
        // A new request under the same name, answered by cancelling when it is shown.
        const QString name = QFileInfo(request.askPath).fileName();
        if (!startRequest(Outcome::Cancelled, name))
            return false;
        break;
    }
    }
    return waitUntil([&shown] { return !shown || !shown->isVisible(); });
}

// Shows and ends batchSize requests written at once; false on the first thing that goes wrong.
bool tst_Soak::runBatch(int batchSize)
{
    for (int i = 0; i < batchSize; ++i) {
        const auto outcome = Outcome(random.bounded(outcomeCount));
        if (!startRequest(outcome, QStringLiteral("ask.%1").arg(nextId)))
            return false;
    }

    // A request is settled once the agent has read its file and it is not the one shown.
    const auto unsettled = [this] {
        for (const auto &[id, request] : requests) {
            if (!agent->isKnownFile(request.askPath) && QFileInfo::exists(request.askPath))
                return true;
        }
        return false;
    };
    for (;;) {
        if (!waitUntil([&] { return shownDialog() || !unsettled(); }))
            return false;
        AskPasswordDialog *dialog = shownDialog();
        if (!dialog)
            break;
        if (!resolveShownRequest(dialog))
            return false;
    }
    if (shownDialogs().size() != 0)
        return false;
    return verifyReplies();
}

// Every requester got exactly what its outcome promises; then they go, with their files.
bool tst_Soak::verifyReplies()
{
    bool right = true;
    for (auto &[id, request] : requests) {
        const QList<QByteArray> received = request.requester->receiveAll();
        const bool expected = request.expected.isEmpty()
            ? received.isEmpty()
            : received.size() == 1 && received.first() == request.expected;
        if (!expected) {
            // Sizes and outcome only: the datagram itself could hold a password.
            qWarning("%s (%s) received %d datagram(s), expected %d", qPrintable(id),
                     outcomeName(request.outcome), int(received.size()), request.expected.isEmpty() ? 0 : 1);
            right = false;
        }
        (void)QFile::remove(request.askPath);
        request.requester->removeSocketFile();
    }
    requests.clear();
    return right;
}

void tst_Soak::manyRequestsWithRandomOutcomes()
{
    const quint32 seed = qEnvironmentVariableIsSet("BRISNA_SOAK_SEED")
        ? quint32(qEnvironmentVariableIntValue("BRISNA_SOAK_SEED"))
        : QRandomGenerator::system()->generate();
    const int total = qEnvironmentVariableIsSet("BRISNA_SOAK_REQUESTS")
        ? qEnvironmentVariableIntValue("BRISNA_SOAK_REQUESTS")
        : 3000;
    qInfo("seed %u (BRISNA_SOAK_SEED=%u repeats this run), %d requests", seed, seed, total);
    random.seed(seed);

    LogRecorder log;
    sharedRequester = spawnSleeper(3600);
    QVERIFY(sharedRequester > 0);
    const auto endShared = qScopeGuard([this] { endProcess(sharedRequester); });
    const QMap<int, QString> descriptorsBefore = openDescriptors();
    const int windowsBefore = int(QApplication::topLevelWidgets().size());
    agent = std::make_unique<AskPasswordAgent>(askDir, nullptr);
    agent->scanDirectory();
    const QMap<int, QString> descriptorsWithAgent = openDescriptors();
    const QStringList childrenBefore = descendantSummary(agent.get());
    const qsizetype timersBefore = agent->findChildren<QTimer *>().size();

    QElapsedTimer elapsed;
    elapsed.start();
    size_t heapAtThird = 0;
    int requestsAtThird = 0;
    qint64 residentAtThird = 0;
    while (nextId < total) {
        if (requestsAtThird == 0 && nextId >= total / 3) {
            heapAtThird = heapInUseBytes();
            residentAtThird = residentKilobytes();
            requestsAtThird = nextId;
        }
        const int batchSize = 1 + int(random.bounded(4));
        QVERIFY2(runBatch(batchSize),
                 qPrintable(QStringLiteral("failed near request %1, seed %2").arg(nextId).arg(seed)));
    }
    const size_t heapAtEnd = heapInUseBytes();
    const qint64 residentAtEnd = residentKilobytes();

    QStringList counts;
    for (int outcome = 0; outcome < outcomeCount; ++outcome)
        counts.append(
            QStringLiteral("%1 %2").arg(outcomes[outcome]).arg(QLatin1String(outcomeName(Outcome(outcome)))));
    qInfo("%d requests (%s), %d dialogs shown, in %lld ms", nextId, qPrintable(counts.join(u", ")),
          shownCount, elapsed.elapsed());
    const double growthPerRequest
        = (double(heapAtEnd) - double(heapAtThird)) / double(nextId - requestsAtThird);
    qInfo("heap in use: %zu bytes after %d requests, %zu bytes after %d: %.1f bytes per request", heapAtThird,
          requestsAtThird, heapAtEnd, nextId, growthPerRequest);
    qInfo("resident: %lld KiB after %d requests, %lld KiB after %d", residentAtThird, requestsAtThird,
          residentAtEnd, nextId);

    // The agent is as it was: no request objects, dialogs, timers or notifiers left.
    flushDeferredDeletes();
    QCOMPARE(descendantSummary(agent.get()), childrenBefore);
    QVERIFY(agent->findChildren<QSocketNotifier *>().isEmpty());
    // The deadline timers' class has no meta-object of its own: count every timer.
    QCOMPARE(agent->findChildren<QTimer *>().size(), timersBefore);
    QVERIFY(existingDialogs().isEmpty());
    QCOMPARE(int(QApplication::topLevelWidgets().size()), windowsBefore);
    QCOMPARE(openPidfds(), 0);
    ASKTEST_VERIFY_NO_NEW_DESCRIPTORS(descriptorsWithAgent);
    // Generous: what matters is that nothing is kept per request.
    QVERIFY2(growthPerRequest < 300,
             qPrintable(QStringLiteral("%1 bytes per request").arg(growthPerRequest)));
    // Nothing to say but the deadlines that passed with their dialog shown: every answer was
    // delivered, every other end needs no message.
    QStringList messages = log.messages();
    const qsizetype expired = messages.removeIf([](const QString &message) {
        return message.startsWith(u"Password request expired before it was answered: ");
    });
    QVERIFY(expired <= outcomes[int(Outcome::Deadline)]);
    QCOMPARE(messages, QStringList());

    agent.reset();
    flushDeferredDeletes();
    QVERIFY(existingDialogs().isEmpty());
    ASKTEST_VERIFY_NO_NEW_DESCRIPTORS(descriptorsBefore);
}

QTEST_MAIN(tst_Soak)

#include "tst_soak.moc"
