// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "agentfixture.h"
#include "askrequester.h"
#include "asktest.h"
#include "asktestdialogs.h"
#include "logrecorder.h"
#include "namedprocess.h"

#include <askpasswordagent.h>
#include <askpassworddialog.h>
#include <chronotimer.h>
#include <requestername.h>
#include <vdirwatch.h>
#include <vpasswordlineedit.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;

// Test passwords are dummy data, never secrets; they are still compared with QVERIFY so that a
// failure prints no password.

namespace {

using AskTest::exitedProcessId;
using AskTest::flushDeferredDeletes;
using AskTest::nowMicroseconds;
using AskTest::shownDialog;
using AskTest::shownDialogs;

VPasswordLineEdit *passwordLine(AskPasswordDialog *dialog)
{
    return dialog->findChild<VPasswordLineEdit *>();
}

// Key events for text, one character (or surrogate pair) each, as a keyboard sends them.
void typeText(QWidget *widget, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        i += length - 1;
        if (character.at(0).unicode() < 0x80) {
            QTest::keyClick(widget, character.at(0).toLatin1());
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, character);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, character);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

// Types password into the dialog's line as a user would and presses Return.
void typeAndConfirm(AskPasswordDialog *dialog, const QString &password)
{
    QLineEdit *line = passwordLine(dialog)->lineEdit();
    (void)AskTest::waitUntilConfirmable(dialog);
    line->clear();
    typeText(line, password);
    QTest::keyClick(line, Qt::Key_Return);
}

// Puts password into the line at once (for text that key events cannot carry) and presses Return.
void setAndConfirm(AskPasswordDialog *dialog, const QString &password)
{
    QLineEdit *line = passwordLine(dialog)->lineEdit();
    (void)AskTest::waitUntilConfirmable(dialog);
    line->setText(password);
    QTest::keyClick(line, Qt::Key_Return);
}

// The request's deadline timer, or null when it has none.
QChronoTimer *deadlineTimer(AskPasswordAgent *agent)
{
    return agent->deadlineTimer();
}

// Cancels the one dialog shown; what its requester received then, or nothing when no dialog was shown.
std::optional<QByteArray> cancelShown(AskRequester &requester)
{
    AskPasswordDialog *dialog = shownDialog();
    if (!dialog)
        return std::nullopt;
    dialog->reject();
    return requester.receive();
}

// What a requester receives for a cancelled request.
const std::optional<QByteArray> cancelReply = QByteArray("-");

// Whether the next datagram that requester received is expected, to the byte.
bool receivesExactly(AskRequester &requester, const QByteArray &expected)
{
    const std::optional<QByteArray> received = requester.receive();
    return received && *received == expected;
}

// Runs the event loop, deferred deletions left out, until what was posted before has run.
bool runPostedEvents()
{
    bool reached = false;
    QTimer::singleShot(0, [&reached] { reached = true; });
    const QDeadlineTimer deadline(30000);
    while (!reached && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    return reached;
}

QString message(const char *text, const QString &value)
{
    return QString::fromUtf8(text) + QStringLiteral(" \"") + value + QLatin1Char('"');
}

// Lowers the descriptor limit so that the next descriptor this process opens beyond the lowest
// extra free ones fails with EMFILE; restores it when it goes.
// Dates the directory's last change the given number of seconds from now; its change time becomes now.
bool dateDirectory(const QString &directory, int seconds)
{
    timespec times[2] {};
    (void)::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(directory).constData(), times, 0) == 0;
}

// Takes from this thread, while it exists, the capabilities that let root open any file, so that
// permissions keep a file unopenable here as they do for a user; nothing to take for a user.
class NoFileAccessOverride
{
public:
    NoFileAccessOverride()
    {
        if (::syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        lowered[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        active = ::syscall(SYS_capset, &header, lowered) == 0;
    }
    ~NoFileAccessOverride() { restore(); }
    void restore()
    {
        if (active)
            (void)::syscall(SYS_capset, &header, saved);
        active = false;
    }
    bool isActive() const { return active; }

private:
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2] {};
    bool active = false;
};

class DescriptorLimit
{
public:
    explicit DescriptorLimit(int extraDescriptors)
    {
        (void)::getrlimit(RLIMIT_NOFILE, &saved);
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        (void)::close(lowestFree);
        rlimit lowered = saved;
        lowered.rlim_cur = rlim_t(lowestFree + extraDescriptors);
        active = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { restore(); }
    void restore()
    {
        if (active)
            (void)::setrlimit(RLIMIT_NOFILE, &saved);
        active = false;
    }
    bool isActive() const { return active; }

private:
    rlimit saved {};
    bool active = false;
};

enum class RequestEnd {
    Confirmed,
    Cancelled,
    RequesterExits,
    Deadline,
    AskFileDeleted,
    AskFileReplaced,
    DirectoryRemoved,
    DirectoryReplaced,
    DialogDeleted,
};

// Notes, in order, which of the agent's dialogs were shown and which got a native window.
class DialogEvents : public QObject
{
public:
    DialogEvents() { QCoreApplication::instance()->installEventFilter(this); }
    ~DialogEvents() override { QCoreApplication::instance()->removeEventFilter(this); }

    QList<QEvent::Type> events;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if ((event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
            && dynamic_cast<AskPasswordDialog *>(watched))
            events.append(event->type());
        return QObject::eventFilter(watched, event);
    }
};

// Hides /proc from this thread while it exists: an empty file system over it, in a mount namespace of
// the thread's own, as a sandbox or a hardened /proc would leave the agent. Needs root.
class HiddenProc
{
public:
    HiddenProc()
    {
        active = ::unshare(CLONE_NEWNS) == 0
            && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && ::mount("brisna-requester", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k")
                == 0;
    }
    // Puts /proc back; the thread keeps its private copy of the mounts, which are the same.
    ~HiddenProc()
    {
        if (active)
            (void)::umount2("/proc", MNT_DETACH);
    }
    bool isActive() const { return active; }

private:
    bool active = false;
};

enum class Naming { OwnProcess, HostileName, ProcHidden };

// What the line shows for a requester that runs under comm here: the unit this test runs in, if any,
// as its children inherit it; otherwise comm.
QString expectedName(const QString &comm)
{
    QFile cgroup(QStringLiteral("/proc/self/cgroup"));
    const QString unit
        = cgroup.open(QIODevice::ReadOnly) ? RequesterName::unitFromCgroup(cgroup.readAll()) : QString();
    return unit.isEmpty() ? comm : RequesterName::displayable(unit);
}

// What happens to a known ask file between two scans.
enum class FileChange {
    RewrittenInPlace,
    Removed,
    ReplacedByRename,
    RecreatedWhileOldLives,
    RenamedToAskName,
    MovedOut,
    ReplacedByDirectory,
    ReplacedByLink,
};

// The inode number of the file at path, or 0.
quint64 inodeOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? quint64(status.st_ino) : 0;
}

} // namespace

Q_DECLARE_METATYPE(RequestEnd)
Q_DECLARE_METATYPE(Naming)
Q_DECLARE_METATYPE(FileChange)
Q_DECLARE_METATYPE(VPassword::RevealMode)

class tst_AskPasswordAgent : public QObject, public AgentFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void examinesEachAskFileOnce_data();
    void examinesEachAskFileOnce();
    void refusesWhatIsNoRegularFile_data();
    void refusesWhatIsNoRegularFile();
    void listsOnlyRegularAskFiles_data();
    void listsOnlyRegularAskFiles();
    void neverOpensAListedFifo();
    void requesterCannotBeMonitored();

    void configuresDialog_data();
    void configuresDialog();
    void namesRequester_data();
    void namesRequester();

    void sendsAnswer_data();
    void sendsAnswer();
    void requestEnds_data();
    void requestEnds();
    void agentDestroyed();
    void sameFileNotShownTwice();
    void oneRequestAtATime();
    void knownFileChangesBetweenScans_data();
    void knownFileChangesBetweenScans();
    void fileMountedOnEntry();
    void periodicScanListsOnlyChangedDirectory_data();
    void periodicScanListsOnlyChangedDirectory();
    void periodicScanRetriesUnopenedFile();
    void askFileNamedInInvalidUtf8();

    void replyFailureEndsRequest_data();
    void replyFailureEndsRequest();
    void fullQueueBringsDialogBack();
    void undeliverableCancelLetsGo_data();
    void undeliverableCancelLetsGo();
    void socketPathLength_data();
    void socketPathLength();
    void replySocketCannotBeCreated();
    void requestEndsBeforeDeferredError_data();
    void requestEndsBeforeDeferredError();

    void noDeadlineWithoutNotAfter_data();
    void noDeadlineWithoutNotAfter();
    void farDeadlineWaitsForRealOne_data();
    void farDeadlineWaitsForRealOne();
    void nearDeadlineEndsWithoutSpinning();
    void deadlineCountsDownAndSaysSo();
    void countsTheRequestsWaiting();

    void warmsUpWithoutShowing();
    void requestAtStartComesBeforeWarmUp();
    void warmsUpAgainAfterFontRelease();

    void createsAndWatchesDirectory();
    void changeNotificationsAloneStartScans();
    void notificationsThatList_data();
    void notificationsThatList();
    void directoryGoneWhateverItsSpelling_data();
    void directoryGoneWhateverItsSpelling();
    void directoryCannotBeCreated();
    void directoryBecomesUnusable_data();
    void directoryBecomesUnusable();

private:
    void startAgent();
    QString reply(const QString &name) const { return inRoot(name); }
    QTimer *stopPeriodicScan();
    void blockWatcher();
    struct PeriodicScans
    {
        int ticks = 0;
        quint64 listings = 0;
    };
    PeriodicScans runPeriodicScans(QTimer *periodic);

    QTemporaryDir iconThemes;
    QMap<int, QString> baseline;
};

void tst_AskPasswordAgent::initTestCase()
{
    QVERIFY(iconThemes.isValid());
    // A theme of our own, so that a theme icon is found (or not) whatever the machine has installed.
    QVERIFY(AskTest::installTestIconTheme(iconThemes.path()));
    // An icon file outside the theme, named by path.
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(iconThemes.filePath(QStringLiteral("outside.png"))));

    warmUpToolkit();
}

void tst_AskPasswordAgent::init()
{
    // Every message of the agent that a test does not expect is a failure.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^(Invalid |Failed to |Password response )")));
    QVERIFY(createRoot());
}

void tst_AskPasswordAgent::cleanup()
{
    agent.reset();
    flushDeferredDeletes();
    QVERIFY(shownDialogs().isEmpty());
    root.reset();
}

