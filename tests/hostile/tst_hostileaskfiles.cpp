// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Ask files and faults that a buggy or hostile process could produce, fed end to end through the real
// agent in a real ask directory: nothing crashes, blocks or leaks, no reply goes where it should not,
// and the agent says exactly what it should, or nothing.

#include "agentfixture.h"
#include "askrequester.h"
#include "asktest.h"
#include "asktestdialogs.h"
#include "growaftersizecheck.h"
#include "logrecorder.h"

#include <askpasswordagent.h>
#include <askpassworddialog.h>
#include <vpasswordlineedit.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <memory>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace AskTest;

// Test passwords are dummy data, never secrets; they are still compared with QVERIFY so that a
// failure prints no password.

namespace {

const QString sendError = QStringLiteral("Could not send the password response. Please try again.");

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// A Unix socket of the given type bound at path; the descriptor, or -1.
int bindSocket(const QString &path, int type)
{
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    if (fd < 0 || encoded.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    std::memcpy(address.sun_path, encoded.constData(), encoded.size());
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || (type == SOCK_STREAM && ::listen(fd, 1) != 0)) {
        (void)::close(fd);
        return -1;
    }
    return fd;
}

// A process that has exited but has not been reaped yet; reap it with waitpid.
pid_t zombieProcessId()
{
    const pid_t pid = spawnSleeper(0);
    if (pid > 0) {
        siginfo_t info {};
        // Waits for the exit but leaves the process a zombie.
        (void)::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
    }
    return pid;
}

// A path of exactly length bytes under base, made of one padding folder and the name "s".
QString pathOfLength(const QString &base, int length)
{
    const QString prefix = base + u'/';
    const int padding = length - int(QFile::encodeName(prefix).size()) - 2;
    if (padding <= 0 || padding > 255 || !QDir().mkpath(prefix + QString(padding, u'd')))
        return QString();
    return prefix + QString(padding, u'd') + QStringLiteral("/s");
}

} // namespace

// Compares the recorded messages with the expected ones and shows both lists when they differ.
#define COMPARE_MESSAGES(expected)                                                                           \
    do {                                                                                                     \
        const QStringList actualMessages = log->messages();                                                  \
        const QStringList expectedMessages = (expected);                                                     \
        QVERIFY2(actualMessages == expectedMessages,                                                         \
                 qPrintable(QStringLiteral("recorded:\n  %1\nexpected:\n  %2")                               \
                                .arg(actualMessages.join(QStringLiteral("\n  ")).left(4000),                 \
                                     expectedMessages.join(QStringLiteral("\n  ")))));                       \
    } while (false)

class tst_HostileAskFiles : public QObject, public AgentFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void hostileAskFile_data();
    void hostileAskFile();
    void fileGrowingDuringRead_data();
    void fileGrowingDuringRead();
    void askDirectoryFault_data();
    void askDirectoryFault();
    void requesterKilledWhileShown_data();
    void requesterKilledWhileShown();
    void socketRemovedWhileShown();
    void repeatedFailedSends();
    void failedSendThenRequestEnds_data();
    void failedSendThenRequestEnds();

private:
    void startAgent();
    void verifyNothingLeft();

    QTemporaryDir iconThemes;
    std::unique_ptr<LogRecorder> log;
    QMap<int, QString> beforeAgent;
};

void tst_HostileAskFiles::initTestCase()
{
    QVERIFY(iconThemes.isValid());
    QVERIFY(installTestIconTheme(iconThemes.path()));
    warmUpToolkit();
}

void tst_HostileAskFiles::init()
{
    QVERIFY(createRoot());
    log = std::make_unique<LogRecorder>();
}

void tst_HostileAskFiles::cleanup()
{
    agent.reset();
    flushDeferredDeletes();
    QVERIFY(existingDialogs().isEmpty());
    log.reset();
    root.reset();
}

void tst_HostileAskFiles::startAgent()
{
    beforeAgent = openDescriptors();
    agent = std::make_unique<AskPasswordAgent>(askDir, nullptr);
    agent->scanDirectory();
}

// The agent goes; it must leave no dialog, no process descriptor and no other descriptor behind.
void tst_HostileAskFiles::verifyNothingLeft()
{
    agent.reset();
    flushDeferredDeletes();
    QVERIFY(existingDialogs().isEmpty());
    QCOMPARE(openPidfds(), 0);
    ASKTEST_VERIFY_NO_NEW_DESCRIPTORS(beforeAgent);
}

