// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// drevana-askpass as ssh, sudo and git call it, answered through a real zond with drevana on a
// private Xvfb, typed into with xdotool as a user would.
#include "privatedisplay.h"
#include "randompassword.h"
#include "runtool.h"
#include "sessionuser.h"
#include "zondprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <csignal>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString dialogTitle = u"Password Required"_s;

enum class Ending { CallerExits, AskpassTerminated, DeadlinePasses };
// A person looks at a dialog before typing into it; keys typed at once would be refused as typed ahead.
constexpr int humanPauseMs = 1500;

// Test data, not a secret: the passphrase of a key made for the test, compared and never printed.
const QString keyPassphrase = u"correct horse battery"_s;

QString drevanaFile()
{
    return QStringLiteral(BRISNA_PLUGIN_DIR) + u"/zq6/zond/drevana.so"_s;
}

// A program's environment that asks through drevana-askpass at askpass, in zond's session.
QProcessEnvironment askingEnvironment(const ZondProcess &zond, const QString &display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, zond.runtimeDirectory());
    environment.insert(u"DISPLAY"_s, display);
    environment.remove(u"SSH_ASKPASS_PROMPT"_s);
    return environment;
}

// The content of the one ask file in zond's ask directory, empty when there is none.
QByteArray askFile(const ZondProcess &zond)
{
    const QStringList files = QDir(zond.askDirectory()).entryList({u"ask.*"_s}, QDir::Files);
    QFile file(files.size() == 1 ? zond.askDirectory() + u'/' + files.constFirst() : QString());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class tst_AskpassClients : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void sshKeygenReadsAnEncryptedKey_data();
    void sshKeygenReadsAnEncryptedKey();
    void sudoAuthenticates_data();
    void sudoAuthenticates();
    void gitFillsCredentials();
    void everyEndingClosesTheDialog_data();
    void everyEndingClosesTheDialog();

private:
    bool startZond(ZondProcess &zond);
    QString waitForDialog();
    // Waits for the dialog to have the keyboard, then a person's pause, then types.
    bool typeLikeAPerson(const QString &dialog, const QString &text, const QStringList &keys);
    bool namesRequester(ZondProcess &zond, const QString &program, qint64 pid);
    bool prepareSudoUser(QString *whyNot);

    PrivateDisplay display;
    QTemporaryDir work;
    // sudo's test user, with a password of this run, and the copies of the programs it runs.
    std::unique_ptr<SessionUser> sudoUser;
    QString sudoPassword;
    QString sudoersFile;
};

void tst_AskpassClients::initTestCase()
{
    QVERIFY2(QFile::exists(drevanaFile()), "drevana is not built");
    QVERIFY(work.isValid());
    QString whyNot;
    if (!display.start(&whyNot))
        QSKIP(qPrintable(u"No private X server: "_s + whyNot));
}

void tst_AskpassClients::cleanupTestCase()
{
    if (!sudoersFile.isEmpty())
        QFile::remove(sudoersFile);
    sudoUser.reset();
}

bool tst_AskpassClients::startZond(ZondProcess &zond)
{
    zond.setLoggingRules(u"org.orv.drevana.debug=true"_s);
    zond.setEnvironmentVariable(u"DBUS_SESSION_BUS_ADDRESS"_s, u"disabled:"_s);
    return zond.start(QStringLiteral(BRISNA_PLUGIN_DIR)) && zond.waitUntilAgentRuns();
}

QString tst_AskpassClients::waitForDialog()
{
    QStringList windows;
    (void)QTest::qWaitFor([&] { return !(windows = display.windowsTitled(dialogTitle)).isEmpty(); }, 30000);
    return windows.isEmpty() ? QString() : windows.constFirst();
}

bool tst_AskpassClients::typeLikeAPerson(const QString &dialog, const QString &text, const QStringList &keys)
{
    if (!display.waitForFocus(dialog))
        return false;
    QTest::qWait(humanPauseMs);
    return display.typeInto(dialog, text, keys);
}