// Creates the agent and runs its first scan; the descriptors open then are the baseline.
void tst_AskPasswordAgent::startAgent()
{
    agent = std::make_unique<AskPasswordAgent>(askDir, nullptr);
    agent->scanDirectory();
    baseline = AskTest::openDescriptors();
}

// Stops the periodic scan, so that the scans that follow come from notifications or the test; the
// timer, or null when the agent has none.
QTimer *tst_AskPasswordAgent::stopPeriodicScan()
{
    QTimer *periodic = agent->periodicScanTimer();
    if (periodic)
        periodic->stop();
    return periodic;
}

// No notification comes from here on: only the periodic scan can tell what changes.
void tst_AskPasswordAgent::blockWatcher()
{
    agent->findChild<VDirWatch *>()->blockSignals(true);
}

// Lets the periodic scan go off every 10 ms until it has gone off five times (or 15 seconds have gone)
// and stops it; how often it went off, and the listings the agent made meanwhile.
tst_AskPasswordAgent::PeriodicScans tst_AskPasswordAgent::runPeriodicScans(QTimer *periodic)
{
    QSignalSpy ticks(periodic, &QTimer::timeout);
    const quint64 listingsBefore = agent->listingsMade();
    periodic->start(10);
    (void)QTest::qWaitFor([&ticks] { return ticks.count() >= 5; }, 15000);
    periodic->stop();
    return {int(ticks.count()), agent->listingsMade() - listingsBefore};
}

void tst_AskPasswordAgent::examinesEachAskFileOnce_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("padTo");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("dialogShown");

    const QByteArray valid = "[Ask]\nPID=@PID@\nSocket=@SOCKET@\n";
    const QString invalidSocket = QStringLiteral("Invalid Socket= in");
    const QString invalidPid = QStringLiteral("Invalid PID= in");

    QTest::newRow("valid") << valid << qint64(0) << QString() << true;
    QTest::newRow("exactly 1 MiB") << valid << qint64(1048576) << QString() << true;
    QTest::newRow("1 MiB and one byte") << valid << qint64(1048577) << QString() << false;
    QTest::newRow("socket through a symbolic link")
        << QByteArray("[Ask]\nPID=@PID@\nSocket=@LINK@\n") << qint64(0) << QString() << true;

    QTest::newRow("empty file") << QByteArray() << qint64(0) << invalidSocket << false;
    QTest::newRow("no [Ask] section")
        << QByteArray("PID=@PID@\nSocket=@SOCKET@\n") << qint64(0) << invalidSocket << false;
    QTest::newRow("socket absent") << QByteArray("[Ask]\nPID=@PID@\n") << qint64(0) << invalidSocket << false;
    QTest::newRow("socket empty") << QByteArray("[Ask]\nPID=@PID@\nSocket=\n") << qint64(0) << invalidSocket
                                  << false;
    QTest::newRow("socket relative") << QByteArray("[Ask]\nPID=@PID@\nSocket=reply\n") << qint64(0)
                                     << invalidSocket << false;
    QTest::newRow("socket names a regular file")
        << QByteArray("[Ask]\nPID=@PID@\nSocket=@REGULAR@\n") << qint64(0) << invalidSocket << false;
    QTest::newRow("socket missing") << QByteArray("[Ask]\nPID=@PID@\nSocket=@MISSING@\n") << qint64(0)
                                    << invalidSocket << false;
    QTest::newRow("socket with a NUL byte")
        << (QByteArray("[Ask]\nPID=@PID@\nSocket=@SOCKET@") + QByteArray(1, '\0') + "x\n") << qint64(0)
        << invalidSocket << false;
    QTest::newRow("socket checked before PID")
        << QByteArray("[Ask]\nPID=0\nSocket=reply\n") << qint64(0) << invalidSocket << false;

    QTest::newRow("deadline passed") << QByteArray("[Ask]\nPID=@PID@\nSocket=@SOCKET@\nNotAfter=1\n")
                                     << qint64(0) << QString() << false;
    QTest::newRow("deadline checked before PID")
        << QByteArray("[Ask]\nPID=0\nSocket=@SOCKET@\nNotAfter=1\n") << qint64(0) << QString() << false;

    QTest::newRow("PID absent") << QByteArray("[Ask]\nSocket=@SOCKET@\n") << qint64(0) << invalidPid << false;
    QTest::newRow("PID zero") << QByteArray("[Ask]\nPID=0\nSocket=@SOCKET@\n") << qint64(0) << invalidPid
                              << false;
    QTest::newRow("PID negative") << QByteArray("[Ask]\nPID=-5\nSocket=@SOCKET@\n") << qint64(0) << invalidPid
                                  << false;
    QTest::newRow("PID not a number")
        << QByteArray("[Ask]\nPID=me\nSocket=@SOCKET@\n") << qint64(0) << invalidPid << false;
    QTest::newRow("PID beyond 32 bits")
        << QByteArray("[Ask]\nPID=2147483648\nSocket=@SOCKET@\n") << qint64(0) << invalidPid << false;
    QTest::newRow("PID of an exited process")
        << QByteArray("[Ask]\nPID=@GONE@\nSocket=@SOCKET@\n") << qint64(0) << QString() << false;
}

void tst_AskPasswordAgent::examinesEachAskFileOnce()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, padTo);
    QFETCH(QString, warning);
    QFETCH(bool, dialogShown);

    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    QFile regular(reply(QStringLiteral("regular")));
    QVERIFY(regular.open(QIODevice::WriteOnly));
    regular.close();
    QVERIFY(QFile::link(requester.socketPath(), reply(QStringLiteral("link"))));

    content.replace("@PID@", QByteArray::number(requester.pid()));
    content.replace("@GONE@", QByteArray::number(exitedProcessId()));
    content.replace("@SOCKET@", QFile::encodeName(requester.socketPath()));
    content.replace("@LINK@", QFile::encodeName(reply(QStringLiteral("link"))));
    content.replace("@REGULAR@", QFile::encodeName(regular.fileName()));
    content.replace("@MISSING@", QFile::encodeName(reply(QStringLiteral("missing"))));
    if (padTo > 0) {
        // A comment line fills the file up to the size wanted.
        QVERIFY(padTo >= content.size() + 2);
        content += '#' + QByteArray(padTo - content.size() - 2, 'x') + '\n';
        QCOMPARE(content.size(), padTo);
    }

    startAgent();
    const QString path = AskTest::writeAskFile(askDir, QStringLiteral("ask.test"), content);
    QVERIFY(!path.isEmpty());
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message(qPrintable(warning), path)));
    agent->scanDirectory();

    QCOMPARE(shownDialog() != nullptr, dialogShown);
    QVERIFY(agent->isKnownFile(path));

    // Later scans neither read the file again (no second warning) nor show it again.
    agent->scanDirectory();
    agent->scanDirectory();
    QCOMPARE(shownDialogs().size(), dialogShown ? 1 : 0);
    QVERIFY(!requester.receive());
    QCOMPARE(AskTest::openPidfds(), dialogShown ? 1 : 0);
}

void tst_AskPasswordAgent::refusesWhatIsNoRegularFile_data()
{
    QTest::addColumn<AskEntry>("entry");
    QTest::newRow("symbolic link to a valid ask file") << AskEntry::SymbolicLink;
    QTest::newRow("FIFO") << AskEntry::Fifo;
    QTest::newRow("directory") << AskEntry::Directory;
}

void tst_AskPasswordAgent::refusesWhatIsNoRegularFile()
{
    QFETCH(AskEntry, entry);

    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    // What a scan listed may have been swapped before it is opened: hand such a path over directly.
    const QString path = askPath(QStringLiteral("ask.swapped"));
    std::unique_ptr<AskRequester> socketEntry;
    QVERIFY(makeEntry(entry, path, requester.askFile(), reply(QStringLiteral("valid")), socketEntry));

    agent->processAskFile(path);
    QVERIFY(shownDialogs().isEmpty());
    QVERIFY(!agent->isKnownFile(path));
    ASKTEST_VERIFY_NO_NEW_DESCRIPTORS(baseline);
}

void tst_AskPasswordAgent::listsOnlyRegularAskFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<AskEntry>("entry");
    QTest::addColumn<bool>("dialogShown");

    QTest::newRow("ask.x") << QStringLiteral("ask.x") << AskEntry::Regular << true;
    QTest::newRow("ASK.x, other letter case") << QStringLiteral("ASK.x") << AskEntry::Regular << true;
    QTest::newRow("sck.x") << QStringLiteral("sck.x") << AskEntry::Regular << false;
    QTest::newRow("ask without dot") << QStringLiteral("ask") << AskEntry::Regular << false;
    QTest::newRow("symbolic link") << QStringLiteral("ask.x") << AskEntry::SymbolicLink << false;
    QTest::newRow("FIFO") << QStringLiteral("ask.x") << AskEntry::Fifo << false;
    QTest::newRow("socket") << QStringLiteral("ask.x") << AskEntry::Socket << false;
    QTest::newRow("directory") << QStringLiteral("ask.x") << AskEntry::Directory << false;
}

void tst_AskPasswordAgent::listsOnlyRegularAskFiles()
{
    QFETCH(QString, name);
    QFETCH(AskEntry, entry);
    QFETCH(bool, dialogShown);

    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    const QString path = askPath(name);
    std::unique_ptr<AskRequester> socketEntry;
    QVERIFY(makeEntry(entry, path, requester.askFile(), reply(QStringLiteral("valid")), socketEntry));

    agent->scanDirectory();
    QCOMPARE(shownDialog() != nullptr, dialogShown);
    QCOMPARE(agent->isKnownFile(path), dialogShown);
}

// The open of a file that turns out not to be regular refuses a FIFO too; the listing keeps the agent
// from opening what it lists as one at all, scan after scan. A writer waits in open() until someone
// opens the FIFO for reading, so it tells whether the agent ever did. (A FIFO that appears while the
// agent runs is opened once, on its notification, and refused.)
void tst_AskPasswordAgent::neverOpensAListedFifo()
{
    QVERIFY(QDir().mkpath(askDir));
    const QByteArray fifo = QFile::encodeName(askPath(QStringLiteral("ask.fifo")));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    std::atomic<pid_t> writerThread = 0;
    std::atomic<bool> writerReleased = false;
    std::thread writer([&] {
        writerThread = pid_t(::syscall(SYS_gettid));
        const int end = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
        writerReleased = true;
        if (end >= 0)
            (void)::close(end);
    });
    const auto release = qScopeGuard([&] {
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();
        if (reader >= 0)
            (void)::close(reader);
    });
    // The writer is waiting once its thread sits in the open call.
    QTRY_VERIFY([&] {
        QFile state(QStringLiteral("/proc/self/task/%1/syscall").arg(writerThread.load()));
        return writerThread != 0 && state.open(QIODevice::ReadOnly)
            && state.readAll().startsWith(QByteArray::number(SYS_openat) + ' ');
    }());

    startAgent();
    agent->scanDirectory();
    agent->scanDirectory();
    // Released, the writer would have returned by now.
    QTest::qWait(100);
    QVERIFY2(!writerReleased, "the agent opened the FIFO");
    QVERIFY(!agent->isKnownFile(askPath(QStringLiteral("ask.fifo"))));
}

