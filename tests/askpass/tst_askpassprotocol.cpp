// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// drevana-askpass as a process, with the test as its password agent: the ask file it writes, how each
// way a request ends leaves nothing behind, the command line, and where the password goes.
#include "askfileparser.h"
#include "askpassrun.h"
#include "randompassword.h"
#include "systemaskdirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

#include <grp.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

enum class Ending { Answer, Cancel, Timeout, NoAgent, Interrupt, Terminate, HangUp, CallerExits };

// The keys of ask-file content in their order, without their values.
QStringList keysOf(const QByteArray &content)
{
    QStringList keys;
    for (const QByteArray &line : content.split('\n')) {
        if (const qsizetype equals = line.indexOf('='); equals > 0)
            keys.append(QString::fromUtf8(line.first(equals)));
    }
    return keys;
}

quint64 monotonicMicroseconds()
{
    timespec now {};
    (void)::clock_gettime(CLOCK_MONOTONIC, &now);
    return quint64(now.tv_sec) * 1000000u + quint64(now.tv_nsec) / 1000u;
}

// The children of pid, from /proc.
QList<pid_t> childrenOf(qint64 pid)
{
    QFile file(u"/proc/%1/task/%1/children"_s.arg(pid));
    QList<pid_t> children;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &number : file.readAll().simplified().split(' '))
            if (!number.isEmpty())
                children.append(pid_t(number.toInt()));
    }
    return children;
}

// Whether pid has exited: gone, or a zombie that nobody has reaped yet.
bool hasExited(pid_t pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray content = stat.readAll();
    const qsizetype end = content.lastIndexOf(')');
    return end < 0 || content.mid(end + 2, 1) == "Z";
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class tst_AskpassProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesTheAskFile_data();
    void writesTheAskFile();
    void writesTheKeysOfSystemdsRequesters();
    void leavesNothingBehind_data();
    void leavesNothingBehind();
    void refusesPromptsWithoutTextAnswers_data();
    void refusesPromptsWithoutTextAnswers();
    void readsItsCommandLine_data();
    void readsItsCommandLine();
    void passwordGoesOnlyToStandardOutput();
    void isNotDumpable();
};

void tst_AskpassProtocol::writesTheAskFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("echo");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<int>("timeout");

    QTest::newRow("git's user name, with echo") << QStringList {u"Username for 'https://example.invalid': "_s}
                                                << u"1"_s << u"dialog-password"_s << 90;
    QTest::newRow("git's password, hidden") << QStringList {u"Password for 'https://u@example.invalid': "_s}
                                            << u"0"_s << u"dialog-password"_s << 90;
    QTest::newRow("--echo, --icon, --timeout")
        << QStringList {u"--echo"_s, u"--icon"_s, u"network-vpn"_s, u"--timeout=30"_s, u"Token:"_s} << u"1"_s
        << u"network-vpn"_s << 30;
    QTest::newRow("no deadline") << QStringList {u"--timeout"_s, u"0"_s, u"Passphrase:"_s} << u"0"_s
                                 << u"dialog-password"_s << 0;
}

void tst_AskpassProtocol::writesTheAskFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, timeout);

    AskpassRun askpass;
    const quint64 before = monotonicMicroseconds();
    QVERIFY(askpass.start(arguments));
    const QString askFile = askpass.waitForAskFile();
    QVERIFY2(!askFile.isEmpty(), askpass.standardError());
    const quint64 after = monotonicMicroseconds();

    const AskFields fields = parseAskFile(AskpassRun::read(askFile));
    // The caller asks, here the test itself.
    QCOMPARE(fields.value(AskKey::pid), QString::number(::getpid()));
    QCOMPARE(fields.value(AskKey::message), arguments.constLast().trimmed());
    QTEST(fields.value(AskKey::echo), "echo");
    QTEST(fields.value(AskKey::icon), "icon");
    QCOMPARE(fields.value(AskKey::silent), u"0"_s);
    const quint64 notAfter = fields.value(AskKey::notAfter).toULongLong();
    if (timeout == 0) {
        QCOMPARE(notAfter, 0u);
    } else {
        QVERIFY(notAfter >= before + quint64(timeout) * 1000000u);
        QVERIFY(notAfter <= after + quint64(timeout) * 1000000u);
    }

    // The socket is in a directory of its own that only this user enters.
    const QFileInfo socket(fields.value(AskKey::socket));
    QVERIFY(socket.isAbsolute());
    QCOMPARE(socket.absolutePath().section(u'/', 0, -2), askpass.runtimeDirectory());
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(socket.filePath()).constData(), &status), 0);
    QVERIFY(S_ISSOCK(status.st_mode));
    QCOMPARE(::stat(QFile::encodeName(socket.absolutePath()).constData(), &status), 0);
    QCOMPARE(status.st_mode & 07777, 0700u);
    QCOMPARE(status.st_uid, ::getuid());
}

