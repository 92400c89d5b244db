// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// drevana-askpass's command line and the ask file it writes, read back with the agent's own parser.
#include "askfile.h"
#include "askfileparser.h"
#include "askpassoptions.h"

#include <QTest>

#include <string>
#include <vector>

using namespace Qt::StringLiterals;

using Arguments = std::vector<std::string>;
Q_DECLARE_METATYPE(Arguments)
Q_DECLARE_METATYPE(AskpassOptions::Action)

class tst_AskpassOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTheCommandLine_data();
    void readsTheCommandLine();
    void refusesBadCommandLines_data();
    void refusesBadCommandLines();
    void writesOneKeyPerField_data();
    void writesOneKeyPerField();
};

void tst_AskpassOptions::readsTheCommandLine_data()
{
    QTest::addColumn<Arguments>("arguments");
    QTest::addColumn<AskpassOptions::Action>("action");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("echo");
    QTest::addColumn<QString>("icon");

    using A = AskpassOptions::Action;
    QTest::newRow("ssh's passphrase")
        << Arguments {"Enter passphrase for key '/home/u/.ssh/id_ed25519': "} << A::Ask
        << u"Enter passphrase for key '/home/u/.ssh/id_ed25519': "_s << 90 << false << u"dialog-password"_s;
    QTest::newRow("sudo's prompt") << Arguments {"[sudo] password for u: "} << A::Ask
                                   << u"[sudo] password for u: "_s << 90 << false << u"dialog-password"_s;
    QTest::newRow("git's user name, shown")
        << Arguments {"Username for 'https://example.org': "} << A::Ask
        << u"Username for 'https://example.org': "_s << 90 << true << u"dialog-password"_s;
    QTest::newRow("git's password, hidden")
        << Arguments {"Password for 'https://u@example.org': "} << A::Ask
        << u"Password for 'https://u@example.org': "_s << 90 << false << u"dialog-password"_s;
    QTest::newRow("ssh's new host key, shown")
        << Arguments {"The authenticity of host 'h (192.0.2.1)' can't be established.\nED25519 key "
                      "fingerprint is "
                      "SHA256:x.\nAre you sure you want to continue connecting (yes/no/[fingerprint])? "}
        << A::Ask
        << u"The authenticity of host 'h (192.0.2.1)' can't be established.\nED25519 key fingerprint is "
           u"SHA256:x.\nAre you sure you want to continue connecting (yes/no/[fingerprint])? "_s
        << 90 << true << u"dialog-password"_s;
    QTest::newRow("no prompt") << Arguments {} << A::Ask << u"Password:"_s << 90 << false
                               << u"dialog-password"_s;
    QTest::newRow("options, separate values")
        << Arguments {"--timeout", "5", "--echo", "--icon", "drive-harddisk", "Q"} << A::Ask << u"Q"_s << 5
        << true << u"drive-harddisk"_s;
    QTest::newRow("options, joined values") << Arguments {"--timeout=0", "--icon=network-vpn", "Q"} << A::Ask
                                            << u"Q"_s << 0 << false << u"network-vpn"_s;
    QTest::newRow("a prompt like an option, after --")
        << Arguments {"--", "--echo"} << A::Ask << u"--echo"_s << 90 << false << u"dialog-password"_s;
    QTest::newRow("a lone dash is a prompt")
        << Arguments {"-"} << A::Ask << u"-"_s << 90 << false << u"dialog-password"_s;
    QTest::newRow("help") << Arguments {"--help"} << A::Help << u"Password:"_s << 90 << false
                          << u"dialog-password"_s;
    QTest::newRow("help beside a prompt")
        << Arguments {"Q", "--help"} << A::Help << u"Password:"_s << 90 << false << u"dialog-password"_s;
    QTest::newRow("version") << Arguments {"--version"} << A::Version << u"Password:"_s << 90 << false
                             << u"dialog-password"_s;
}

void tst_AskpassOptions::readsTheCommandLine()
{
    QFETCH(Arguments, arguments);
    QFETCH(AskpassOptions::Action, action);

    const AskpassOptions options = AskpassOptions::parse(arguments);
    QCOMPARE(options.action, action);
    QCOMPARE(QString::fromStdString(options.error), QString());
    QTEST(QString::fromStdString(options.prompt), "prompt");
    QTEST(int(options.timeout.count()), "timeout");
    QTEST(options.echo, "echo");
    QTEST(QString::fromStdString(options.icon), "icon");
}