void tst_AskPasswordAgent::requesterCannotBeMonitored()
{
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    const QString path = AskTest::writeAskFile(askDir, QStringLiteral("ask.limited"), requester.askFile());

    QTest::ignoreMessage(QtWarningMsg, "Failed to monitor password requester: Too many open files");
    {
        // Room for the ask file, none for the process descriptor.
        DescriptorLimit limit(1);
        QVERIFY(limit.isActive());
        agent->processAskFile(path);
    }
    QVERIFY(shownDialogs().isEmpty());
    QVERIFY(agent->isKnownFile(path));
    agent->scanDirectory();
    QVERIFY(shownDialogs().isEmpty());
    ASKTEST_VERIFY_NO_NEW_DESCRIPTORS(baseline);
}

void tst_AskPasswordAgent::configuresDialog_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("iconName");
    QTest::addColumn<QLineEdit::EchoMode>("echoMode");
    QTest::addColumn<VPassword::RevealMode>("revealMode");

    const QString label = QStringLiteral("Password:");
    const QString defaultIcon = QStringLiteral("dialog-password");
    const auto password = QLineEdit::Password;
    const auto onlyNew = VPassword::RevealMode::OnlyNew;

    QTest::newRow("defaults") << QByteArray() << label << defaultIcon << password << onlyNew;
    QTest::newRow("empty message") << QByteArray("Message=\n") << label << defaultIcon << password << onlyNew;
    QTest::newRow("message with markup")
        << QByteArray("Message=<b>Unlock</b> \"disk\" & more\n")
        << QStringLiteral("&lt;b&gt;Unlock&lt;/b&gt; &quot;disk&quot; &amp; more") << defaultIcon << password
        << onlyNew;
    QTest::newRow("message in UTF-8")
        << QByteArray("Message=Passwort für „Daten“\n") << QStringLiteral("Passwort für „Daten“")
        << defaultIcon << password << onlyNew;
    QTest::newRow("icon named") << QByteArray("Icon=custom-icon\n") << label << QStringLiteral("custom-icon")
                                << password << onlyNew;
    QTest::newRow("icon empty") << QByteArray("Icon=\n") << label << QString() << password << onlyNew;
    QTest::newRow("icon absolute path")
        << QByteArray("Icon=@THEMES@/outside.png\n") << label << QString() << password << onlyNew;
    QTest::newRow("icon relative path")
        << QByteArray("Icon=../apps/custom-icon\n") << label << QString() << password << onlyNew;
    QTest::newRow("icon dot") << QByteArray("Icon=.\n") << label << QString() << password << onlyNew;
    QTest::newRow("icon resource path")
        << QByteArray("Icon=:resourceicon.xpm\n") << label << QString() << password << onlyNew;
    QTest::newRow("icon dot dot") << QByteArray("Icon=..\n") << label << QString() << password << onlyNew;
    QTest::newRow("echo") << QByteArray("Echo=yes\n") << label << defaultIcon << QLineEdit::Normal << onlyNew;
    QTest::newRow("echo not true") << QByteArray("Echo=2\n") << label << defaultIcon << password << onlyNew;
    QTest::newRow("silent") << QByteArray("Silent=1\n") << label << defaultIcon << QLineEdit::NoEcho
                            << VPassword::RevealMode::Never;
    QTest::newRow("silent over echo") << QByteArray("Echo=true\nSilent=On\n") << label << defaultIcon
                                      << QLineEdit::NoEcho << VPassword::RevealMode::Never;
}

void tst_AskPasswordAgent::configuresDialog()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, prompt);
    QFETCH(QString, iconName);
    QFETCH(QLineEdit::EchoMode, echoMode);
    QFETCH(VPassword::RevealMode, revealMode);

    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    lines.replace("@THEMES@", QFile::encodeName(iconThemes.path()));
    startAgent();
    AskPasswordDialog *dialog = writeAndScan(requester, QStringLiteral("ask.dialog"), lines);
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Password Required"));
    QCOMPARE(dialog->prompt(), prompt);
    QCOMPARE(dialog->icon().isNull(), iconName.isEmpty());
    if (!iconName.isEmpty()) {
        QCOMPARE(dialog->icon().name(), iconName);
        QCOMPARE(dialog->windowIcon().name(), iconName);
    }
    QCOMPARE(passwordLine(dialog)->echoMode(), echoMode);
    QCOMPARE(passwordLine(dialog)->revealPasswordMode(), revealMode);
    QVERIFY(dialog->parent() == nullptr);
}

void tst_AskPasswordAgent::namesRequester_data()
{
    QTest::addColumn<Naming>("naming");
    QTest::addColumn<QByteArray>("comm");
    QTest::addColumn<QString>("shown");

    QTest::newRow("requester's own process")
        << Naming::OwnProcess << QByteArray("sleep") << QStringLiteral("sleep");
    QTest::newRow("hostile name") << Naming::HostileName << QByteArray("<b>\xe2\x80\xae\nx")
                                  << QStringLiteral("<b>\uFFFD\uFFFDx");
    QTest::newRow("/proc hidden") << Naming::ProcHidden << QByteArray("sleep") << QString();
}

// The line under the prompt names the requester as the system knows it, and only when it can be read;
// the request is shown either way. The same line goes to the log at debug level.
void tst_AskPasswordAgent::namesRequester()
{
    QFETCH(Naming, naming);
    QFETCH(QByteArray, comm);
    QFETCH(QString, shown);

    std::unique_ptr<NamedProcess> named;
    if (naming == Naming::HostileName) {
        named = std::make_unique<NamedProcess>(comm);
        QVERIFY(named->isValid());
    }
    const QString socketPath = reply(QStringLiteral("reply"));
    AskRequester requester = named ? AskRequester(socketPath, named->pid()) : AskRequester(socketPath);
    QVERIFY(requester.isValid());
    startAgent();
    const QString path
        = AskTest::writeAskFile(askDir, QStringLiteral("ask.named"), requester.askFile("Message=Unlock\n"));
    QVERIFY(!path.isEmpty());

    // Held by pointer: GCC 12 takes an optional of it for uninitialised in its destructor.
    std::unique_ptr<HiddenProc> hidden;
    if (naming == Naming::ProcHidden) {
        hidden = std::make_unique<HiddenProc>();
        if (!hidden->isActive())
            QSKIP("cannot hide /proc here (needs root)");
    }
    const QString number = QString::number(requester.pid());
    const QString name = shown.isEmpty() ? QString() : expectedName(shown);
    // The test's own unit is named where it runs in one, as a service; else the program.
    const QString kind = name == shown ? QStringLiteral("program") : QStringLiteral("service");
    QLoggingCategory::setFilterRules(QStringLiteral("org.orv.drevana.debug=true"));
    if (name.isEmpty())
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(QStringLiteral("Requester of \"%1\" not named: process %2 unreadable or gone")
                           .arg(path, number)));
    else
        QTest::ignoreMessage(
            QtDebugMsg,
            qPrintable(QStringLiteral("Requested by the %1 %2 (process %3)").arg(kind, name, number)));
    agent->processAskFile(path);
    QLoggingCategory::setFilterRules(QString());
    hidden.reset();

    AskPasswordDialog *dialog = shownDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->prompt(), QStringLiteral("Unlock"));
    const QString line = name.isEmpty()
        ? QString()
        : QStringLiteral("Requested by the %1 \u2068%2\u2069 (process %3)").arg(kind, name, number);
    QCOMPARE(dialog->detail(), line);
}

void tst_AskPasswordAgent::sendsAnswer_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("typed");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QByteArray>("expected");

    const QString dummy = QStringLiteral("not-a-secret-é€");
    QTest::newRow("typed") << dummy << true << QString() << ("+" + dummy.toUtf8());
    QTest::newRow("outside the BMP typed") << QStringLiteral("not-a-secret-😀") << true << QString()
                                           << QByteArray("+not-a-secret-\xF0\x9F\x98\x80");
    QTest::newRow("empty") << QString() << true << QString() << QByteArray("+");
    QTest::newRow("2048 bytes") << QString(2048, u'x') << false << QString() << ("+" + QByteArray(2048, 'x'));
    QTest::newRow("Escape") << dummy << true << QStringLiteral("escape") << QByteArray("-");
    QTest::newRow("window closed") << dummy << true << QStringLiteral("close") << QByteArray("-");
}

void tst_AskPasswordAgent::sendsAnswer()
{
    QFETCH(QString, password);
    QFETCH(bool, typed);
    QFETCH(QString, cancel);
    QFETCH(QByteArray, expected);

    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    QPointer<AskPasswordDialog> dialog = writeAndScan(requester, QStringLiteral("ask.answer"));
    QVERIFY(dialog);

    if (cancel == u"escape") {
        typeText(passwordLine(dialog)->lineEdit(), password);
        QTest::keyClick(passwordLine(dialog)->lineEdit(), Qt::Key_Escape);
    } else if (cancel == u"close") {
        dialog->close();
    } else if (typed) {
        typeAndConfirm(dialog, password);
    } else {
        setAndConfirm(dialog, password);
    }

    QVERIFY2(receivesExactly(requester, expected), "the requester did not receive the expected answer");
    QVERIFY(!requester.receive());
    QVERIFY(shownDialogs().isEmpty());
    QTRY_VERIFY(dialog.isNull());
    ASKTEST_VERIFY_NO_NEW_DESCRIPTORS(baseline);
}

void tst_AskPasswordAgent::requestEnds_data()
{
    QTest::addColumn<RequestEnd>("end");
    QTest::addColumn<QByteArray>("expectedReply");
    QTest::addColumn<QString>("nextPrompt");

    const QString second = QStringLiteral("second");
    const QString replacement = QStringLiteral("replacement");
    QTest::newRow("confirmed") << RequestEnd::Confirmed << QByteArray("+not-a-secret") << second;
    QTest::newRow("cancelled") << RequestEnd::Cancelled << QByteArray("-") << second;
    QTest::newRow("requester exits") << RequestEnd::RequesterExits << QByteArray() << second;
    QTest::newRow("deadline") << RequestEnd::Deadline << QByteArray() << second;
    QTest::newRow("ask file deleted") << RequestEnd::AskFileDeleted << QByteArray() << second;
    QTest::newRow("ask file replaced") << RequestEnd::AskFileReplaced << QByteArray() << replacement;
    QTest::newRow("directory removed") << RequestEnd::DirectoryRemoved << QByteArray() << replacement;
    QTest::newRow("directory replaced") << RequestEnd::DirectoryReplaced << QByteArray() << replacement;
    QTest::newRow("dialog deleted by someone else") << RequestEnd::DialogDeleted << QByteArray() << second;
}