// The same keys in the same order as systemd 252's systemd-ask-password writes, whose file is kept
// from a run in the system-wide ask directory.
void tst_AskpassProtocol::writesTheKeysOfSystemdsRequesters()
{
    SystemAskDirectory systemDirectory;
    QString whyNot;
    if (!systemDirectory.prepare(&whyNot))
        QSKIP(qPrintable(whyNot));
    if (QStandardPaths::findExecutable(u"systemd-ask-password"_s).isEmpty())
        QSKIP("systemd-ask-password is not installed (Debian package systemd)");
    QVERIFY(systemDirectory.lock());

    QProcess systemd;
    systemd.start(u"systemd-ask-password"_s,
                  {u"--no-tty"_s, u"--timeout=60"_s, u"--icon=dialog-password"_s, u"Passphrase:"_s});
    QVERIFY(systemd.waitForStarted(10000));
    QByteArray systemdFile;
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QStringList files = QDir(SystemAskDirectory::path()).entryList({u"ask.*"_s}, QDir::Files);
            for (const QString &name : files) {
                const QByteArray content = AskpassRun::read(SystemAskDirectory::path() + u'/' + name);
                if (content.contains(QByteArray("PID=") + QByteArray::number(systemd.processId()) + '\n'))
                    systemdFile = content;
            }
            return !systemdFile.isEmpty();
        },
        30000));
    systemd.kill();
    (void)systemd.waitForFinished(10000);

    AskpassRun askpass;
    QVERIFY(askpass.start({u"Passphrase:"_s}));
    const QString askFile = askpass.waitForAskFile();
    QVERIFY(!askFile.isEmpty());
    const QByteArray ours = AskpassRun::read(askFile);
    QVERIFY(ours.startsWith("[Ask]\n"));
    QVERIFY(systemdFile.startsWith("[Ask]\n"));
    QCOMPARE(keysOf(ours), keysOf(systemdFile));
}

void tst_AskpassProtocol::leavesNothingBehind_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("answer") << Ending::Answer << QStringList {} << 0 << QByteArray();
    QTest::newRow("cancel") << Ending::Cancel << QStringList {} << 1
                            << QByteArray("drevana-askpass: the request was cancelled\n");
    QTest::newRow("timeout") << Ending::Timeout << QStringList {u"--timeout=1"_s} << 1
                             << QByteArray("drevana-askpass: timed out waiting for an answer\n");
    QTest::newRow("no agent") << Ending::NoAgent << QStringList {u"--timeout=1"_s} << 1
                              << QByteArray("drevana-askpass: no password agent answered (is zond running in "
                                            "this session?)\n");
    QTest::newRow("SIGINT") << Ending::Interrupt << QStringList {} << SIGINT << QByteArray();
    QTest::newRow("SIGTERM") << Ending::Terminate << QStringList {} << SIGTERM << QByteArray();
    QTest::newRow("SIGHUP") << Ending::HangUp << QStringList {} << SIGHUP << QByteArray();
    QTest::newRow("caller exits") << Ending::CallerExits << QStringList {} << -1 << QByteArray();
}