// The dialog names the caller as the system knows it: its unit where the test runs in one, else its
// program.
bool tst_AskpassClients::namesRequester(ZondProcess &zond, const QString &program, qint64 pid)
{
    const QRegularExpression named(
        u"Requested by (the program %1|the service \\S+\\.(service|scope)) \\(process %2\\)"_s
            .arg(QRegularExpression::escape(program))
            .arg(pid));
    return QTest::qWaitFor([&] { return QString::fromUtf8(zond.log()).contains(named); }, 10000);
}

void tst_AskpassClients::sshKeygenReadsAnEncryptedKey_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("key");

    QTest::newRow("the passphrase") << keyPassphrase << u"Return"_s;
    QTest::newRow("a wrong passphrase") << u"not the passphrase"_s << u"Return"_s;
    QTest::newRow("cancel") << QString() << u"Escape"_s;
}

// ssh-keygen -y prints the public key of a key it can decrypt, and with a wrong passphrase or none says
// and exits as it does with any other askpass program, here a script that answers the same.
void tst_AskpassClients::sshKeygenReadsAnEncryptedKey()
{
    QFETCH(QString, typed);
    QFETCH(QString, key);
    const QString keyFile = work.filePath(u"key-%1"_s.arg(QTest::currentDataTag()).replace(u' ', u'-'));
    if (!QFile::exists(keyFile))
        QVERIFY(runTool({u"ssh-keygen"_s, u"-q"_s, u"-t"_s, u"ed25519"_s, u"-C"_s, u"test"_s, u"-N"_s,
                         keyPassphrase, u"-f"_s, keyFile},
                        QProcessEnvironment::systemEnvironment()));
    QFile publicKeyFile(keyFile + u".pub"_s);
    QVERIFY(publicKeyFile.open(QIODevice::ReadOnly));
    const QByteArray publicKey = publicKeyFile.readAll();

    // What ssh-keygen does with another askpass program that answers what is typed here.
    const QString script = work.filePath(u"reference-askpass"_s);
    QFile reference(script);
    QVERIFY(reference.open(QIODevice::WriteOnly | QIODevice::Truncate));
    reference.write(typed.isEmpty() ? "#!/bin/sh\nexit 1\n" : "#!/bin/sh\nprintf '%s\\n' \"$ANSWER\"\n");
    reference.close();
    QVERIFY(reference.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    QProcessEnvironment referenceEnvironment = QProcessEnvironment::systemEnvironment();
    referenceEnvironment.insert(u"SSH_ASKPASS"_s, script);
    referenceEnvironment.insert(u"SSH_ASKPASS_REQUIRE"_s, u"force"_s);
    referenceEnvironment.insert(u"ANSWER"_s, typed);
    QProcess expected;
    expected.setProcessEnvironment(referenceEnvironment);
    expected.start(u"ssh-keygen"_s, {u"-y"_s, u"-f"_s, keyFile});
    QVERIFY(expected.waitForFinished(30000));

    ZondProcess zond(display.name());
    QVERIFY(startZond(zond));
    QProcessEnvironment environment = askingEnvironment(zond, display.name());
    environment.insert(u"SSH_ASKPASS"_s, QStringLiteral(DREVANA_ASKPASS_PATH));
    environment.insert(u"SSH_ASKPASS_REQUIRE"_s, u"force"_s);
    QProcess keygen;
    keygen.setProcessEnvironment(environment);
    keygen.start(u"ssh-keygen"_s, {u"-y"_s, u"-f"_s, keyFile});
    QVERIFY(keygen.waitForStarted(10000));
    const QString dialog = waitForDialog();
    QVERIFY2(!dialog.isEmpty(), zond.log());
    QVERIFY2(namesRequester(zond, u"ssh-keygen"_s, keygen.processId()), zond.log());

    QVERIFY(typeLikeAPerson(dialog, typed, {key}));
    QVERIFY(keygen.waitForFinished(30000));
    QCOMPARE(keygen.exitCode(), expected.exitCode());
    // ssh-keygen's own messages are those it gives after any askpass; a cancel adds one line of ours.
    QByteArray errors = keygen.readAllStandardError();
    if (typed.isEmpty()) {
        const QByteArray cancelled = "drevana-askpass: the request was cancelled\n";
        QVERIFY2(errors.startsWith(cancelled), errors);
        errors.remove(0, cancelled.size());
    }
    QCOMPARE(errors, expected.readAllStandardError());
    const QByteArray output = keygen.readAllStandardOutput();
    QCOMPARE(output, expected.readAllStandardOutput());
    if (typed == keyPassphrase) {
        QCOMPARE(keygen.exitCode(), 0);
        QCOMPARE(output.split(' ').mid(0, 2), publicKey.split(' ').mid(0, 2));
    }
    QTRY_VERIFY_WITH_TIMEOUT(display.windowsTitled(dialogTitle).isEmpty(), 10000);
    QCOMPARE(QDir(zond.askDirectory()).entryList({u"ask.*"_s}, QDir::Files), QStringList());
}

bool tst_AskpassClients::prepareSudoUser(QString *whyNot)
{
    if (sudoUser)
        return !sudoUser->name().isEmpty();
    sudoUser = std::make_unique<SessionUser>();
    if (::geteuid() != 0) {
        *whyNot = u"making a user with a password for sudo needs root"_s;
        return false;
    }
    if (QStandardPaths::findExecutable(u"sudo"_s).isEmpty()
        || QStandardPaths::findExecutable(u"chpasswd"_s, {u"/usr/sbin"_s, u"/sbin"_s}).isEmpty()) {
        *whyNot = u"sudo or chpasswd is not installed (Debian packages sudo and passwd)"_s;
        return false;
    }
    if (!sudoUser->setUp(whyNot))
        return false;
    sudoPassword = randomPassword(20);
    // chpasswd reads the password on its standard input, never from its command line.
    if (!runTool({u"chpasswd"_s}, QProcessEnvironment::systemEnvironment(), nullptr,
                 (sudoUser->name() + u':' + sudoPassword + u'\n').toUtf8())) {
        *whyNot = u"chpasswd did not set the test user's password"_s;
        return false;
    }
    // sudo reads every file of the folder whose name has no dot; this one is the run's own.
    sudoersFile = u"/etc/sudoers.d/brisna-askpass-%1"_s.arg(QRandomGenerator::system()->generate(), 8, 16,
                                                            QLatin1Char('0'));
    QFile sudoers(sudoersFile);
    if (!sudoers.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || sudoers.write((sudoUser->name() + u" ALL=(root) /usr/bin/true, /bin/true\n"_s).toUtf8()) < 0
        || !sudoers.setPermissions(QFile::ReadOwner | QFile::ReadGroup)) {
        *whyNot = u"cannot write "_s + sudoersFile;
        return false;
    }
    sudoers.close();
    for (const auto &[file, copy] :
         {std::pair {QStringLiteral(ZOND_PATH), u"bin/zond"_s},
          std::pair {QStringLiteral(DREVANA_ASKPASS_PATH), u"bin/drevana-askpass"_s},
          std::pair {drevanaFile(), u"plugins/zq6/zond/drevana.so"_s},
          std::pair {QStringLiteral(BRISNA_CORE_LIBRARY),
                     u"lib/"_s + QFileInfo(BRISNA_CORE_LIBRARY).fileName()},
          std::pair {QStringLiteral(BRISNA_WIDGETS_LIBRARY),
                     u"lib/"_s + QFileInfo(BRISNA_WIDGETS_LIBRARY).fileName()}}) {
        if (sudoUser->stage(file, copy).isEmpty()) {
            *whyNot = u"cannot copy "_s + file;
            return false;
        }
    }
    return true;
}

void tst_AskpassClients::sudoAuthenticates_data()
{
    QTest::addColumn<bool>("answer");
    QTest::newRow("the user's password") << true;
    QTest::newRow("cancel") << false;
}

// sudo -A -k asks the invoking user's password of drevana-askpass, run as that user, and the dialog
// names sudo, a set-user-ID program that user started.
void tst_AskpassClients::sudoAuthenticates()
{
    QFETCH(bool, answer);
    QString whyNot;
    if (!prepareSudoUser(&whyNot))
        QSKIP(qPrintable(whyNot));
    const QString staging = sudoUser->stagingDirectory();

    ZondProcess zond(display.name());
    QVERIFY(zond.setUser(sudoUser->uid(), sudoUser->gid()));
    zond.setEnvironmentVariable(u"HOME"_s, zond.runtimeDirectory());
    zond.setEnvironmentVariable(u"LD_LIBRARY_PATH"_s, staging + u"/lib"_s);
    const QProcessEnvironment sanitizer = sudoUser->sanitizerOptions();
    for (const QString &name : sanitizer.keys())
        zond.setEnvironmentVariable(name, sanitizer.value(name));
    zond.setProgram(staging + u"/bin/zond"_s);
    zond.setLoggingRules(u"org.orv.drevana.debug=true"_s);
    zond.setEnvironmentVariable(u"DBUS_SESSION_BUS_ADDRESS"_s, u"disabled:"_s);
    QVERIFY(zond.start(staging + u"/plugins"_s));
    QVERIFY2(QTest::qWaitFor([&] { return zond.log().contains("Loaded module \"drevana\""); }, 30000),
             zond.log());

    QProcessEnvironment environment = askingEnvironment(zond, display.name());
    environment.insert(u"SUDO_ASKPASS"_s, staging + u"/bin/drevana-askpass"_s);
    environment.insert(u"HOME"_s, staging);
    for (const QString &name : sanitizer.keys())
        environment.insert(name, sanitizer.value(name));
    // The launcher replaces itself with sudo: the process is sudo's.
    const QStringList command = sudoUser->command(u"sudo"_s, {u"-A"_s, u"-k"_s, u"true"_s});
    QProcess sudo;
    sudo.setProcessEnvironment(environment);
    sudo.start(command.constFirst(), command.mid(1));
    QVERIFY(sudo.waitForStarted(10000));
    const QString dialog = waitForDialog();
    QVERIFY2(!dialog.isEmpty(), zond.log() + sudo.readAllStandardError());
    QVERIFY2(namesRequester(zond, u"sudo"_s, sudo.processId()), zond.log());

    QVERIFY(typeLikeAPerson(dialog, answer ? sudoPassword : QString(), {answer ? u"Return"_s : u"Escape"_s}));
    QVERIFY(sudo.waitForFinished(60000));
    const QByteArray errors = sudo.readAllStandardError();
    QVERIFY2(sudo.exitCode() == (answer ? 0 : 1), errors);
    QVERIFY(!errors.contains(sudoPassword.toUtf8()));
    QTRY_VERIFY_WITH_TIMEOUT(display.windowsTitled(dialogTitle).isEmpty(), 10000);
}

// git asks the user name with echo and then the password; credential fill prints both.
void tst_AskpassClients::gitFillsCredentials()
{
    if (QStandardPaths::findExecutable(u"git"_s).isEmpty())
        QSKIP("git is not installed (Debian package git)");
    ZondProcess zond(display.name());
    QVERIFY(startZond(zond));
    QProcessEnvironment environment = askingEnvironment(zond, display.name());
    environment.insert(u"GIT_ASKPASS"_s, QStringLiteral(DREVANA_ASKPASS_PATH));
    // No configuration of the machine's or of a user's, so no credential helper answers first.
    environment.insert(u"HOME"_s, work.path());
    environment.insert(u"GIT_CONFIG_NOSYSTEM"_s, u"1"_s);
    environment.remove(u"SSH_ASKPASS"_s);
    QProcess git;
    git.setProcessEnvironment(environment);
    git.start(u"git"_s, {u"credential"_s, u"fill"_s});
    QVERIFY(git.waitForStarted(10000));
    git.write("protocol=https\nhost=example.invalid\n\n");
    git.closeWriteChannel();

    const QString user = u"alice-%1"_s.arg(QRandomGenerator::global()->bounded(1000));
    QString dialog = waitForDialog();
    QVERIFY2(!dialog.isEmpty(), zond.log());
    QVERIFY2(namesRequester(zond, u"git"_s, git.processId()), zond.log());
    QVERIFY2(askFile(zond).contains("\nEcho=1\n"), "the user name is not asked with echo");
    QVERIFY(typeLikeAPerson(dialog, user, {u"Return"_s}));
    QTRY_VERIFY_WITH_TIMEOUT(!display.windowsTitled(dialogTitle).contains(dialog), 10000);

    const QString password = randomPassword(16);
    dialog = waitForDialog();
    QVERIFY2(!dialog.isEmpty(), zond.log());
    QVERIFY2(askFile(zond).contains("\nEcho=0\n"), "the password is asked with echo");
    QVERIFY(typeLikeAPerson(dialog, password, {u"Return"_s}));
    QVERIFY(git.waitForFinished(30000));
    QCOMPARE(git.exitCode(), 0);
    QVERIFY2(git.readAllStandardOutput()
                 == "protocol=https\nhost=example.invalid\nusername=" + user.toUtf8()
                     + "\npassword=" + password.toUtf8() + '\n',
             "git credential fill did not print the typed user name and password");
}

void tst_AskpassClients::everyEndingClosesTheDialog_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("the caller exits") << Ending::CallerExits << u"0"_s << QByteArray();
    QTest::newRow("drevana-askpass is terminated")
        << Ending::AskpassTerminated << u"0"_s
        << QByteArray("status %1\n").replace("%1", QByteArray::number(128 + SIGTERM));
    // drevana has read the file: not a missing agent, but nobody answering. The deadline leaves a
    // loaded machine time to show the dialog first.
    QTest::newRow("the deadline passes")
        << Ending::DeadlinePasses << u"8"_s
        << QByteArray("drevana-askpass: timed out waiting for an answer\nstatus 1\n");
}