void tst_AskPasswordAgent::requestEnds()
{
    QFETCH(RequestEnd, end);
    QFETCH(QByteArray, expectedReply);
    QFETCH(QString, nextPrompt);

    AskRequester first(reply(QStringLiteral("first")));
    AskRequester next(reply(QStringLiteral("next")));
    QVERIFY(first.isValid());
    QVERIFY(next.isValid());
    startAgent();

    const QByteArray deadline = end == RequestEnd::Deadline
        ? "NotAfter=" + QByteArray::number(nowMicroseconds() + 300000) + "\n"
        : QByteArray();
    const QString firstPath = askPath(QStringLiteral("ask.first"));
    QPointer<AskPasswordDialog> firstDialog
        = writeAndScan(first, QStringLiteral("ask.first"), "Message=first\n" + deadline);
    QVERIFY(firstDialog);
    QCOMPARE(firstDialog->prompt(), QStringLiteral("first"));

    // A second request waits while the first is shown; it is not even examined yet.
    const bool secondPending = nextPrompt == u"second";
    if (secondPending) {
        const QString secondPath
            = AskTest::writeAskFile(askDir, QStringLiteral("ask.second"), next.askFile("Message=second\n"));
        agent->scanDirectory();
        QCOMPARE(shownDialogs().size(), 1);
        QVERIFY(!agent->isKnownFile(secondPath));
    }
    const QByteArray replacementFile = next.askFile("Message=replacement\n");

    switch (end) {
    case RequestEnd::Confirmed:
        typeAndConfirm(firstDialog, QStringLiteral("not-a-secret"));
        break;
    case RequestEnd::Cancelled:
        firstDialog->reject();
        break;
    case RequestEnd::RequesterExits:
        first.exit();
        break;
    case RequestEnd::Deadline:
        QVERIFY(deadlineTimer(agent.get()));
        break;
    case RequestEnd::AskFileDeleted:
        QVERIFY(QFile::remove(firstPath));
        break;
    case RequestEnd::AskFileReplaced:
        QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.first"), replacementFile).isEmpty());
        break;
    case RequestEnd::DirectoryRemoved:
        QVERIFY(QDir(askDir).removeRecursively());
        // The agent re-creates it; a request written into the new one is shown.
        QTRY_VERIFY(QFileInfo::exists(askDir));
        QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.other"), replacementFile).isEmpty());
        break;
    case RequestEnd::DirectoryReplaced: {
        const QString fresh = root->filePath(QStringLiteral("fresh"));
        QVERIFY(QDir().mkdir(fresh));
        QVERIFY(!AskTest::writeAskFile(fresh, QStringLiteral("ask.other"), replacementFile).isEmpty());
        QVERIFY(QDir().rename(askDir, root->filePath(QStringLiteral("old"))));
        QVERIFY(QDir().rename(fresh, askDir));
        break;
    }
    case RequestEnd::DialogDeleted:
        delete firstDialog.data();
        break;
    }

    // The end is noticed through the event loop (notifier, timer, watcher or the periodic scan).
    QTRY_VERIFY_WITH_TIMEOUT(shownDialog() && shownDialog()->prompt() == nextPrompt, 10000);
    QVERIFY(!firstDialog || !firstDialog->isVisible());
    QTRY_VERIFY(firstDialog.isNull());

    const std::optional<QByteArray> received = first.receive();
    QCOMPARE(received.has_value(), !expectedReply.isEmpty());
    if (received)
        QVERIFY2(*received == expectedReply, "the requester did not receive the expected answer");
    QVERIFY(!first.receive());
    QVERIFY(!next.receive());
    QCOMPARE(AskTest::openPidfds(), 1);

    QCOMPARE(cancelShown(next), cancelReply);
    QVERIFY(shownDialogs().isEmpty());
    flushDeferredDeletes();
    ASKTEST_VERIFY_NO_NEW_DESCRIPTORS(baseline);
}

void tst_AskPasswordAgent::agentDestroyed()
{
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    const QMap<int, QString> before = AskTest::openDescriptors();
    startAgent();
    QPointer<AskPasswordDialog> dialog
        = writeAndScan(requester, QStringLiteral("ask.gone"),
                       "NotAfter=" + QByteArray::number(nowMicroseconds() + 3600000000ULL));
    QVERIFY(dialog);

    agent.reset();
    QVERIFY(!dialog || !dialog->isVisible());
    flushDeferredDeletes();
    QVERIFY(dialog.isNull());
    QVERIFY(!requester.receive());
    QCOMPARE(AskTest::openPidfds(), 0);
    ASKTEST_VERIFY_NO_NEW_DESCRIPTORS(before);
}

void tst_AskPasswordAgent::sameFileNotShownTwice()
{
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    const QString path = askPath(QStringLiteral("ask.once"));
    QVERIFY(writeAndScan(requester, QStringLiteral("ask.once"), "Message=once\n"));
    QCOMPARE(cancelShown(requester), cancelReply);

    agent->scanDirectory();
    QTest::qWait(50);
    QVERIFY(shownDialogs().isEmpty());

    // Rewritten in place, it is still the same file.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(requester.askFile("Message=rewritten\n"));
    file.close();
    agent->scanDirectory();
    QVERIFY(shownDialogs().isEmpty());

    // A new file under the same name is a new request.
    QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.once"), requester.askFile("Message=new\n"))
                 .isEmpty());
    QTRY_VERIFY(shownDialog() && shownDialog()->prompt() == u"new");
    shownDialog()->reject();
}

void tst_AskPasswordAgent::oneRequestAtATime()
{
    AskRequester first(reply(QStringLiteral("first")));
    AskRequester second(reply(QStringLiteral("second")));
    QVERIFY(first.isValid() && second.isValid());
    startAgent();
    QPointer<AskPasswordDialog> firstDialog
        = writeAndScan(first, QStringLiteral("ask.first"), "Message=first\n");
    QVERIFY(firstDialog);

    // Handed over while the first is current, the second request is left for later, untouched.
    const QString secondPath
        = AskTest::writeAskFile(askDir, QStringLiteral("ask.second"), second.askFile("Message=second\n"));
    agent->processAskFile(secondPath);
    QCOMPARE(shownDialogs(), QList<AskPasswordDialog *> {firstDialog.data()});
    QVERIFY(!agent->isKnownFile(secondPath));
    QCOMPARE(AskTest::openPidfds(), 1);

    // The first dialog still answers its own requester; then the second comes up.
    typeAndConfirm(firstDialog, QStringLiteral("not-a-secret"));
    QVERIFY2(receivesExactly(first, "+not-a-secret"), "the first requester did not receive its answer");
    QVERIFY(!second.receive());
    AskPasswordDialog *secondDialog = shownDialog();
    QVERIFY(secondDialog);
    QCOMPARE(secondDialog->prompt(), QStringLiteral("second"));
    secondDialog->reject();
    QCOMPARE(second.receive(), cancelReply);
    QVERIFY(!first.receive());
}

void tst_AskPasswordAgent::knownFileChangesBetweenScans_data()
{
    QTest::addColumn<FileChange>("change");
    // The file is the current request's, its dialog shown, when it changes.
    QTest::addColumn<bool>("whileShown");
    QTest::addColumn<bool>("stillKnown");
    // The prompt of the dialog that the second scan shows, or none.
    QTest::addColumn<QString>("nextPrompt");

    const QString none;
    const QString next = QStringLiteral("next");
    const QString again = QStringLiteral("once");
    for (const bool whileShown : {false, true}) {
        const auto row = [whileShown](const char *name) -> QTestData & {
            return QTest::addRow("%s%s", name, whileShown ? ", while shown" : "");
        };
        row("rewritten in place") << FileChange::RewrittenInPlace << whileShown << true
                                  << (whileShown ? again : none);
        row("removed") << FileChange::Removed << whileShown << false << none;
        row("replaced by a rename over it") << FileChange::ReplacedByRename << whileShown << true << next;
        row("removed and written anew while the old file lives")
            << FileChange::RecreatedWhileOldLives << whileShown << true << next;
        // A path is what the table knows: under another name the same file is a new request.
        row("renamed to another ask name") << FileChange::RenamedToAskName << whileShown << false << again;
        row("moved out of the directory") << FileChange::MovedOut << whileShown << false << none;
        row("replaced by a directory") << FileChange::ReplacedByDirectory << whileShown << false << none;
        row("replaced by a link to it") << FileChange::ReplacedByLink << whileShown << false << none;
    }
}

