// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// End to end with systemd's own tools as the other side: systemd-ask-password as the service and
// systemd-tty-ask-password-agent as a rival agent. systemd 252 asks only in the system-wide
// /run/systemd/ask-password, so zond gets a runtime directory whose ask directory links there.
#include "privatedisplay.h"
#include "requesterprocess.h"
#include "systemaskdirectory.h"
#include "zondprocess.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString dialogTitle = u"Password Required"_s;
const QByteArray message = "Unlock the test vault";
// Test data, not a secret; the tests compare it and never print it.
const QString nonAsciiPassword = u"pässwörd-Ω€ç"_s;

// systemd's tty agent on a pseudo-terminal of its own, so that the test can read its prompt and
// type an answer.
class TtyAgent
{
public:
    ~TtyAgent()
    {
        if (agent.state() != QProcess::NotRunning) {
            agent.kill();
            (void)agent.waitForFinished(10000);
        }
        if (master >= 0)
            (void)::close(master);
    }

    bool start()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master < 0 || ::grantpt(master) < 0 || ::unlockpt(master) < 0
            || ::ptsname_r(master, name, sizeof name) != 0)
            return false;
        (void)::fcntl(master, F_SETFL, O_NONBLOCK);
        const std::string terminal = name;
        // Between fork and exec: a new session whose controlling terminal is the pty.
        agent.setChildProcessModifier([terminal] {
            (void)::setsid();
            const int fd = ::open(terminal.c_str(), O_RDWR);
            if (fd < 0)
                ::_exit(127);
            (void)::ioctl(fd, TIOCSCTTY, 0);
            for (int stream = 0; stream < 3; ++stream)
                (void)::dup2(fd, stream);
            if (fd > 2)
                (void)::close(fd);
        });
        agent.start(u"systemd-tty-ask-password-agent"_s, {u"--query"_s});
        return agent.waitForStarted(10000);
    }

    // Everything the agent has written to its terminal so far.
    QByteArray screen()
    {
        char buffer[1024];
        ssize_t count;
        while ((count = ::read(master, buffer, sizeof buffer)) > 0)
            output.append(buffer, count);
        return output;
    }

    bool type(const QByteArray &text)
    {
        return ::write(master, text.constData(), text.size()) == text.size();
    }

private:
    QProcess agent;
    int master = -1;
    QByteArray output;
};

} // namespace

class TestZondSystemRequests : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void answersSystemdAskPassword();
    void cancellingGivesSystemdsCancellation();
    void closesWhenAnotherAgentAnswersFirst();

private:
    bool startZond(ZondProcess &zond);
    bool startRequester(RequesterProcess &requester);
    QString waitForDialog();

    PrivateDisplay display;
    SystemAskDirectory systemAskDirectory;
};

void TestZondSystemRequests::initTestCase()
{
    QString whyNot;
    if (!systemAskDirectory.prepare(&whyNot))
        QSKIP(qPrintable(whyNot));
    if (QStandardPaths::findExecutable(u"systemd-ask-password"_s).isEmpty())
        QSKIP("systemd-ask-password is not installed (Debian package systemd)");
    QVERIFY2(systemAskDirectory.lock(), SystemAskDirectory::lockPath());
    QVERIFY2(QFile::exists(QStringLiteral(BRISNA_PLUGIN_DIR) + u"/zq6/zond/drevana.so"_s),
             "drevana is not built");
    if (!display.start(&whyNot))
        QSKIP(qPrintable(u"No private X server: "_s + whyNot));
}

bool TestZondSystemRequests::startZond(ZondProcess &zond)
{
    return zond.linkAskDirectory(SystemAskDirectory::path()) && zond.start(QStringLiteral(BRISNA_PLUGIN_DIR))
        && QTest::qWaitFor([&] { return zond.log().contains("Loaded module \"drevana\""); }, 30000);
}

bool TestZondSystemRequests::startRequester(RequesterProcess &requester)
{
    return requester.start(u"systemd-ask-password"_s,
                           {u"--no-tty"_s, u"--timeout=120"_s, QString::fromLatin1(message)},
                           QProcessEnvironment::systemEnvironment());
}