void tst_HostileAskFiles::hostileAskFile_data()
{
    QTest::addColumn<AskEntry>("entry");
    QTest::addColumn<QByteArray>("content");
    // The file's size once @FILL@ is filled in; 0 for no filling.
    QTest::addColumn<qint64>("size");
    // The requester's socket path has this many bytes; 0 for a short one.
    QTest::addColumn<int>("socketLength");
    // When the file is read; @ASK@ stands for the quoted ask file path.
    QTest::addColumn<QStringList>("readWarnings");
    QTest::addColumn<bool>("dialogShown");
    // Null: not checked.
    QTest::addColumn<QString>("prompt");
    // Empty: no icon; "*": not checked; otherwise the theme icon's name.
    QTest::addColumn<QString>("icon");
    // The dialog closes by itself, without a reply, as soon as the event loop runs.
    QTest::addColumn<bool>("closesByItself");
    // When the user cancels; @SOCKET@ stands for the quoted socket path.
    QTest::addColumn<QStringList>("cancelWarnings");
    // The datagram the requester receives for the cancellation; empty when the send fails and the
    // dialog comes back, until the requester's exit ends the request.
    QTest::addColumn<QByteArray>("reply");

    const QByteArray valid = "[Ask]\nPID=@PID@\nSocket=@SOCKET@\n";
    const QStringList none;
    const QStringList invalidSocket {QStringLiteral("Invalid Socket= in @ASK@")};
    const QStringList invalidPid {QStringLiteral("Invalid PID= in @ASK@")};
    const QString label = QStringLiteral("Password:");
    const QString anyIcon = QStringLiteral("*");
    const QString defaultIcon = QStringLiteral("dialog-password");
    const QByteArray cancelled("-");

    auto shown = [&](const char *name, const QByteArray &content, const QString &prompt = QString(),
                     const QString &icon = QStringLiteral("*")) {
        QTest::newRow(name) << AskEntry::Regular << content << qint64(0) << 0 << none << true << prompt
                            << icon << false << none << cancelled;
    };
    auto shownOfSize = [&](const char *name, const QByteArray &content, qint64 size) {
        QTest::newRow(name) << AskEntry::Regular << content << size << 0 << none << true << QString()
                            << anyIcon << false << none << cancelled;
    };
    auto refused
        = [&](const char *name, const QByteArray &content, const QStringList &warnings, qint64 size = 0) {
              QTest::newRow(name) << AskEntry::Regular << content << size << 0 << warnings << false
                                  << QString() << anyIcon << false << none << QByteArray();
          };
    // Refused for its Socket= value, the PID valid; or for its PID= value, the socket valid.
    auto refusedSocket = [&](const char *name, const QByteArray &socket) {
        refused(name, "[Ask]\nPID=@PID@\nSocket=" + socket + "\n", invalidSocket);
    };
    auto refusedPid = [&](const char *name, const QByteArray &pid, const QStringList &warnings) {
        refused(name, "[Ask]\nPID=" + pid + "\nSocket=@SOCKET@\n", warnings);
    };
    // Shown, with a socket path of socketLength bytes (0: a short one), but the send of the
    // cancellation fails with warning: the dialog comes back until the requester's exit ends it.
    // The cancellation cannot be sent: the dialog goes all the same, the request unanswered.
    auto cancelFails = [&](const char *name, const QByteArray &content, int socketLength,
                           const QString &warning, const QString &error, const char *socket = "@SOCKET@") {
        const QString leaving = QStringLiteral("Leaving the password request of ") + QLatin1String(socket)
            + QStringLiteral(" unanswered: the cancellation could not be sent: ") + error;
        QTest::newRow(name) << AskEntry::Regular << content << qint64(0) << socketLength << none << true
                            << QString() << anyIcon << false << QStringList {warning, leaving}
                            << QByteArray();
    };
    auto notListed = [&](const char *name, AskEntry entry) {
        QTest::newRow(name) << entry << valid << qint64(0) << 0 << none << false << QString() << anyIcon
                            << false << none << QByteArray();
    };

    // Decoding: malformed UTF-8 becomes replacement characters and never forms a '/' or a key.
    shown("invalid UTF-8 in Message", valid + "Message=Unlock \xff\xfe disk\n",
          QStringLiteral("Unlock \uFFFD\uFFFD disk"));
    shown("UTF-8 sequence cut at the line end", valid + "Message=caf\xc3\n", QStringLiteral("caf\uFFFD"));
    shown("UTF-8 encoded surrogate", valid + "Message=a\xed\xa0\x80z\n");
    refusedSocket("overlong '/' in Socket", "@ROOT@\xc0\xafreply");
    refused("invalid UTF-8 in a key",
            "[Ask]\nPID=@PID@\nSock\xff"
            "et=@SOCKET@\n",
            invalidSocket);
    refused("invalid UTF-8 in the header", "[Ask\xff]\nPID=@PID@\nSocket=@SOCKET@\n", invalidSocket);
    // The decoder drops a byte order mark at the start, as editors write one.
    shown("byte order mark before the header", "\xef\xbb\xbf" + valid, label);

    // NUL bytes stay characters: they neither end a key or value nor vanish.
    shown("NUL inside a key of another line", valid + QByteArray("Soc\0ket=@REGULAR@\nPI\0D=1\n", 26), label);
    refused("NUL between key and '='", QByteArray("[Ask]\nPID=@PID@\nSocket\0=@SOCKET@\n", 34),
            invalidSocket);
    shown("NUL in Message", valid + QByteArray("Message=before\0after\n", 21),
          QStringLiteral("before") + QChar(0) + QStringLiteral("after"));
    // A number does not end at a NUL: "5\0x" is no number, so it reads as 0.
    refused("NUL after the PID digits", QByteArray("[Ask]\nSocket=@SOCKET@\nPID=@PID@\0\n", 33), invalidPid);
    shown("NUL after the NotAfter digits means none", valid + QByteArray("NotAfter=1\0\n", 13));
    refused("64 KiB of NUL bytes", QByteArray(65536, '\0'), invalidSocket);

    // Many lines: parsed in one pass, the last value wins.
    {
        QByteArray lines = valid;
        for (int i = 0; i < 50000; ++i)
            lines += "Message=line " + QByteArray::number(i) + '\n';
        shown("50000 Message lines", lines, QStringLiteral("line 49999"));
    }
    {
        QByteArray lines;
        for (int i = 0; i < 5000; ++i)
            lines += "[Other]\nSocket=@REGULAR@\n\n# comment\n[Ask]\nPID=@PID@\n";
        shown("5000 sections", lines + "Socket=@SOCKET@\n", label);
    }
    refused("CR alone is no line end", "[Ask]\rPID=@PID@\rSocket=@SOCKET@\r", invalidSocket);

    // A 1 MiB line and the size boundaries.
    // @FILL@ grows until the file has the size of the row.
    shownOfSize("1 MiB comment line, 1048576 bytes", valid + "#@FILL@\n", 1048576);
    shownOfSize("1 MiB Message line without LF, 1048576 bytes", valid + "Message=@FILL@", 1048576);
    shownOfSize("1048576 bytes cut inside a UTF-8 sequence", valid + "Message=@FILL@\xe2\x82", 1048576);
    refused("1048577 bytes", valid + "#@FILL@\n", none, 1048577);
    refused("1048577 bytes of one line", QByteArray(1048577, '['), none);

    // Not a regular file: not listed, not read, not remembered.
    notListed("symbolic link to a valid ask file", AskEntry::SymbolicLink);
    notListed("FIFO", AskEntry::Fifo);
    notListed("socket", AskEntry::Socket);
    notListed("directory holding an ask file", AskEntry::Directory);

    // Socket.
    refusedSocket("Socket names a regular file", "@REGULAR@");
    refusedSocket("Socket names a dangling link", "@DANGLING@");
    refusedSocket("Socket names a link loop", "@LOOP@");
    refusedSocket("Socket names a directory", "@ROOT@");
    refusedSocket("Socket relative with ..", "../reply");
    // Each names a socket relative to the working directory; Qt counts the first two as absolute.
    refusedSocket("Socket in Qt's resource spelling :/x", ":/x");
    refusedSocket("Socket in Qt's resource spelling :x", ":x");
    refusedSocket("Socket as a resource URL qrc:/x", "qrc:/x");
    refusedSocket("Socket relative with .", "./x");
    refusedSocket("Socket longer than PATH_MAX", "/" + QByteArray(5000, 'p'));
    cancelFails("Socket names a stream socket", "[Ask]\nPID=@PID@\nSocket=@STREAM@\n", 0,
                QStringLiteral("Failed to send password response: Protocol wrong type for socket"),
                QStringLiteral("Protocol wrong type for socket"), "@STREAM@");
    QTest::newRow("Socket of 107 bytes") << AskEntry::Regular << valid << qint64(0) << 107 << none << true
                                         << QString() << anyIcon << false << none << cancelled;
    cancelFails("Socket of 108 bytes", valid, 108,
                QStringLiteral("Password response socket path is too long: @SOCKET@"),
                QStringLiteral("File name too long"));

    // PID.
    refusedPid("PID 0", "0", invalidPid);
    refusedPid("PID -1", "-1", invalidPid);
    refusedPid("PID smallest int", "-2147483648", invalidPid);
    refusedPid("PID just beyond int", "2147483648", invalidPid);
    // Cut to 32 bits this would be 1, the init process.
    refusedPid("PID 2^32 + 1", "4294967297", invalidPid);
    refusedPid("PID of 20 digits", "99999999999999999999", invalidPid);
    refusedPid("PID in hexadecimal", "0x10", invalidPid);
    refusedPid("PID of a finished process", "@GONE@", none);
    refusedPid("PID largest int, no such process", "2147483647", none);
    QTest::newRow("PID of an unreaped exited process")
        << AskEntry::Regular << QByteArray("[Ask]\nPID=@ZOMBIE@\nSocket=@SOCKET@\n") << qint64(0) << 0 << none
        << true << QString() << anyIcon << true << none << QByteArray();

    // NotAfter.
    refused("NotAfter past", valid + "NotAfter=1\n", none);
    refused("NotAfter now", valid + "NotAfter=@NOW@\n", none);
    shown("NotAfter in ten years", valid + "NotAfter=@FAR@\n");
    shown("NotAfter maximal", valid + "NotAfter=18446744073709551615\n");
    shown("NotAfter beyond 64 bits means none", valid + "NotAfter=18446744073709551616\n");
    shown("NotAfter negative means none", valid + "NotAfter=-1\n");

    // Message: shown literally, never as markup; a long one keeps the dialog on the screen.
    shown("Message with markup", valid + "Message=<a href='file:///etc/passwd'>x</a><img src=/x.png>&amp;\n",
          QStringLiteral("&lt;a href='file:///etc/passwd'&gt;x&lt;/a&gt;&lt;img src=/x.png&gt;&amp;amp;"));
    {
        QByteArray words;
        while (words.size() < 65536)
            words += "unlock the disk ";
        shown("Message of 64 KiB of words", valid + "Message=" + words + "\n");
        shown("Message of one 64 KiB word", valid + "Message=" + QByteArray(65536, 'w') + "\n");
    }

    // Icon: a theme name; anything that is not one gives no icon and reads no file.
    shown("Icon named", valid + "Icon=custom-icon\n", label, QStringLiteral("custom-icon"));
    shown("Icon absent", valid, label, defaultIcon);
    shown("Icon empty", valid + "Icon=\n", label, QString());
    shown("Icon absolute path", valid + "Icon=@THEMES@/brisna-test/16x16/apps/custom-icon.png\n", label,
          QString());
    shown("Icon ..", valid + "Icon=..\n", label, QString());
    shown("Icon climbing out", valid + "Icon=../../../../../../../../usr/share/pixmaps/debian-logo\n", label,
          QString());
    shown("Icon with spaces", valid + "Icon=dialog password\n", label, QString());
    shown("Icon of 64 KiB", valid + "Icon=" + QByteArray(65536, 'i') + "\n", label, QString());
    shown("Icon with a NUL", valid + QByteArray("Icon=custom\0icon\n", 17), label, QString());
}