// Two direct scans with nothing of the event loop between them: what the second finds is all the agent
// learns of the change.
void tst_AskPasswordAgent::knownFileChangesBetweenScans()
{
    QFETCH(FileChange, change);
    QFETCH(bool, whileShown);
    QFETCH(bool, stillKnown);
    QFETCH(QString, nextPrompt);

    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    const QString path = askPath(QStringLiteral("ask.once"));
    QPointer<AskPasswordDialog> first = writeAndScan(requester, QStringLiteral("ask.once"), "Message=once\n");
    QVERIFY(first);
    if (!whileShown) {
        first->reject();
        QCOMPARE(requester.receive(), cancelReply);
    }

    const quint64 oldInode = inodeOf(path);
    const QString renamed = askPath(QStringLiteral("ask.renamed"));
    const QString outside = reply(QStringLiteral("outside"));
    // Kept open, the old file keeps its inode number: a new file cannot be given it.
    QFile oldFile(path);
    QVERIFY(oldFile.open(QIODevice::ReadOnly));
    const QByteArray nextFile = requester.askFile("Message=next\n");
    switch (change) {
    case FileChange::RewrittenInPlace: {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(nextFile) == nextFile.size());
        break;
    }
    case FileChange::Removed:
        QVERIFY(QFile::remove(path));
        break;
    case FileChange::ReplacedByRename:
        QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.once"), nextFile).isEmpty());
        break;
    case FileChange::RecreatedWhileOldLives: {
        QVERIFY(QFile::remove(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::NewOnly));
        QVERIFY(file.write(nextFile) == nextFile.size());
        break;
    }
    case FileChange::RenamedToAskName:
        QVERIFY(QFile::rename(path, renamed));
        break;
    case FileChange::MovedOut:
        QVERIFY(QFile::rename(path, outside));
        break;
    case FileChange::ReplacedByDirectory:
        QVERIFY(QFile::rename(path, outside));
        QVERIFY(QDir().mkdir(path));
        break;
    case FileChange::ReplacedByLink:
        QVERIFY(QFile::rename(path, outside));
        QVERIFY(QFile::link(outside, path));
        break;
    }
    const bool newFileUnderName
        = change == FileChange::ReplacedByRename || change == FileChange::RecreatedWhileOldLives;
    if (newFileUnderName)
        QVERIFY2(inodeOf(path) != oldInode, "the replacement must be another file");

    agent->scanDirectory();
    QCOMPARE(agent->isKnownFile(path), stillKnown);
    if (whileShown && change != FileChange::RewrittenInPlace) {
        // The current request ended without a reply.
        QVERIFY(!first || !first->isVisible());
        QVERIFY(!requester.receive());
    }
    if (nextPrompt.isEmpty()) {
        QVERIFY(shownDialogs().isEmpty());
    } else {
        QVERIFY(shownDialog());
        QCOMPARE(shownDialog()->prompt(), nextPrompt);
        QVERIFY(agent->isKnownFile(change == FileChange::RenamedToAskName ? renamed : path));
        if (newFileUnderName || change == FileChange::RenamedToAskName)
            QVERIFY(shownDialog() != first.data());
    }

    // Later scans find nothing new.
    const QList<AskPasswordDialog *> shown = shownDialogs();
    agent->scanDirectory();
    agent->scanDirectory();
    QCOMPARE(shownDialogs(), shown);
    for (AskPasswordDialog *dialog : shown)
        dialog->reject();
}

// A listing shows the inode of the entry that a mount covers, not of the file that lstat and open
// reach through it: such a file stays known by lstat's word, and is forgotten once unmounted.
void tst_AskPasswordAgent::fileMountedOnEntry()
{
    // Mounts in a namespace of this thread's own stay out of the machine's.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        QSKIP("cannot mount in a mount namespace of this test's own");

    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    const QString mounted = AskTest::writeAskFile(root->path(), QStringLiteral("mounted"),
                                                  requester.askFile("Message=mounted\n"));
    // Covered by the mount: an empty file, which the agent would refuse.
    const QString path = AskTest::writeAskFile(askDir, QStringLiteral("ask.mount"), QByteArray());
    const QByteArray encodedPath = QFile::encodeName(path);
    const quint64 coveredInode = inodeOf(path);
    QCOMPARE(
        ::mount(QFile::encodeName(mounted).constData(), encodedPath.constData(), nullptr, MS_BIND, nullptr),
        0);
    auto unmount = qScopeGuard([&encodedPath] { (void)::umount2(encodedPath.constData(), MNT_DETACH); });
    QVERIFY(inodeOf(path) != coveredInode);

    agent->scanDirectory();
    QVERIFY(shownDialog());
    QCOMPARE(shownDialog()->prompt(), QStringLiteral("mounted"));
    QCOMPARE(cancelShown(requester), cancelReply);
    agent->scanDirectory();
    agent->scanDirectory();
    QVERIFY(shownDialogs().isEmpty());
    QVERIFY(agent->isKnownFile(path));

    QCOMPARE(::umount2(encodedPath.constData(), 0), 0);
    unmount.dismiss();
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message("Invalid Socket= in", path)));
    agent->scanDirectory();
    QVERIFY(shownDialogs().isEmpty());
    QVERIFY(agent->isKnownFile(path));
}

void tst_AskPasswordAgent::periodicScanListsOnlyChangedDirectory_data()
{
    QTest::addColumn<int>("lastChange");
    QTest::addColumn<bool>("listsEachTime");

    QTest::newRow("changed long before the listing") << -3600 << false;
    // What a change in the listing's own clock tick looks like: the time may be the same after a change.
    QTest::newRow("changed no earlier than the listing") << 3600 << true;
}

void tst_AskPasswordAgent::periodicScanListsOnlyChangedDirectory()
{
    QFETCH(int, lastChange);
    QFETCH(bool, listsEachTime);

    QVERIFY(QDir().mkpath(askDir));
    const QString path = AskTest::writeAskFile(askDir, QStringLiteral("ask.refused"), QByteArray());
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message("Invalid Socket= in", path)));
    startAgent();
    QVERIFY(agent->isKnownFile(path));
    // Past the scan that the agent queued for itself.
    QVERIFY(runPostedEvents());
    QTimer *periodic = stopPeriodicScan();
    QVERIFY(periodic);
    blockWatcher();
    QVERIFY(dateDirectory(askDir, lastChange));

    const PeriodicScans scans = runPeriodicScans(periodic);
    QVERIFY(scans.ticks >= 5);
    if (listsEachTime) {
        QCOMPARE(scans.listings, quint64(scans.ticks));
    } else {
        // The first tick finds the directory's change time moved by the dating, and lists it.
        QCOMPARE(scans.listings, quint64(1));
    }

    // A removal changes the directory's times, and the next periodic scan lists it.
    QVERIFY(QFile::remove(path));
    periodic->start(10);
    QTRY_VERIFY_WITH_TIMEOUT(!agent->isKnownFile(path), 15000);
}

void tst_AskPasswordAgent::periodicScanRetriesUnopenedFile()
{
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    QVERIFY(runPostedEvents());
    QTimer *periodic = stopPeriodicScan();
    QVERIFY(periodic);
    blockWatcher();

    const QString waiting = AskTest::writeAskFile(root->path(), QStringLiteral("ask.locked"),
                                                  requester.askFile("Message=locked\n"));
    const QString path = askPath(QStringLiteral("ask.locked"));
    QCOMPARE(::chmod(QFile::encodeName(waiting).constData(), 0), 0);
    QVERIFY(QFile::rename(waiting, path));
    QVERIFY(dateDirectory(askDir, -3600));
    {
        NoFileAccessOverride noOverride;
        if (!noOverride.isActive())
            QSKIP("cannot take the capabilities that override file permissions");
        // As the scan of a notification would: the listing shows the file, which cannot be opened.
        agent->scanDirectory();
    }
    QVERIFY(shownDialogs().isEmpty());
    QVERIFY(!agent->isKnownFile(path));

    // Permissions change neither the directory's times nor, with the watcher blocked, tell the
    // agent: only the periodic scan, retrying the file it listed and could not open, shows it.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    periodic->start(10);
    QTRY_VERIFY_WITH_TIMEOUT(shownDialog() && shownDialog()->prompt() == u"locked", 15000);
    QCOMPARE(cancelShown(requester), cancelReply);
}

// A name that is no valid UTF-8 has no exact QString spelling: the file is opened by the bytes the
// listing gave, shown and answered; once examined it costs no listing while the directory stays.
void tst_AskPasswordAgent::askFileNamedInInvalidUtf8()
{
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    QVERIFY(runPostedEvents());
    QTimer *periodic = stopPeriodicScan();
    QVERIFY(periodic);

    const QString outside = AskTest::writeAskFile(root->path(), QStringLiteral("ask.outside"),
                                                  requester.askFile("Message=named in bytes\n"));
    const QByteArray path = QFile::encodeName(askDir) + "/ask.x\xff";
    QCOMPARE(::rename(QFile::encodeName(outside).constData(), path.constData()), 0);
    QTRY_VERIFY_WITH_TIMEOUT(shownDialog() && shownDialog()->prompt() == u"named in bytes", 15000);
    QCOMPARE(cancelShown(requester), cancelReply);

    // The requester left its file behind; with no notification, only the periodic scan looks.
    blockWatcher();
    QVERIFY(dateDirectory(askDir, -3600));
    const PeriodicScans scans = runPeriodicScans(periodic);
    QVERIFY(scans.ticks >= 5);
    // The first tick finds the directory's change time moved by the dating, and lists it.
    QCOMPARE(scans.listings, quint64(1));
    QVERIFY(shownDialogs().isEmpty());
}

void tst_AskPasswordAgent::replyFailureEndsRequest_data()
{
    QTest::addColumn<bool>("removeSocketFile");
    QTest::addColumn<QString>("warning");
    QTest::newRow("socket file removed (ENOENT)")
        << true << QStringLiteral("Failed to send password response: No such file or directory");
    QTest::newRow("nobody receives (ECONNREFUSED)")
        << false << QStringLiteral("Failed to send password response: Connection refused");
}

void tst_AskPasswordAgent::replyFailureEndsRequest()
{
    QFETCH(bool, removeSocketFile);
    QFETCH(QString, warning);

    AskRequester first(reply(QStringLiteral("first")));
    AskRequester next(reply(QStringLiteral("next")));
    QVERIFY(first.isValid());
    QVERIFY(next.isValid());
    startAgent();
    QPointer<AskPasswordDialog> dialog = writeAndScan(first, QStringLiteral("ask.first"), "Message=first\n");
    QVERIFY(dialog);
    QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.second"), next.askFile("Message=second\n"))
                 .isEmpty());

    if (removeSocketFile)
        first.removeSocketFile();
    else
        first.closeSocket();
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    typeAndConfirm(dialog, QStringLiteral("not-a-secret"));

    // The requester is gone: no message in the dialog, the next request comes up at once.
    QVERIFY(!dialog || !dialog->isVisible());
    AskPasswordDialog *nextDialog = shownDialog();
    QVERIFY(nextDialog);
    QCOMPARE(nextDialog->prompt(), QStringLiteral("second"));
    QTest::qWait(50);
    QCOMPARE(shownDialogs().size(), 1);
    nextDialog->reject();
    QCOMPARE(next.receive(), cancelReply);
    flushDeferredDeletes();
    QVERIFY(dialog.isNull());
    ASKTEST_VERIFY_NO_NEW_DESCRIPTORS(baseline);
}

void tst_AskPasswordAgent::fullQueueBringsDialogBack()
{
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    QVERIFY(requester.fillQueue());
    startAgent();
    QPointer<AskPasswordDialog> dialog = writeAndScan(requester, QStringLiteral("ask.full"));
    QVERIFY(dialog);

    QTest::ignoreMessage(QtWarningMsg, "Failed to send password response: Resource temporarily unavailable");
    typeAndConfirm(dialog, QStringLiteral("not-a-secret-1"));
    QTRY_VERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->errorMessage(),
             QStringLiteral("Could not send the password response. Please try again."));
    QCOMPARE(shownDialog(), dialog.data());
    QCOMPARE(AskTest::openPidfds(), 1);

    // Nothing of the failed answer arrived; with room in the queue, confirming again delivers.
    QVERIFY(requester.drain() > 0);
    typeAndConfirm(dialog, QStringLiteral("not-a-secret-2"));
    QVERIFY2(receivesExactly(requester, "+not-a-secret-2"),
             "the requester did not receive the second answer");
    QVERIFY(shownDialogs().isEmpty());
    flushDeferredDeletes();
    QVERIFY(dialog.isNull());
    ASKTEST_VERIFY_NO_NEW_DESCRIPTORS(baseline);
}