void tst_AskpassOptions::refusesBadCommandLines_data()
{
    QTest::addColumn<Arguments>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown option") << Arguments {"--bogus", "Q"} << u"unknown option --bogus"_s;
    QTest::newRow("short option") << Arguments {"-x"} << u"unknown option -x"_s;
    QTest::newRow("timeout without value") << Arguments {"--timeout"} << u"option --timeout needs a value"_s;
    QTest::newRow("negative timeout")
        << Arguments {"--timeout", "-1", "Q"} << u"invalid timeout \"-1\": give whole seconds, 0 for none"_s;
    QTest::newRow("timeout with a unit")
        << Arguments {"--timeout=5s", "Q"} << u"invalid timeout \"5s\": give whole seconds, 0 for none"_s;
    QTest::newRow("timeout beyond a year")
        << Arguments {"--timeout=99999999999", "Q"}
        << u"invalid timeout \"99999999999\": give whole seconds, 0 for none"_s;
    QTest::newRow("empty icon") << Arguments {"--icon=", "Q"} << u"option --icon needs an icon name"_s;
    QTest::newRow("value for a flag") << Arguments {"--echo=1", "Q"} << u"option --echo takes no value"_s;
    QTest::newRow("two prompts") << Arguments {"Q", "R"}
                                 << u"too many arguments: give the prompt as one argument"_s;
}

void tst_AskpassOptions::refusesBadCommandLines()
{
    QFETCH(Arguments, arguments);
    const AskpassOptions options = AskpassOptions::parse(arguments);
    QCOMPARE(options.action, AskpassOptions::Action::UsageError);
    QTEST(QString::fromStdString(options.error), "error");
}

void tst_AskpassOptions::writesOneKeyPerField_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("icon");
    QTest::addColumn<QString>("shownMessage");
    QTest::addColumn<QString>("shownIcon");

    QTest::newRow("plain") << QByteArray("Enter passphrase: ") << QByteArray("dialog-password")
                           << u"Enter passphrase:"_s << u"dialog-password"_s;
    QTest::newRow("UTF-8") << QByteArray("Passwort für „Tresor“:") << QByteArray("drive-harddisk")
                           << u"Passwort für „Tresor“:"_s << u"drive-harddisk"_s;
    // A server's keyboard-interactive prompt reaches ssh's askpass as it is.
    QTest::newRow("a prompt that tries to add keys")
        << QByteArray("Password:\nSocket=/tmp/elsewhere\r\nPID=1\n[Ask]\nEcho=1") << QByteArray("x\nSilent=1")
        << u"Password: Socket=/tmp/elsewhere  PID=1 [Ask] Echo=1"_s << u"x Silent=1"_s;
    QTest::newRow("other control characters")
        << QByteArray("a\tb\x1b[2Jc\x7f") << QByteArray("i") << u"a b [2Jc"_s << u"i"_s;
}

// Whatever the caller's prompt holds, the file has exactly the fields given, each as given.
void tst_AskpassOptions::writesOneKeyPerField()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, icon);

    AskFileFields fields;
    fields.pid = 4242;
    fields.socketPath = "/run/user/1000/drevana-askpass.abc/reply";
    fields.message = message.toStdString();
    fields.icon = icon.toStdString();
    fields.notAfter = 123456789;
    fields.echo = false;
    const std::string content = askFileContent(fields);
    QVERIFY(content.starts_with("[Ask]\n"));
    QCOMPARE(std::count(content.begin(), content.end(), '\n'), 9);

    const AskFields parsed = parseAskFile(QByteArray::fromStdString(content));
    QCOMPARE(parsed.value(AskKey::pid), u"4242"_s);
    QCOMPARE(parsed.value(AskKey::socket), u"/run/user/1000/drevana-askpass.abc/reply"_s);
    QCOMPARE(parsed.value(AskKey::notAfter), u"123456789"_s);
    QCOMPARE(parsed.value(AskKey::echo), u"0"_s);
    QCOMPARE(parsed.value(AskKey::silent), u"0"_s);
    QTEST(parsed.value(AskKey::message), "shownMessage");
    QTEST(parsed.value(AskKey::icon), "shownIcon");
}

QTEST_APPLESS_MAIN(tst_AskpassOptions)
#include "tst_askpassoptions.moc"