void tst_HostileAskFiles::hostileAskFile()
{
    QFETCH(AskEntry, entry);
    QFETCH(QByteArray, content);
    QFETCH(qint64, size);
    QFETCH(int, socketLength);
    QFETCH(QStringList, readWarnings);
    QFETCH(bool, dialogShown);
    QFETCH(QString, prompt);
    QFETCH(QString, icon);
    QFETCH(bool, closesByItself);
    QFETCH(QStringList, cancelWarnings);
    QFETCH(QByteArray, reply);

    const QString socketPath
        = socketLength == 0 ? inRoot(QStringLiteral("reply")) : pathOfLength(root->path(), socketLength);
    QCOMPARE(QFile::encodeName(socketPath).size(),
             socketLength == 0 ? QFile::encodeName(socketPath).size() : qsizetype(socketLength));
    // A socket cannot be bound at a path that fills the address: bind short, then rename.
    AskRequester requester(socketPath, socketLength == 0 ? QString() : inRoot(QStringLiteral("short")));
    QVERIFY(requester.isValid());
    // Named by no file: whatever happens, nothing may arrive here.
    AskRequester bystander(inRoot(QStringLiteral("bystander")));
    QVERIFY(bystander.isValid());
    // Sockets that relative spellings of a Socket= reach from the working directory, the root here:
    // nothing may arrive there either.
    const QString workingDirectory = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root->path()));
    const auto restoreWorkingDirectory = qScopeGuard([&] { QDir::setCurrent(workingDirectory); });
    // Joined by hand: QDir takes a name beginning with ':' for a resource path of its own.
    const auto underRoot
        = [this](const char *relative) { return root->path() + u'/' + QLatin1String(relative); };
    QVERIFY(QDir().mkdir(underRoot(":")) && QDir().mkdir(underRoot("qrc:")));
    std::vector<std::unique_ptr<AskRequester>> relativeBystanders;
    for (const char *relative : {":/x", ":x", "qrc:/x", "x"}) {
        relativeBystanders.push_back(std::make_unique<AskRequester>(underRoot(relative), bystander.pid()));
        QVERIFY(relativeBystanders.back()->isValid());
    }

    QFile regular(inRoot(QStringLiteral("regular")));
    QVERIFY(regular.open(QIODevice::WriteOnly));
    regular.close();
    QVERIFY(QFile::link(inRoot(QStringLiteral("nowhere")), inRoot(QStringLiteral("dangling"))));
    QVERIFY(QFile::link(inRoot(QStringLiteral("loop-b")), inRoot(QStringLiteral("loop-a"))));
    QVERIFY(QFile::link(inRoot(QStringLiteral("loop-a")), inRoot(QStringLiteral("loop-b"))));
    const int stream = bindSocket(inRoot(QStringLiteral("stream")), SOCK_STREAM);
    QVERIFY(stream >= 0);
    const auto closeStream = qScopeGuard([stream] { (void)::close(stream); });
    const pid_t zombie = content.contains("@ZOMBIE@") ? zombieProcessId() : -1;
    const auto reapZombie = qScopeGuard([zombie] {
        if (zombie > 0)
            (void)::waitpid(zombie, nullptr, 0);
    });

    content.replace("@PID@", QByteArray::number(requester.pid()));
    content.replace("@SOCKET@", QFile::encodeName(socketPath));
    content.replace("@ROOT@", QFile::encodeName(root->path()));
    content.replace("@REGULAR@", QFile::encodeName(regular.fileName()));
    content.replace("@DANGLING@", QFile::encodeName(inRoot(QStringLiteral("dangling"))));
    content.replace("@LOOP@", QFile::encodeName(inRoot(QStringLiteral("loop-a"))));
    content.replace("@STREAM@", QFile::encodeName(inRoot(QStringLiteral("stream"))));
    content.replace("@GONE@", QByteArray::number(exitedProcessId()));
    content.replace("@ZOMBIE@", QByteArray::number(zombie));
    content.replace("@NOW@", QByteArray::number(nowMicroseconds()));
    content.replace("@FAR@", QByteArray::number(nowMicroseconds() + 10ULL * 365 * 24 * 3600 * 1000000));
    content.replace("@THEMES@", QFile::encodeName(iconThemes.path()));
    if (size > 0) {
        const qsizetype fill = size - (content.size() - 6);
        QVERIFY(content.contains("@FILL@") && fill >= 0);
        content.replace("@FILL@", QByteArray(fill, 'x'));
        QCOMPARE(content.size(), size);
    }

    startAgent();
    const QString path = askPath(QStringLiteral("ask.hostile"));
    std::unique_ptr<AskRequester> socketEntry;
    QVERIFY(makeEntry(entry, path, content, inRoot(QStringLiteral("target")), socketEntry));
    if (entry == AskEntry::Directory)
        QVERIFY(!writeAskFile(path, QStringLiteral("ask.inner"), content).isEmpty());

    // Several scans: a file is read at most once, so each warning appears once.
    agent->scanDirectory();
    QPointer<AskPasswordDialog> dialog = shownDialog();
    if (entry != AskEntry::Regular) {
        // What a scan listed may have been swapped since: handed over directly it must not block either.
        agent->processAskFile(path);
    }
    agent->scanDirectory();
    agent->scanDirectory();
    QCOMPARE(shownDialogs().size(), dialogShown ? 1 : 0);
    QCOMPARE(dialog != nullptr, dialogShown);
    QCOMPARE(agent->isKnownFile(path), entry == AskEntry::Regular);

    QStringList expected;
    for (const QString &warning : std::as_const(readWarnings))
        expected.append(QString(warning).replace(QStringLiteral("@ASK@"), quoted(path)));
    COMPARE_MESSAGES(expected);

    if (dialog) {
        if (!prompt.isNull())
            QVERIFY2(dialog->prompt() == prompt, qPrintable(dialog->prompt().left(200)));
        if (icon != u"*") {
            QCOMPARE(dialog->icon().isNull(), icon.isEmpty());
            QCOMPARE(dialog->windowIcon().isNull(), icon.isEmpty());
            if (!icon.isEmpty())
                QCOMPARE(dialog->icon().name(), icon);
        }
        // However long the message, the dialog stays usable on the screen.
        const QRect screen = dialog->screen()->availableGeometry();
        QVERIFY2(dialog->width() <= screen.width() && dialog->height() <= screen.height(),
                 qPrintable(QStringLiteral("%1x%2 on %3x%4")
                                .arg(dialog->width())
                                .arg(dialog->height())
                                .arg(screen.width())
                                .arg(screen.height())));
    }

    if (dialog && closesByItself) {
        QTRY_VERIFY(shownDialogs().isEmpty());
    } else if (dialog) {
        dialog->reject();
        if (!reply.isEmpty()) {
            QTRY_VERIFY(shownDialogs().isEmpty());
            const QList<QByteArray> received = requester.receiveAll();
            QCOMPARE(received.size(), 1);
            QVERIFY(received.first() == reply);
        } else {
            // The send failed: the dialog goes all the same, and nothing arrives.
            QVERIFY(shownDialogs().isEmpty());
        }
        for (const QString &warning : std::as_const(cancelWarnings))
            expected.append(
                QString(warning)
                    .replace(QStringLiteral("@SOCKET@"), quoted(socketPath))
                    .replace(QStringLiteral("@STREAM@"), quoted(inRoot(QStringLiteral("stream")))));
    }
    QVERIFY(requester.receiveAll().isEmpty());
    QVERIFY(bystander.receiveAll().isEmpty());
    for (const auto &relativeBystander : relativeBystanders)
        QVERIFY(relativeBystander->receiveAll().isEmpty());
    socketEntry.reset();
    // An ended request's file stays known and is not shown again.
    agent->scanDirectory();
    QVERIFY(shownDialogs().isEmpty());
    COMPARE_MESSAGES(expected);
    verifyNothingLeft();
}