void tst_AskPasswordAgent::undeliverableCancelLetsGo_data()
{
    QTest::addColumn<bool>("confirmFirst");
    QTest::newRow("cancelled at once") << false;
    QTest::newRow("cancelled after a failed confirmation") << true;
}

// A requester alive but deaf: its queue stays full. Cancel still closes the dialog, the request ends
// for this agent without being shown again, and the request behind it comes at once.
void tst_AskPasswordAgent::undeliverableCancelLetsGo()
{
    QFETCH(bool, confirmFirst);

    AskRequester deaf(reply(QStringLiteral("deaf")));
    AskRequester next(reply(QStringLiteral("next")));
    QVERIFY(deaf.isValid() && next.isValid());
    QVERIFY(deaf.fillQueue());
    startAgent();
    const QString path = askPath(QStringLiteral("ask.deaf"));
    QPointer<AskPasswordDialog> dialog = writeAndScan(deaf, QStringLiteral("ask.deaf"));
    QVERIFY(dialog);
    QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.next"), next.askFile("Message=next\n"))
                 .isEmpty());

    const char *sendFailed = "Failed to send password response: Resource temporarily unavailable";
    if (confirmFirst) {
        QTest::ignoreMessage(QtWarningMsg, sendFailed);
        typeAndConfirm(dialog, QStringLiteral("not-a-secret"));
        QTRY_VERIFY(dialog && dialog->isVisible());
        QVERIFY(!dialog->errorMessage().isEmpty());
    }

    QTest::ignoreMessage(QtWarningMsg, sendFailed);
    const QString leaving = QStringLiteral("Leaving the password request of \"%1\" unanswered: the "
                                           "cancellation could not be sent: Resource temporarily unavailable")
                                .arg(deaf.socketPath());
    QTest::ignoreMessage(QtWarningMsg, qPrintable(leaving));
    dialog->reject();
    AskPasswordDialog *nextDialog = shownDialog();
    QVERIFY2(nextDialog && nextDialog != dialog.data(), "the next request was not shown at once");
    QCOMPARE(nextDialog->prompt(), QStringLiteral("next"));
    QVERIFY(!dialog || !dialog->isVisible());

    // Nothing but the filler reached the deaf requester; its file stays known and is not asked again.
    QVERIFY(!deaf.receiveAll().contains(QByteArray("-")));
    QVERIFY(agent->isKnownFile(path));
    QCOMPARE(cancelShown(next), cancelReply);
    agent->scanDirectory();
    QVERIFY(shownDialogs().isEmpty());
    flushDeferredDeletes();
    QVERIFY(dialog.isNull());
    ASKTEST_VERIFY_NO_NEW_DESCRIPTORS(baseline);
}

void tst_AskPasswordAgent::socketPathLength_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("107 bytes") << 107;
    QTest::newRow("108 bytes") << 108;
}

void tst_AskPasswordAgent::socketPathLength()
{
    QFETCH(int, length);

    // root/<padding>/s, the padding chosen to make the whole path length bytes long.
    const QString prefix = root->path() + u'/';
    const int padding = length - int(QFile::encodeName(prefix).size()) - 2;
    QVERIFY(padding > 0 && padding < 256);
    const QString folder = prefix + QString(padding, u'd');
    QVERIFY(QDir().mkdir(folder));
    const QString socketPath = folder + QStringLiteral("/s");
    QCOMPARE(QFile::encodeName(socketPath).size(), length);

    // A socket cannot be bound at a path that fills the address: bind short, then rename.
    AskRequester requester(socketPath, reply(QStringLiteral("short")));
    QVERIFY(requester.isValid());
    startAgent();
    QPointer<AskPasswordDialog> dialog = writeAndScan(requester, QStringLiteral("ask.long"));
    QVERIFY(dialog);

    if (length <= 107) {
        typeAndConfirm(dialog, QStringLiteral("not-a-secret"));
        QVERIFY2(receivesExactly(requester, "+not-a-secret"), "the requester did not receive the answer");
        QVERIFY(shownDialogs().isEmpty());
        return;
    }

    // Confirming fails and brings the dialog back with its error.
    const QString tooLong = message("Password response socket path is too long:", socketPath);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(tooLong));
    typeAndConfirm(dialog, QStringLiteral("not-a-secret"));
    QTRY_VERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->errorMessage(),
             QStringLiteral("Could not send the password response. Please try again."));

    // Cancelling fails the same way, and lets go all the same.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(tooLong));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Leaving the password request of .* unanswered: "
                                                           "the cancellation could not be sent: ")));
    dialog->reject();
    QVERIFY(shownDialogs().isEmpty());
    QVERIFY(!requester.receive());
    flushDeferredDeletes();
    QVERIFY(dialog.isNull());
    ASKTEST_VERIFY_NO_NEW_DESCRIPTORS(baseline);
}

void tst_AskPasswordAgent::replySocketCannotBeCreated()
{
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    QPointer<AskPasswordDialog> dialog = writeAndScan(requester, QStringLiteral("ask.nosocket"));
    QVERIFY(dialog);

    QTest::ignoreMessage(QtWarningMsg, "Failed to create password response socket: Too many open files");
    {
        DescriptorLimit limit(0);
        QVERIFY(limit.isActive());
        typeAndConfirm(dialog, QStringLiteral("not-a-secret"));
    }
    QTRY_VERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->errorMessage(),
             QStringLiteral("Could not send the password response. Please try again."));
    QVERIFY(!requester.receive());

    dialog->reject();
    QCOMPARE(requester.receive(), cancelReply);
    QVERIFY(shownDialogs().isEmpty());
}

void tst_AskPasswordAgent::requestEndsBeforeDeferredError_data()
{
    QTest::addColumn<bool>("nextRequest");
    QTest::newRow("no other request") << false;
    QTest::newRow("another request has begun") << true;
}

void tst_AskPasswordAgent::requestEndsBeforeDeferredError()
{
    QFETCH(bool, nextRequest);

    AskRequester requester(reply(QStringLiteral("reply")));
    AskRequester next(reply(QStringLiteral("next")));
    QVERIFY(requester.isValid() && next.isValid());
    QVERIFY(requester.fillQueue());
    startAgent();
    const QString path = askPath(QStringLiteral("ask.late"));
    QPointer<AskPasswordDialog> dialog = writeAndScan(requester, QStringLiteral("ask.late"));
    QVERIFY(dialog);

    QTest::ignoreMessage(QtWarningMsg, "Failed to send password response: Resource temporarily unavailable");
    typeAndConfirm(dialog, QStringLiteral("not-a-secret"));
    // Before the event loop shows the error, the ask file goes and the request with it; another
    // request may take its place at once.
    QVERIFY(QFile::remove(path));
    if (nextRequest)
        QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.next"), next.askFile("Message=next\n"))
                     .isEmpty());
    agent->scanDirectory();
    QPointer<AskPasswordDialog> nextDialog = shownDialog();
    QCOMPARE(nextDialog != nullptr, nextRequest);

    // The error comes due while the old dialog still exists, hidden, waiting for its deletion: it must
    // stay hidden and leave the new request's dialog alone.
    QVERIFY(runPostedEvents());
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(shownDialogs().size(), nextRequest ? 1 : 0);
    if (nextRequest) {
        QCOMPARE(shownDialog(), nextDialog.data());
        QVERIFY(nextDialog->errorMessage().isEmpty());
    }

    flushDeferredDeletes();
    QVERIFY(dialog.isNull());
    if (nextRequest) {
        nextDialog->reject();
        QCOMPARE(next.receive(), cancelReply);
    }
    QVERIFY(shownDialogs().isEmpty());
}

void tst_AskPasswordAgent::noDeadlineWithoutNotAfter_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::newRow("absent") << QByteArray();
    QTest::newRow("zero") << QByteArray("NotAfter=0\n");
    QTest::newRow("not a number") << QByteArray("NotAfter=soon\n");
    // Read as an unsigned number with wrap-around, this would be a deadline far ahead.
    QTest::newRow("negative") << QByteArray("NotAfter=-1\n");
}

void tst_AskPasswordAgent::noDeadlineWithoutNotAfter()
{
    QFETCH(QByteArray, lines);

    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    QVERIFY(writeAndScan(requester, QStringLiteral("ask.open"), lines));
    QVERIFY(!deadlineTimer(agent.get()));
}

// Near its deadline the dialog counts the seconds down; when the deadline passes during typing, the
// typed text goes, the dialog says why and then goes, the log says so, and the requester gets nothing.
void tst_AskPasswordAgent::deadlineCountsDownAndSaysSo()
{
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    const quint64 notAfter = nowMicroseconds() + 4'500'000;
    AskPasswordDialog *dialog = writeAndScan(requester, QStringLiteral("ask.soon"),
                                             "NotAfter=" + QByteArray::number(notAfter) + "\n");
    QVERIFY(dialog);
    const QPointer<AskPasswordDialog> watched(dialog);
    const QRegularExpression count(QStringLiteral("^(\\d) seconds? left to answer$"));
    QRegularExpressionMatch first = count.match(dialog->timeLeftText());
    QVERIFY2(first.hasMatch(), qPrintable(dialog->timeLeftText()));
    const int firstCount = first.captured(1).toInt();
    QVERIFY(firstCount >= 1 && firstCount <= 5);
    QTRY_VERIFY_WITH_TIMEOUT(count.match(dialog->timeLeftText()).captured(1).toInt() < firstCount, 3000);

    typeText(dialog->findChild<VPasswordLineEdit *>()->lineEdit(), QStringLiteral("half-typed"));
    QTest::ignoreMessage(QtInfoMsg,
                         qPrintable(message("Password request expired before it was answered:",
                                            askPath(QStringLiteral("ask.soon")))));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->errorMessage(),
                              QStringLiteral("The time to answer this request is over."), 10000);
    QVERIFY(remainingUntil(notAfter) == std::chrono::nanoseconds(0));
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->password().isEmpty());
    QVERIFY(dialog->timeLeftText().isEmpty());
    QVERIFY(!dialog->findChild<VPasswordLineEdit *>()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!watched || !watched->isVisible(), 10000);
    QVERIFY(!requester.receive());
}