QString TestZondSystemRequests::waitForDialog()
{
    QStringList windows;
    (void)QTest::qWaitFor([&] { return !(windows = display.windowsTitled(dialogTitle)).isEmpty(); }, 30000);
    return windows.isEmpty() ? QString() : windows.constFirst();
}

void TestZondSystemRequests::answersSystemdAskPassword()
{
    ZondProcess zond(display.name());
    zond.setLoggingRules(u"org.orv.drevana.debug=true"_s);
    QVERIFY(startZond(zond));
    RequesterProcess requester;
    QVERIFY(startRequester(requester));
    const QString dialog = waitForDialog();
    QVERIFY2(!dialog.isEmpty(), zond.log());
    // The dialog names the requester as the system knows it: its unit where the test runs in one,
    // else its program, whose name the kernel keeps only as "systemd-ask-pas".
    const QRegularExpression named(
        u"Requested by (the program systemd-ask-password|the service \\S+\\.(service|scope)) \\(process %1\\)"_s
            .arg(requester.processId()));
    QTRY_VERIFY2_WITH_TIMEOUT(QString::fromUtf8(zond.log()).contains(named), zond.log(), 10000);

    QVERIFY(display.typeInto(dialog, nonAsciiPassword, {u"Return"_s}));
    QVERIFY(requester.waitForExit(30000));
    QCOMPARE(requester.exitCode(), 0);
    QVERIFY2(requester.standardOutput() == nonAsciiPassword.toUtf8() + '\n',
             "systemd-ask-password did not print the typed password");
    QTRY_VERIFY_WITH_TIMEOUT(display.windowsTitled(dialogTitle).isEmpty(), 10000);
}

void TestZondSystemRequests::cancellingGivesSystemdsCancellation()
{
    ZondProcess zond(display.name());
    QVERIFY(startZond(zond));
    RequesterProcess requester;
    QVERIFY(startRequester(requester));
    const QString dialog = waitForDialog();
    QVERIFY2(!dialog.isEmpty(), zond.log());

    QVERIFY(display.typeInto(dialog, {}, {u"Escape"_s}));
    QVERIFY(requester.waitForExit(30000));
    QCOMPARE(requester.exitCode(), 1);
    QVERIFY(requester.standardOutput().isEmpty());
    QCOMPARE(requester.standardError(), "Failed to query password: Operation canceled\n");
    QTRY_VERIFY_WITH_TIMEOUT(display.windowsTitled(dialogTitle).isEmpty(), 10000);
    QVERIFY(zond.isRunning());
}

void TestZondSystemRequests::closesWhenAnotherAgentAnswersFirst()
{
    if (QStandardPaths::findExecutable(u"systemd-tty-ask-password-agent"_s).isEmpty())
        QSKIP("systemd-tty-ask-password-agent is not installed (Debian package systemd)");

    ZondProcess zond(display.name());
    QVERIFY(startZond(zond));
    RequesterProcess requester;
    QVERIFY(startRequester(requester));
    QVERIFY2(!waitForDialog().isEmpty(), zond.log());

    TtyAgent rival;
    QVERIFY(rival.start());
    QTRY_VERIFY_WITH_TIMEOUT(rival.screen().contains(message), 30000);
    // Test data, not a secret.
    QVERIFY(rival.type("answered-on-the-tty\r"));

    QVERIFY(requester.waitForExit(30000));
    QCOMPARE(requester.exitCode(), 0);
    QVERIFY2(requester.standardOutput() == "answered-on-the-tty\n", "the tty agent's answer did not arrive");
    // The request is gone: our dialog closes by itself, without anyone touching it.
    QTRY_VERIFY_WITH_TIMEOUT(display.windowsTitled(dialogTitle).isEmpty(), 20000);
    QVERIFY(zond.isRunning());
}

QTEST_GUILESS_MAIN(TestZondSystemRequests)
#include "tst_zondsystemrequests.moc"