// However a request ends, the ask file, the socket and its directory are gone afterwards.
void tst_AskpassProtocol::leavesNothingBehind()
{
    QFETCH(Ending, ending);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, error);

    AskpassRun askpass;
    if (ending == Ending::CallerExits)
        askpass.setWrapper(u"\"$0\" \"$@\"; exit $?"_s);
    const QString prompt = u"Password for 'https://u@example.invalid': "_s;
    QVERIFY(askpass.start(options + QStringList {prompt}));
    // The test as an agent that has not read the file yet only lists the directory.
    const QString askFile = askpass.waitForAskFile();
    QVERIFY2(!askFile.isEmpty(), askpass.standardError());
    QVERIFY(!askpass.leftovers().isEmpty());
    const QString password = randomPassword(24);

    switch (ending) {
    case Ending::Answer:
        QVERIFY(AskpassRun::answer(askFile, "+" + password.toUtf8()));
        break;
    case Ending::Cancel:
        QVERIFY(AskpassRun::answer(askFile, "-"));
        break;
    case Ending::Timeout:
        // An agent has read the file: the request was shown, and nobody answered in time.
        QVERIFY(!AskpassRun::read(askFile).isEmpty());
        break;
    case Ending::NoAgent:
        break;
    case Ending::Interrupt:
    case Ending::Terminate:
    case Ending::HangUp:
        ::kill(pid_t(askpass.process().processId()), exitCode);
        break;
    case Ending::CallerExits: {
        // The shell is the caller, and the one the agent watches.
        const qint64 caller = askpass.process().processId();
        QCOMPARE(parseAskFile(AskpassRun::read(askFile)).value(AskKey::pid), QString::number(caller));
        const QList<pid_t> children = childrenOf(caller);
        QCOMPARE(children.size(), 1);
        askpass.process().kill();
        QVERIFY(askpass.waitForExit(10000));
        QTRY_VERIFY_WITH_TIMEOUT(hasExited(children.constFirst()), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(askpass.leftovers(), QStringList(), 10000);
        return;
    }
    }

    QVERIFY(askpass.waitForExit(30000));
    const bool bySignal
        = ending == Ending::Interrupt || ending == Ending::Terminate || ending == Ending::HangUp;
    QCOMPARE(askpass.process().exitStatus(), bySignal ? QProcess::CrashExit : QProcess::NormalExit);
    QCOMPARE(askpass.process().exitCode(), exitCode);
    QCOMPARE(askpass.standardError(), error);
    QVERIFY2(askpass.standardOutput() == (ending == Ending::Answer ? password.toUtf8() + '\n' : QByteArray()),
             "standard output is not the password and a newline");
    QCOMPARE(askpass.leftovers(), QStringList());
}

void tst_AskpassProtocol::refusesPromptsWithoutTextAnswers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("confirm") << u"confirm"_s
                             << QByteArray(
                                    "drevana-askpass: cannot ask for a confirmation: the password agent "
                                    "takes only text answers\n");
    QTest::newRow("none") << u"none"_s
                          << QByteArray(
                                 "drevana-askpass: cannot show a notice: the password agent takes only "
                                 "text answers\n");
}

// ssh's yes/no questions and its notices (a security key waiting for a touch) have no text answer: they
// are refused at once, which ssh takes as "no".
void tst_AskpassProtocol::refusesPromptsWithoutTextAnswers()
{
    QFETCH(QString, kind);
    AskpassRun askpass;
    askpass.setEnvironmentVariable(u"SSH_ASKPASS_PROMPT"_s, kind);
    QVERIFY(askpass.start({u"Allow use of key /home/u/.ssh/id_ed25519?"_s}));
    QVERIFY(askpass.waitForExit(30000));
    QCOMPARE(askpass.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(askpass.process().exitCode(), 1);
    QTEST(askpass.standardError(), "error");
    QCOMPARE(askpass.standardOutput(), QByteArray());
    QCOMPARE(askpass.leftovers(), QStringList());
}

void tst_AskpassProtocol::readsItsCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("--help") << QStringList {u"--help"_s} << 0 << u"^Usage: drevana-askpass \\[OPTION\\]"_s
                            << QByteArray();
    QTest::newRow("--version") << QStringList {u"--version"_s} << 0
                               << u"^drevana-askpass %1\n$"_s.arg(QRegularExpression::escape(BRISNA_VERSION))
                               << QByteArray();
    QTest::newRow("bad option") << QStringList {u"--bogus"_s, u"Q"_s} << 2 << u"^$"_s
                                << QByteArray("drevana-askpass: unknown option --bogus (see drevana-askpass "
                                              "--help)\n");
}