// Others waiting behind the dialog are counted from the files the agent would show (a request of a
// requester that is gone is not), and the count follows as each one is answered, once.
void tst_AskPasswordAgent::countsTheRequestsWaiting()
{
    AskRequester first(reply(QStringLiteral("first")));
    AskRequester second(reply(QStringLiteral("second")));
    AskRequester third(reply(QStringLiteral("third")));
    AskRequester gone(reply(QStringLiteral("gone")), exitedProcessId());
    QVERIFY(first.isValid() && second.isValid() && third.isValid() && gone.isValid());
    startAgent();
    AskPasswordDialog *dialog = writeAndScan(first, QStringLiteral("ask.1"), "Message=first\n");
    QVERIFY(dialog);
    QVERIFY(dialog->waitingText().isEmpty());

    QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.2"), second.askFile("Message=second\n"))
                 .isEmpty());
    QVERIFY(
        !AskTest::writeAskFile(askDir, QStringLiteral("ask.3"), third.askFile("Message=third\n")).isEmpty());
    QVERIFY(
        !AskTest::writeAskFile(askDir, QStringLiteral("ask.4"), gone.askFile("Message=gone\n")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(dialog->waitingText(), QStringLiteral("2 more requests are waiting"), 10000);

    QStringList shownOrder {dialog->prompt()};
    QStringList counts;
    for (int answered = 0; answered < 2; ++answered) {
        shownDialog()->reject();
        QTRY_VERIFY_WITH_TIMEOUT(shownDialog() && !shownOrder.contains(shownDialog()->prompt()), 10000);
        shownOrder.append(shownDialog()->prompt());
        QTRY_VERIFY_WITH_TIMEOUT(!shownDialog()->waitingText().isEmpty() || answered == 1, 5000);
        counts.append(shownDialog()->waitingText());
    }
    QCOMPARE(counts, (QStringList {QStringLiteral("1 more request is waiting"), QString()}));
    shownDialog()->reject();
    QTRY_VERIFY_WITH_TIMEOUT(shownDialogs().isEmpty(), 10000);
    for (AskRequester *requester : {&first, &second, &third}) {
        QCOMPARE(requester->receiveAll(), QList<QByteArray> {"-"});
    }
    QCOMPARE(gone.receiveAll(), QList<QByteArray> {});
}

void tst_AskPasswordAgent::farDeadlineWaitsForRealOne_data()
{
    QTest::addColumn<quint64>("notAfter");
    QTest::newRow("30 days ahead") << nowMicroseconds() + 30ULL * 24 * 3600 * 1000000;
    QTest::newRow("largest NotAfter") << std::numeric_limits<quint64>::max();
}

void tst_AskPasswordAgent::farDeadlineWaitsForRealOne()
{
    QFETCH(quint64, notAfter);

    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    QVERIFY(writeAndScan(requester, QStringLiteral("ask.far"),
                         "NotAfter=" + QByteArray::number(notAfter) + "\n"));

    QPointer<QChronoTimer> timer = deadlineTimer(agent.get());
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->timerType(), Qt::PreciseTimer);
    QVERIFY(timer->interval() > std::chrono::nanoseconds(29 * 24h));
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    // Beyond what the toolkit's timer counts: it waits as long as it can.
    QCOMPARE(static_cast<QTimer *>(timer.data())->interval(), INT_MAX);
#endif

    // The timer goes off long before NotAfter (as it does when its range runs out): the request
    // stays, and the timer waits again for what is left.
    QSignalSpy fired(timer.data(), &QChronoTimer::timeout);
    timer->setInterval(0ns);
    timer->start();
    QTRY_VERIFY(fired.count() >= 1);
    QVERIFY(shownDialog());
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QVERIFY(timer->interval() > std::chrono::nanoseconds(29 * 24h));
    QVERIFY(!requester.receive());
    QCOMPARE(AskTest::openPidfds(), 1);
}

void tst_AskPasswordAgent::nearDeadlineEndsWithoutSpinning()
{
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();

    // A deadline a few hundred microseconds ahead may already have passed when the file is read, or
    // when the timer is armed, on a busy machine; widen the margin until the timer waits for one.
    QPointer<QChronoTimer> timer;
    for (int attempt = 0; attempt < 10 && !timer; ++attempt) {
        const quint64 margin = 300ULL << attempt;
        const QString path = AskTest::writeAskFile(
            askDir, QStringLiteral("ask.near%1").arg(attempt),
            requester.askFile("NotAfter=" + QByteArray::number(nowMicroseconds() + margin) + "\n"));
        agent->processAskFile(path);
        if (!shownDialog())
            continue;
        timer = deadlineTimer(agent.get());
        QVERIFY(timer);
        if (timer->interval() == 0ns) {
            timer.clear();
            QTRY_VERIFY(shownDialogs().isEmpty());
        }
    }
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QVERIFY(timer->interval() > 0ns);
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    // Rounded up to whole milliseconds, never to zero.
    QVERIFY(static_cast<QTimer *>(timer.data())->interval() >= 1);
#endif

    QSignalSpy fired(timer.data(), &QChronoTimer::timeout);
    QTRY_VERIFY(shownDialogs().isEmpty());
    // A timer armed with zero would go off again and again until the deadline.
    QVERIFY2(fired.count() <= 2, qPrintable(QStringLiteral("fired %1 times").arg(fired.count())));
    QVERIFY(!requester.receive());
    QCOMPARE(AskTest::openPidfds(), 0);
}

// Once the event loop runs, the agent builds a dialog and its native window in advance, and shows
// nothing.
void tst_AskPasswordAgent::warmsUpWithoutShowing()
{
    DialogEvents dialogEvents;
    agent = std::make_unique<AskPasswordAgent>(askDir, nullptr);
    QTRY_VERIFY(dialogEvents.events.contains(QEvent::WinIdChange));
    QTest::qWait(50);
    QVERIFY(!dialogEvents.events.contains(QEvent::Show));
    QVERIFY(AskTest::existingDialogs().isEmpty());
}

// A request waiting when the agent starts is shown by the first scan, before any warm-up.
void tst_AskPasswordAgent::requestAtStartComesBeforeWarmUp()
{
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    QVERIFY(QDir().mkpath(askDir));
    QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.early"), requester.askFile()).isEmpty());

    DialogEvents dialogEvents;
    agent = std::make_unique<AskPasswordAgent>(askDir, nullptr);
    QTRY_VERIFY(shownDialog());
    QTest::qWait(50);
    // The shown dialog's window is the only one made: no warm-up came before it, nor after.
    QCOMPARE(dialogEvents.events.count(QEvent::WinIdChange), 1);
    QCOMPARE(AskTest::existingDialogs().size(), 1);
    QCOMPARE(cancelShown(requester), cancelReply);
}

// The release of the fonts after the last dialog takes what the warm-up made with them: the agent
// warms up again right after it, unshown, so that the request after a quiet spell finds it ready.
void tst_AskPasswordAgent::warmsUpAgainAfterFontRelease()
{
    AskPasswordDialog::setFontReleaseDelay(0);
    const auto restoreDelay = qScopeGuard(
        [] { AskPasswordDialog::setFontReleaseDelay(AskPasswordDialog::defaultFontReleaseDelay); });
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.quiet"), requester.askFile()).isEmpty());
    QTRY_VERIFY(shownDialog());
    QCOMPARE(cancelShown(requester), cancelReply);
    flushDeferredDeletes();
    QVERIFY(AskTest::existingDialogs().isEmpty());

    DialogEvents dialogEvents;
    QTRY_VERIFY(dialogEvents.events.contains(QEvent::WinIdChange));
    QTest::qWait(50);
    QVERIFY(!dialogEvents.events.contains(QEvent::Show));
    QVERIFY(AskTest::existingDialogs().isEmpty());
}

void tst_AskPasswordAgent::createsAndWatchesDirectory()
{
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    QVERIFY(!QFileInfo::exists(root->filePath(QStringLiteral("runtime"))));

    agent = std::make_unique<AskPasswordAgent>(askDir, nullptr);
    QVERIFY(QFileInfo(askDir).isDir());

    // From here on the agent runs by itself: its first scan, the watcher and the periodic scan.
    QTest::qWait(20);
    QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.watched"), requester.askFile()).isEmpty());
    QTRY_VERIFY(shownDialog());
    QCOMPARE(cancelShown(requester), cancelReply);
}

void tst_AskPasswordAgent::changeNotificationsAloneStartScans()
{
    AskRequester first(reply(QStringLiteral("first")));
    AskRequester second(reply(QStringLiteral("second")));
    QVERIFY(first.isValid() && second.isValid());
    QVERIFY(QDir().mkpath(askDir));
    QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.first"), first.askFile("Message=first\n"))
                 .isEmpty());

    agent = std::make_unique<AskPasswordAgent>(askDir, nullptr);
    // With the periodic scan out of the way, a scan comes only from the first one, a change
    // notification or the end of a request; no wait below races with a second's timer.
    QTimer *periodic = stopPeriodicScan();
    QVERIFY(periodic);

    // There before any watch: only the first scan, which the constructor queued, finds it.
    QTRY_VERIFY_WITH_TIMEOUT(shownDialog() && shownDialog()->prompt() == u"first", 15000);
    QCOMPARE(cancelShown(first), cancelReply);
    QVERIFY(shownDialogs().isEmpty());

    // Moved in from elsewhere: the one notification is of a file created.
    const QString outside = AskTest::writeAskFile(root->path(), QStringLiteral("ask.second"),
                                                  second.askFile("Message=second\n"));
    const QString secondPath = askPath(QStringLiteral("ask.second"));
    QVERIFY(QFile::rename(outside, secondPath));
    QTRY_VERIFY_WITH_TIMEOUT(shownDialog() && shownDialog()->prompt() == u"second", 15000);

    // Its file removed: the one notification is of a file deleted, and its scan ends the request.
    QVERIFY(QFile::remove(secondPath));
    QTRY_VERIFY_WITH_TIMEOUT(shownDialogs().isEmpty(), 15000);
    QVERIFY(!second.receive());

    // Moved in while no descriptor can be opened: the scan of that notification can neither list the
    // directory nor open the file, so the file stays new and unread. Its attributes change once the
    // limit is gone: the one notification is of a file written to, and its scan shows the request.
    AskRequester third(reply(QStringLiteral("third")));
    QVERIFY(third.isValid());
    QSignalSpy created(agent->findChild<VDirWatch *>(), &VDirWatch::created);
    const QString waiting
        = AskTest::writeAskFile(root->path(), QStringLiteral("ask.third"), third.askFile("Message=third\n"));
    const QString thirdPath = askPath(QStringLiteral("ask.third"));
    {
        DescriptorLimit limit(0);
        QVERIFY(limit.isActive());
        QCOMPARE(::rename(QFile::encodeName(waiting).constData(), QFile::encodeName(thirdPath).constData()),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(created.count() > 0, 15000);
        // The scan queued on that notification runs before what is posted after it.
        QVERIFY(runPostedEvents());
    }
    QVERIFY(shownDialogs().isEmpty());
    QVERIFY(!agent->isKnownFile(thirdPath));
    QCOMPARE(::chmod(QFile::encodeName(thirdPath).constData(), 0640), 0);
    QTRY_VERIFY_WITH_TIMEOUT(shownDialog() && shownDialog()->prompt() == u"third", 15000);
    QCOMPARE(cancelShown(third), cancelReply);
    QVERIFY(!periodic->isActive());
}