void tst_HostileAskFiles::fileGrowingDuringRead_data()
{
    QTest::addColumn<qint64>("grownSize");
    QTest::addColumn<bool>("dialogShown");
    QTest::newRow("to exactly 1 MiB") << qint64(1048576) << true;
    QTest::newRow("to 1 MiB and one byte") << qint64(1048577) << false;
    QTest::newRow("to 3 MiB") << qint64(3 * 1048576) << false;
}

// A requester still appending while the agent reads: the file passes the size check and then grows
// before the read. What was read decides, never more than the limit: the request as read within it,
// or nothing, and the file stays known.
void tst_HostileAskFiles::fileGrowingDuringRead()
{
    QFETCH(qint64, grownSize);
    QFETCH(bool, dialogShown);

    AskRequester requester(inRoot(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    startAgent();
    const QString path
        = writeAskFile(askDir, QStringLiteral("ask.grow"), requester.askFile("Message=growing\n"));
    QVERIFY(!path.isEmpty());
    const qint64 size = QFileInfo(path).size();
    QVERIFY(GrowAfterSizeCheck::arm(path, '#' + QByteArray(grownSize - size - 2, 'g') + '\n'));
    agent->processAskFile(path);
    QVERIFY2(GrowAfterSizeCheck::finish(), "the agent took no size of the file before reading it");
    QCOMPARE(QFileInfo(path).size(), grownSize);

    QVERIFY(agent->isKnownFile(path));
    QCOMPARE(shownDialogs().size(), dialogShown ? 1 : 0);
    if (AskPasswordDialog *dialog = shownDialog()) {
        QCOMPARE(dialog->prompt(), QStringLiteral("growing"));
        dialog->reject();
        QCOMPARE(requester.receiveAll(), QList<QByteArray> {"-"});
    }
    // Known, it is not read again, however large it is now.
    agent->scanDirectory();
    QVERIFY(shownDialogs().isEmpty());
    QVERIFY(requester.receiveAll().isEmpty());
    COMPARE_MESSAGES(QStringList());
    verifyNothingLeft();
}

void tst_HostileAskFiles::askDirectoryFault_data()
{
    QTest::addColumn<QString>("fault");
    // A request written beforehand into where the directory then leads is shown.
    QTest::addColumn<bool>("nextShown");
    // Why the directory cannot be used meanwhile, said once; empty when it can.
    QTest::addColumn<QString>("unusable");

    QTest::newRow("replaced by a symbolic link to another directory")
        << QStringLiteral("link") << true << QString();
    QTest::newRow("replaced by a dangling symbolic link")
        << QStringLiteral("dangling") << false << QStringLiteral("No such file or directory");
    QTest::newRow("replaced by a regular file")
        << QStringLiteral("file") << false << QStringLiteral("Not a directory");
    // Made again at once.
    QTest::newRow("removed") << QStringLiteral("removed") << false << QString();
    QTest::newRow("made unreadable") << QStringLiteral("unreadable") << false
                                     << QStringLiteral("Permission denied");
}

// The ask directory changes under a shown request: the request ends without a reply, the agent says
// once that the directory cannot be used, if so, and serves it again once it is sound, saying so.
void tst_HostileAskFiles::askDirectoryFault()
{
    QFETCH(QString, fault);
    QFETCH(bool, nextShown);
    QFETCH(QString, unusable);

    if (fault == u"unreadable" && ::geteuid() == 0)
        QSKIP("permissions do not stop root from reading the directory");

    AskRequester first(inRoot(QStringLiteral("first")));
    AskRequester next(inRoot(QStringLiteral("next")));
    AskRequester later(inRoot(QStringLiteral("later")));
    QVERIFY(first.isValid() && next.isValid() && later.isValid());
    startAgent();
    QPointer<AskPasswordDialog> dialog = writeAndScan(first, QStringLiteral("ask.first"), "Message=first\n");
    QVERIFY(dialog);

    const QString elsewhere = inRoot(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkdir(elsewhere));
    QVERIFY(!writeAskFile(elsewhere, QStringLiteral("ask.next"), next.askFile("Message=next\n")).isEmpty());
    const QString moved = inRoot(QStringLiteral("moved"));
    const QByteArray encoded = QFile::encodeName(askDir);
    if (fault == u"link") {
        QVERIFY(QDir().rename(askDir, moved));
        QVERIFY(QFile::link(elsewhere, askDir));
    } else if (fault == u"dangling") {
        QVERIFY(QDir().rename(askDir, moved));
        QVERIFY(QFile::link(inRoot(QStringLiteral("nowhere")), askDir));
    } else if (fault == u"file") {
        QVERIFY(QDir().rename(askDir, moved));
        QFile blocker(askDir);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else if (fault == u"removed") {
        QVERIFY(QDir(askDir).removeRecursively());
    } else if (fault == u"unreadable") {
        QCOMPARE(::chmod(encoded.constData(), 0), 0);
    }

    // Noticed through the watcher or, at the latest, the periodic scan.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog || !dialog->isVisible(), 10000);
    if (nextShown) {
        QTRY_VERIFY(shownDialog() && shownDialog()->prompt() == u"next");
        shownDialog()->reject();
        QCOMPARE(next.receiveAll(), QList<QByteArray> {"-"});
    }
    QTest::qWait(100);
    QVERIFY(shownDialogs().isEmpty());
    QVERIFY(first.receiveAll().isEmpty());
    QVERIFY(next.receiveAll().isEmpty());

    // Put right, the directory is served again.
    if (fault == u"unreadable") {
        QCOMPARE(::chmod(encoded.constData(), 0700), 0);
    } else if (fault != u"removed") {
        QVERIFY(QFile::remove(askDir));
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(askDir).isDir() && !QFileInfo(askDir).isSymLink(), 10000);
    QVERIFY(!writeAskFile(askDir, QStringLiteral("ask.later"), later.askFile("Message=later\n")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(shownDialog() && shownDialog()->prompt() == u"later", 10000);
    shownDialog()->reject();
    QCOMPARE(later.receiveAll(), QList<QByteArray> {"-"});
    QVERIFY(first.receiveAll().isEmpty());
    const QString directory = QStringLiteral("The ask-password directory \"%1\"").arg(askDir);
    QStringList expected;
    if (!unusable.isEmpty()) {
        expected = {directory + QStringLiteral(" cannot be used: ") + unusable
                        + QStringLiteral("; no request is seen until it can"),
                    directory + QStringLiteral(" can be used again")};
    }
    COMPARE_MESSAGES(expected);
    verifyNothingLeft();
}

void tst_HostileAskFiles::requesterKilledWhileShown_data()
{
    QTest::addColumn<int>("signalNumber");
    // SIGKILL leaves the ask file and the socket file behind; SIGTERM lets the requester remove them.
    QTest::newRow("SIGKILL") << int(SIGKILL);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// A real requester program dies while its dialog is shown: the dialog closes without a reply, and
// what the requester left behind is not shown again.
void tst_HostileAskFiles::requesterKilledWhileShown()
{
    QFETCH(int, signalNumber);

    startAgent();
    QProcess requester;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root->path());
    requester.setProcessEnvironment(environment);
    requester.start(QStringLiteral(ASK_REQUESTER_PROGRAM),
                    {QStringLiteral("--ask-dir"), askDir, QStringLiteral("--message"),
                     QStringLiteral("killed"), QStringLiteral("--timeout"), QStringLiteral("0")});
    QVERIFY(requester.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(shownDialog() && shownDialog()->prompt() == u"killed", 10000);
    QPointer<AskPasswordDialog> dialog = shownDialog();
    const QStringList askFiles = QDir(askDir).entryList({QStringLiteral("ask.*")}, QDir::Files);
    QCOMPARE(askFiles.size(), 1);

    QCOMPARE(::kill(pid_t(requester.processId()), signalNumber), 0);
    QVERIFY(requester.waitForFinished(10000));
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(shownDialogs().isEmpty());
    const QStringList left = QDir(askDir).entryList({QStringLiteral("ask.*")}, QDir::Files);
    QCOMPARE(left.isEmpty(), signalNumber != SIGKILL);
    // The stale file stays known: the periodic scans neither show it nor read it again.
    QTest::qWait(1200);
    QVERIFY(shownDialogs().isEmpty());
    // Nothing was sent: a send to the dead socket would have been refused, with a warning.
    COMPARE_MESSAGES(QStringList());
    verifyNothingLeft();
}

// The requester removes its socket while its dialog is shown: the answer cannot be delivered, the
// request ends at once without a message in the dialog, and the next one is shown.
void tst_HostileAskFiles::socketRemovedWhileShown()
{
    AskRequester first(inRoot(QStringLiteral("first")));
    AskRequester next(inRoot(QStringLiteral("next")));
    QVERIFY(first.isValid() && next.isValid());
    startAgent();
    QPointer<AskPasswordDialog> dialog = writeAndScan(first, QStringLiteral("ask.a"), "Message=first\n");
    QVERIFY(dialog);
    QVERIFY(!writeAskFile(askDir, QStringLiteral("ask.b"), next.askFile("Message=next\n")).isEmpty());

    first.removeSocketFile();
    // Someone else's socket left in its place would be a different file: not here, the path is free.
    dialog->reject();
    QVERIFY(!dialog || !dialog->isVisible());
    QVERIFY(shownDialog() && shownDialog()->prompt() == u"next");
    QCOMPARE(shownDialog()->errorMessage(), QString());
    shownDialog()->reject();
    QCOMPARE(next.receiveAll(), QList<QByteArray> {"-"});
    QVERIFY(first.receiveAll().isEmpty());
    COMPARE_MESSAGES(
        QStringList {QStringLiteral("Failed to send password response: No such file or directory")});
    verifyNothingLeft();
}

// A receive queue that stays full: every confirmation fails the same way, brings the dialog back and
// costs no descriptor; once there is room, exactly the last answer arrives.
void tst_HostileAskFiles::repeatedFailedSends()
{
    AskRequester requester(inRoot(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    QVERIFY(requester.fillQueue());
    startAgent();
    QPointer<AskPasswordDialog> dialog = writeAndScan(requester, QStringLiteral("ask.full"));
    QVERIFY(dialog);
    const QMap<int, QString> whileShown = openDescriptors();

    const int attempts = 25;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Confirmed directly: the keys and the delay before a confirmation counts have tests of their own.
        QLineEdit *line = dialog->findChild<VPasswordLineEdit *>()->lineEdit();
        line->setText(QStringLiteral("not-a-secret-%1").arg(attempt));
        dialog->accept();
        QVERIFY(!dialog->isVisible());
        QTRY_VERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->errorMessage(), sendError);
        QCOMPARE(shownDialogs().size(), 1);
    }
    ASKTEST_VERIFY_NO_NEW_DESCRIPTORS(whileShown);
    COMPARE_MESSAGES(QStringList(
        attempts, QStringLiteral("Failed to send password response: Resource temporarily unavailable")));

    const QList<QByteArray> queued = requester.receiveAll();
    QVERIFY(!queued.isEmpty());
    QVERIFY(std::all_of(queued.cbegin(), queued.cend(),
                        [](const QByteArray &datagram) { return datagram == "x"; }));
    dialog->reject();
    QCOMPARE(requester.receiveAll(), QList<QByteArray> {"-"});
    QVERIFY(shownDialogs().isEmpty());
    verifyNothingLeft();
}

void tst_HostileAskFiles::failedSendThenRequestEnds_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("deadline reached during the retry") << QStringLiteral("deadline");
    QTest::newRow("requester exits during the retry") << QStringLiteral("exit");
    QTest::newRow("ask file removed during the retry") << QStringLiteral("file");
    QTest::newRow("ask directory removed during the retry") << QStringLiteral("directory");
}

// The send failed and the dialog is back with its message; then the request ends another way. The
// dialog closes, no answer is ever delivered, and nothing is left.
void tst_HostileAskFiles::failedSendThenRequestEnds()
{
    QFETCH(QString, end);

    AskRequester requester(inRoot(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    QVERIFY(requester.fillQueue());
    startAgent();
    // Long enough to see the message on a slow machine, short enough to wait for.
    const QByteArray deadline = end == u"deadline"
        ? "NotAfter=" + QByteArray::number(nowMicroseconds() + 1500000) + "\n"
        : QByteArray();
    const QString path = askPath(QStringLiteral("ask.retry"));
    QPointer<AskPasswordDialog> dialog = writeAndScan(requester, QStringLiteral("ask.retry"), deadline);
    QVERIFY(dialog);

    QLineEdit *line = dialog->findChild<VPasswordLineEdit *>()->lineEdit();
    line->setText(QStringLiteral("not-a-secret"));
    // Confirmed directly, within the deadline: the delay before a confirmation counts has tests of its own.
    dialog->accept();
    QTRY_VERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->errorMessage(), sendError);

    if (end == u"exit")
        requester.exit();
    else if (end == u"file")
        QVERIFY(QFile::remove(path));
    else if (end == u"directory")
        QVERIFY(QDir(askDir).removeRecursively());
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
    QVERIFY(shownDialogs().isEmpty());

    const QList<QByteArray> queued = requester.receiveAll();
    QVERIFY(std::all_of(queued.cbegin(), queued.cend(),
                        [](const QByteArray &datagram) { return datagram == "x"; }));
    QStringList expected {
        QStringLiteral("Failed to send password response: Resource temporarily unavailable")};
    // A deadline that passes says so in the log as well.
    if (end == u"deadline")
        expected.append(QStringLiteral("Password request expired before it was answered: \"") + path + u'"');
    COMPARE_MESSAGES(expected);
    verifyNothingLeft();
}

QTEST_MAIN(tst_HostileAskFiles)
#include "tst_hostileaskfiles.moc"