// The agent watches the caller and the deadline, and drevana-askpass removes its ask file when it is
// stopped: every way, the dialog closes by itself, and nothing is left behind.
void tst_AskpassClients::everyEndingClosesTheDialog()
{
    QFETCH(Ending, ending);
    QFETCH(QString, timeout);
    ZondProcess zond(display.name());
    QVERIFY(startZond(zond));
    QProcess caller;
    caller.setProcessEnvironment(askingEnvironment(zond, display.name()));
    // A caller that stays after drevana-askpass has gone: then only the removed ask file ends the request.
    caller.start(u"sh"_s,
                 {u"-c"_s, u"\"$0\" \"$@\"; echo \"status $?\" >&2; exec sleep 120"_s,
                  QStringLiteral(DREVANA_ASKPASS_PATH), u"--timeout="_s + timeout,
                  u"Passphrase for the test:"_s});
    QVERIFY(caller.waitForStarted(10000));
    QVERIFY2(!waitForDialog().isEmpty(), zond.log());
    QVERIFY2(namesRequester(zond, u"sh"_s, caller.processId()), zond.log());
    if (ending == Ending::CallerExits) {
        caller.kill();
    } else if (ending == Ending::AskpassTerminated) {
        QFile children(u"/proc/%1/task/%1/children"_s.arg(caller.processId()));
        QVERIFY(children.open(QIODevice::ReadOnly));
        const pid_t askpass = pid_t(children.readAll().trimmed().toInt());
        QVERIFY(askpass > 0);
        QCOMPARE(::kill(askpass, SIGTERM), 0);
    }
    QTRY_VERIFY_WITH_TIMEOUT(display.windowsTitled(dialogTitle).isEmpty(), 20000);
    if (ending == Ending::CallerExits) {
        // The wait for the dialog ran the event loop, which may have seen the caller end already.
        QVERIFY(caller.state() == QProcess::NotRunning || caller.waitForFinished(10000));
    } else {
        QFETCH(QByteArray, error);
        QByteArray errors;
        // How drevana-askpass ended, as the caller saw it.
        QTRY_VERIFY2_WITH_TIMEOUT((errors += caller.readAllStandardError()).endsWith(error), errors, 10000);
        QCOMPARE(caller.state(), QProcess::Running);
        caller.kill();
        QVERIFY(caller.waitForFinished(10000));
    }
    const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QTRY_COMPARE_WITH_TIMEOUT(QDir(zond.askDirectory()).entryList(everything), QStringList(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(QDir(zond.runtimeDirectory()).entryList({u"drevana-askpass.*"_s}, everything),
                              QStringList(), 10000);
    QVERIFY(zond.isRunning());
}

QTEST_GUILESS_MAIN(tst_AskpassClients)
#include "tst_askpassclients.moc"