void tst_AskpassProtocol::readsItsCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    AskpassRun askpass;
    QVERIFY(askpass.start(arguments));
    QVERIFY(askpass.waitForExit(30000));
    QTEST(askpass.process().exitCode(), "exitCode");
    QVERIFY2(QString::fromUtf8(askpass.standardOutput()).contains(QRegularExpression(output)),
             askpass.standardOutput());
    QTEST(askpass.standardError(), "error");
    QCOMPARE(askpass.leftovers(), QStringList());
}

// Every read, write and datagram of the program, and every program it runs, under strace: the
// password is in the datagram it receives and in its one write to standard output, nowhere else.
void tst_AskpassProtocol::passwordGoesOnlyToStandardOutput()
{
    if (QStandardPaths::findExecutable(u"strace"_s).isEmpty())
        QSKIP("strace is not installed (Debian package strace)");
    AskpassRun askpass;
    // LeakSanitizer's check at exit cannot run under a tracer; the sanitizer build keeps the rest.
    if (const QByteArray options = qgetenv("ASAN_OPTIONS"); !options.isEmpty())
        askpass.setEnvironmentVariable(u"ASAN_OPTIONS"_s,
                                       QString::fromLocal8Bit(options) + u":detect_leaks=0"_s);
    // strace writes what it sees to its standard error, which stays in the test's memory.
    askpass.setWrapper(
        u"exec strace -f -qq -s 65536 -e trace=read,write,recvfrom,recvmsg,sendto,execve \"$0\" \"$@\""_s);
    QVERIFY(askpass.start({u"--timeout=60"_s, u"[sudo] password for u: "_s}));
    const QString askFile = askpass.waitForAskFile();
    QVERIFY2(!askFile.isEmpty(), "no ask file under strace");
    const QByteArray password = randomPassword(24).toUtf8();
    QVERIFY(AskpassRun::answer(askFile, "+" + password));
    QVERIFY(askpass.waitForExit(30000));
    QCOMPARE(askpass.process().exitCode(), 0);
    QVERIFY2(askpass.standardOutput() == password + '\n',
             "standard output is not the password and a newline");

    const QList<QByteArray> trace = askpass.standardError().split('\n');
    QVERIFY(std::any_of(trace.begin(), trace.end(),
                        [](const QByteArray &line) { return line.startsWith("execve("); }));
    QStringList callsWithPassword;
    for (const QByteArray &line : trace) {
        if (line.contains(password))
            callsWithPassword.append(QString::fromLatin1(line.left(line.indexOf('('))));
    }
    QCOMPARE(callsWithPassword, (QStringList {u"recvmsg"_s, u"write"_s}));
    const qsizetype write
        = trace.indexOf(*std::find_if(trace.begin(), trace.end(), [&](const QByteArray &line) {
              return line.startsWith("write(") && line.contains(password);
          }));
    QVERIFY2(trace.at(write).startsWith("write(1, "),
             "the password was written elsewhere than to standard output");
    QCOMPARE(askpass.leftovers(), QStringList());
}

// Not dumpable: the kernel then gives its /proc files to root, and only root reads its memory.
void tst_AskpassProtocol::isNotDumpable()
{
    if (::geteuid() != 0)
        QSKIP("telling a non-dumpable process by its /proc files needs another user than the test's: root");
    constexpr uid_t nobody = 65534;
    AskpassRun askpass;
    QVERIFY(::chown(QFile::encodeName(askpass.runtimeDirectory()).constData(), nobody, nobody) == 0);
    askpass.process().setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0
            || ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(127);
    });
    QVERIFY(askpass.start({u"Passphrase:"_s}));
    QVERIFY2(!askpass.waitForAskFile().isEmpty(), askpass.standardError());
    struct stat status;
    const QByteArray environ = "/proc/" + QByteArray::number(askpass.process().processId()) + "/environ";
    QCOMPARE(::stat(environ.constData(), &status), 0);
    QCOMPARE(status.st_uid, 0u);
    // The ask file is this user's, as the agent that serves it wants.
    QCOMPARE(QFileInfo(askpass.waitForAskFile()).ownerId(), nobody);
}

QTEST_GUILESS_MAIN(tst_AskpassProtocol)
#include "tst_askpassprotocol.moc"