void tst_AskPasswordAgent::notificationsThatList_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("lists");
    QTest::addColumn<QString>("prompt");

    // What a requester does: the one notification is of the ask file, and its dialog comes at once.
    QTest::newRow("ask file moved in")
        << QStringLiteral("ask file moved in") << false << QStringLiteral("new");
    QTest::newRow("ask file moved in while a dialog is shown")
        << QStringLiteral("ask file moved in while shown") << true << QStringLiteral("known");
    QTest::newRow("known ask file replaced by a rename over it")
        << QStringLiteral("known replaced") << true << QStringLiteral("new");
    // What systemd's requesters do: a temporary file written in the directory, then renamed.
    QTest::newRow("temporary file written and renamed into an ask file")
        << QStringLiteral("temporary renamed") << false << QStringLiteral("new");
    QTest::newRow("temporary file written") << QStringLiteral("temporary written") << false << QString();
    QTest::newRow("other file moved in") << QStringLiteral("other moved in") << false << QString();
    QTest::newRow("ask file that gives no dialog moved in")
        << QStringLiteral("bad ask file moved in") << true << QString();
    QTest::newRow("known file written") << QStringLiteral("known written") << true << QString();
    // A requester's temporary file goes when it is renamed into an ask file.
    QTest::newRow("file never known removed") << QStringLiteral("unknown removed") << false << QString();
    QTest::newRow("known file removed") << QStringLiteral("known removed") << true << QString();
}

// Which change notifications the agent answers with a listing of the directory.
void tst_AskPasswordAgent::notificationsThatList()
{
    QFETCH(QString, change);
    QFETCH(bool, lists);
    QFETCH(QString, prompt);

    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    QVERIFY(QDir().mkpath(askDir));
    const bool knownShown = change == u"ask file moved in while shown";
    const QString known
        = AskTest::writeAskFile(askDir, QStringLiteral("ask.known"),
                                knownShown ? requester.askFile("Message=known\n") : QByteArray());
    const QString unknown = askPath(QStringLiteral("unknown"));
    QVERIFY(QFile(unknown).open(QIODevice::WriteOnly));
    if (!knownShown)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message("Invalid Socket= in", known)));
    startAgent();
    QVERIFY(agent->isKnownFile(known));
    QCOMPARE(shownDialog() != nullptr, knownShown);
    QTimer *periodic = stopPeriodicScan();
    QVERIFY(periodic);
    QVERIFY(runPostedEvents());

    QSignalSpy notified(agent->findChild<VDirWatch *>(), &VDirWatch::created);
    QSignalSpy deleted(agent->findChild<VDirWatch *>(), &VDirWatch::deleted);
    QSignalSpy changed(agent->findChild<VDirWatch *>(), &VDirWatch::dirty);
    const quint64 listingsBefore = agent->listingsMade();
    const QString newAskFile = QStringLiteral("ask.new");
    const auto moveIn = [&](const QString &name, const QByteArray &content) {
        const QString outside = AskTest::writeAskFile(root->path(), name, content);
        const QString target = askPath(name);
        return !outside.isEmpty()
            && ::rename(QFile::encodeName(outside).constData(), QFile::encodeName(target).constData()) == 0;
    };
    const auto appendLf = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::Append) && file.write("\n") == 1;
    };
    if (change == u"ask file moved in" || change == u"ask file moved in while shown")
        QVERIFY(moveIn(newAskFile, requester.askFile("Message=new\n")));
    else if (change == u"known replaced")
        QVERIFY(moveIn(QStringLiteral("ask.known"), requester.askFile("Message=new\n")));
    else if (change == u"other moved in")
        QVERIFY(moveIn(QStringLiteral("other"), requester.askFile("Message=new\n")));
    else if (change == u"bad ask file moved in")
        QVERIFY(moveIn(newAskFile, "[Ask]\nMessage=no socket\n"));
    else if (change == u"known written")
        QVERIFY(appendLf(known));
    if (change == u"bad ask file moved in")
        QTest::ignoreMessage(QtWarningMsg, qPrintable(message("Invalid Socket= in", askPath(newAskFile))));
    if (change.startsWith(u"temporary")) {
        const QString temporary = askPath(QStringLiteral("tmp.requester"));
        QFile file(temporary);
        const QByteArray content = requester.askFile("Message=new\n");
        QVERIFY(file.open(QIODevice::NewOnly) && file.write(content) == content.size());
        file.close();
        if (change == u"temporary renamed")
            QVERIFY(::rename(QFile::encodeName(temporary).constData(),
                             QFile::encodeName(askPath(newAskFile)).constData())
                    == 0);
    } else if (change == u"unknown removed")
        QVERIFY(QFile::remove(unknown));
    else if (change == u"known removed")
        QVERIFY(QFile::remove(known));
    QTRY_VERIFY_WITH_TIMEOUT(notified.count() + deleted.count() + changed.count() > 0, 15000);
    // Whatever the notification queued has run.
    QVERIFY(runPostedEvents());

    QCOMPARE(agent->listingsMade() > listingsBefore, lists);
    QCOMPARE(shownDialog() ? shownDialog()->prompt() : QString(), prompt);
    if (change == u"known removed")
        QVERIFY(!agent->isKnownFile(known));
    for (AskPasswordDialog *dialog : shownDialogs())
        dialog->reject();
}

void tst_AskPasswordAgent::directoryGoneWhateverItsSpelling_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("as it is") << QString();
    QTest::newRow("with a final slash") << QStringLiteral("/");
    QTest::newRow("with a dot") << QStringLiteral("/.");
    QTest::newRow("through its parent") << QStringLiteral("/../ask-password");
}

// The watcher names the directory in one spelling of its own; its notification that the directory has
// gone ends the request at once however the agent was given the directory.
void tst_AskPasswordAgent::directoryGoneWhateverItsSpelling()
{
    QFETCH(QString, suffix);
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    QVERIFY(QDir().mkpath(askDir));
    QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.first"), requester.askFile()).isEmpty());
    agent = std::make_unique<AskPasswordAgent>(askDir + suffix, nullptr);
    // Only a notification can end the request below.
    QTimer *periodic = stopPeriodicScan();
    QVERIFY(periodic);
    QTRY_VERIFY_WITH_TIMEOUT(shownDialog(), 15000);

    QVERIFY(QDir().rename(askDir, askDir + QStringLiteral(".gone")));
    QTRY_VERIFY_WITH_TIMEOUT(shownDialogs().isEmpty(), 5000);
    QVERIFY(!requester.receive());
}

void tst_AskPasswordAgent::directoryCannotBeCreated()
{
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    QFile blocker(root->filePath(QStringLiteral("runtime")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(message("Failed to create ask-password directory:", askDir)));
    agent = std::make_unique<AskPasswordAgent>(askDir, nullptr);
    // Scans retry silently.
    agent->scanDirectory();
    agent->scanDirectory();
    QVERIFY(shownDialogs().isEmpty());

    // Once the way is free, a later scan creates the directory and serves it, and says so.
    QTest::ignoreMessage(
        QtInfoMsg,
        qPrintable(message("The ask-password directory", askDir) + QStringLiteral(" can be used again")));
    QVERIFY(blocker.remove());
    QTRY_VERIFY(QFileInfo(askDir).isDir());
    QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.late"), requester.askFile()).isEmpty());
    QTRY_VERIFY(shownDialog());
    QCOMPARE(cancelShown(requester), cancelReply);
}

void tst_AskPasswordAgent::directoryBecomesUnusable_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a file in its place") << QStringLiteral("file") << QStringLiteral("Not a directory");
    QTest::newRow("a loop of links in its place")
        << QStringLiteral("loop") << QStringLiteral("Too many levels of symbolic links");
    QTest::newRow("unreadable") << QStringLiteral("unreadable") << QStringLiteral("Permission denied");
}

// A directory that goes bad is said once, however many scans meet it, and its return once.
void tst_AskPasswordAgent::directoryBecomesUnusable()
{
    QFETCH(QString, how);
    QFETCH(QString, reason);
    if (how == QStringLiteral("unreadable") && ::geteuid() == 0)
        QSKIP("root reads every directory");

    LogRecorder log;
    agent = std::make_unique<AskPasswordAgent>(askDir, nullptr);
    agent->scanDirectory();
    const QString aside = askDir + QStringLiteral(".aside");
    if (how == QStringLiteral("unreadable")) {
        QVERIFY(QFile::setPermissions(askDir, QFile::WriteOwner | QFile::ExeOwner));
    } else {
        QVERIFY(QDir().rename(askDir, aside));
        if (how == QStringLiteral("file")) {
            QFile blocker(askDir);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QFile::link(askDir, askDir));
        }
    }
    for (int scan = 0; scan < 3; ++scan)
        agent->scanDirectory();
    const QString unusable = message("The ask-password directory", askDir)
        + QStringLiteral(" cannot be used: ") + reason + QStringLiteral("; no request is seen until it can");
    QCOMPARE(log.messages(), QStringList {unusable});

    if (how == QStringLiteral("unreadable"))
        QVERIFY(QFile::setPermissions(askDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    else
        QVERIFY(QFile::remove(askDir) && QDir().rename(aside, askDir));
    agent->scanDirectory();
    agent->scanDirectory();
    QCOMPARE(
        log.messages(),
        (QStringList {unusable,
                      message("The ask-password directory", askDir) + QStringLiteral(" can be used again")}));

    // And it serves again.
    AskRequester requester(reply(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.back"), requester.askFile()).isEmpty());
    QTRY_VERIFY(shownDialog());
    QCOMPARE(cancelShown(requester), cancelReply);
}

QTEST_MAIN(tst_AskPasswordAgent)
#include "tst_askpasswordagent.moc"
