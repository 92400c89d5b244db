// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The dialog as a blind user hears it: Debian's Orca, a real screen reader, on a private Xvfb, a
// private session bus and AT-SPI bus, and zond with drevana, all as a user of this run's own (one
// Orca runs per user, and "orca --replace" ends every Orca of its user). Orca speaks through
// speech-dispatcher, whose only output module here writes each utterance to a file; Orca's debug file
// records what it says and what it would show on a braille display.
#include "privateaccessibility.h"
#include "privatedisplay.h"
#include "requesterprocess.h"
#include "sessionuser.h"
#include "zondprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString orcaProgram = u"/usr/bin/orca"_s;
const QString speechDispatcher = u"/usr/bin/speech-dispatcher"_s;
const QString dialogTitle = u"Password Required"_s;
const QString prompt = u"Unlock the backup disk"_s;
const QString errorMessage = u"The password must not exceed 2048 bytes."_s;
// Test data, not a secret. Runic letters: nothing else Orca meets is written in them, so any of them
// in its speech or braille comes from the password. Compared, never printed.
const QString runes = u"ᚠᚢᚦᚨᚱ"_s;

QString drevanaFile()
{
    return QStringLiteral(BRISNA_PLUGIN_DIR) + u"/zq6/zond/drevana.so"_s;
}

// speech-dispatcher with one output module, sd_generic running printf: each utterance is appended to
// spokenFile, and nothing needs an audio device (espeak-ng without one hangs Orca for good).
bool writeSpeechSettings(const QString &home, const QString &spokenFile, uid_t uid, gid_t gid)
{
    const QString folder = home + u"/.config/speech-dispatcher"_s;
    if (!QDir().mkpath(folder + u"/modules"_s))
        return false;
    const QList<std::pair<QString, QByteArray>> files {
        {folder + u"/speechd.conf"_s,
         "AddModule \"recorder\" \"sd_generic\" \"recorder.conf\"\n"
         "DefaultModule recorder\n"
         "AudioOutputMethod \"libao\"\n"},
        {folder + u"/modules/recorder.conf"_s,
         "GenericExecuteSynth \"printf '%s\\\\n' \\'$DATA\\' >> " + QFile::encodeName(spokenFile)
             + "\"\n"
               "GenericCmdDependency \"printf\"\n"
               "AddVoice \"en\" \"MALE1\" \"recorder\"\n"
               "GenericLanguage \"en\" \"en\" \"utf-8\"\n"},
        // libao's null driver: sound icons go nowhere.
        {home + u"/.libao"_s, "default_driver=null\n"},
    };
    for (const auto &[path, content] : files) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
    }
    for (const QString &path : {home + u"/.config"_s, folder, folder + u"/modules"_s}) {
        if (uid != uid_t(-1) && ::chown(QFile::encodeName(path).constData(), uid, gid) != 0)
            return false;
    }
    return true;
}

// The lines of Orca's debug file that say what it spoke or brailled.
QStringList presented(const QByteArray &debug)
{
    QStringList lines;
    for (const QByteArray &line : debug.split('\n')) {
        if (line.contains("SPEECH OUTPUT:") || line.contains("BRAILLE LINE:"))
            lines.append(QString::fromUtf8(line));
    }
    return lines;
}

} // namespace

class TestZondOrca : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void hearsTheDialogAsItComes_data();
    void hearsTheDialogAsItComes();
    void hearsWhatHappensButNeverThePassword();

private:
    bool startBuses(PrivateAccessibility::SwitchedOn switchedOn);
    void stopSpeechService();
    bool startOrca();
    bool startZond();
    bool ask(const QStringList &extra = {});
    QString spoken() const;
    QByteArray orcaDebug() const;
    bool waitForSpoken(const QString &text, qsizetype from, int timeoutMs = 60000) const;
    QString window();

    PrivateDisplay display;
    SessionUser session;
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    std::unique_ptr<PrivateAccessibility> buses;
    std::unique_ptr<QProcess> orca;
    std::unique_ptr<ZondProcess> zond;
    std::unique_ptr<RequesterProcess> requester;
    std::unique_ptr<QProcess> clipboard;
};

void TestZondOrca::initTestCase()
{
    QVERIFY2(QFile::exists(drevanaFile()), qPrintable(drevanaFile() + u" is not built"_s));
    if (!QFile::exists(orcaProgram) || !QFile::exists(speechDispatcher))
        QSKIP("Orca or speech-dispatcher is not installed (Debian packages orca and speech-dispatcher)");
    for (const QString &tool : {u"xdotool"_s, u"xclip"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + u" is not installed"_s));
    }
    // One Orca per user, and another test's or a person's Orca must stay untouched: only root can
    // give this one a user of its own.
    if (::geteuid() != 0)
        QSKIP("Orca needs a user of its own, which only root can create");
    for (const char *name : {"AT_SPI_BUS_ADDRESS", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY"})
        qunsetenv(name);
    QString whyNot;
    if (!display.start(&whyNot))
        QSKIP(qPrintable(u"No private X server: "_s + whyNot));
    QVERIFY2(session.setUp(&whyNot), qPrintable(whyNot));
    for (const auto &[file, copy] : {std::pair {QStringLiteral(ZOND_PATH), u"bin/zond"_s},
                                     std::pair {QStringLiteral(ASK_REQUESTER_PATH), u"bin/ask-requester"_s},
                                     std::pair {drevanaFile(), u"plugins/zq6/zond/drevana.so"_s},
                                     std::pair {QStringLiteral(BRISNA_CORE_LIBRARY),
                                                u"lib/"_s + QFileInfo(BRISNA_CORE_LIBRARY).fileName()},
                                     std::pair {QStringLiteral(BRISNA_WIDGETS_LIBRARY),
                                                u"lib/"_s + QFileInfo(BRISNA_WIDGETS_LIBRARY).fileName()}})
        QVERIFY2(!session.stage(file, copy).isEmpty(), qPrintable(file));
    uid = session.uid();
    gid = session.gid();
}

// Everything of a case goes before the next starts; the buses last, as their user's clients need them.
void TestZondOrca::cleanup()
{
    if (clipboard) {
        clipboard->terminate();
        (void)clipboard->waitForFinished(10000);
    }
    clipboard.reset();
    requester.reset();
    zond.reset();
    if (orca && orca->state() != QProcess::NotRunning) {
        orca->terminate();
        if (!orca->waitForFinished(10000)) {
            orca->kill();
            (void)orca->waitForFinished(10000);
        }
    }
    orca.reset();
    stopSpeechService();
    buses.reset();
}

// Orca started speech-dispatcher, which runs on by itself for a while after its last client; it
// must go before its user can.
void TestZondOrca::stopSpeechService()
{
    if (!buses)
        return;
    QFile pidFile(buses->home() + u"/speech-dispatcher/pid/speech-dispatcher.pid"_s);
    if (!pidFile.open(QIODevice::ReadOnly))
        return;
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0)
        return;
    if (!QTest::qWaitFor([pid] { return ::kill(pid, 0) != 0; }, 10000))
        (void)::kill(pid, SIGKILL);
}

bool TestZondOrca::startBuses(PrivateAccessibility::SwitchedOn switchedOn)
{
    buses = std::make_unique<PrivateAccessibility>();
    QString whyNot;
    if (!buses->startSessionBus(uid, gid, &whyNot) || !buses->startAtSpi(switchedOn, &whyNot)) {
        qWarning("%s", qPrintable(whyNot));
        return false;
    }
    return writeSpeechSettings(buses->home(), buses->home() + u"/spoken.txt"_s, uid, gid);
}

// Starts Orca and waits until it has said that it is on.
bool TestZondOrca::startOrca()
{
    orca = std::make_unique<QProcess>();
    orca->setStandardOutputFile(QProcess::nullDevice());
    QProcessEnvironment extra;
    extra.insert(u"DISPLAY"_s, display.name());
    if (!buses->startClient(*orca, orcaProgram,
                            {u"--debug"_s, u"--debug-file="_s + buses->home() + u"/orca.debug"_s}, extra))
        return false;
    return waitForSpoken(u"Screen reader on."_s, 0);
}

bool TestZondOrca::startZond()
{
    zond = std::make_unique<ZondProcess>(display.name());
    if (!zond->setUser(uid, gid))
        return false;
    zond->setEnvironmentVariable(u"HOME"_s, zond->runtimeDirectory());
    zond->setEnvironmentVariable(u"LD_LIBRARY_PATH"_s, session.stagingDirectory() + u"/lib"_s);
    const QProcessEnvironment sanitizer = session.sanitizerOptions();
    for (const QString &name : sanitizer.keys())
        zond->setEnvironmentVariable(name, sanitizer.value(name));
    zond->setEnvironmentVariable(u"DBUS_SESSION_BUS_ADDRESS"_s, buses->sessionAddress());
    zond->setProgram(session.stagingDirectory() + u"/bin/zond"_s);
    return zond->start(session.stagingDirectory() + u"/plugins"_s) && zond->waitUntilAgentRuns();
}

bool TestZondOrca::ask(const QStringList &extra)
{
    requester = std::make_unique<RequesterProcess>();
    requester->setUser(uid, gid);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, zond->runtimeDirectory());
    const QStringList arguments
        = QStringList {u"--message"_s, prompt, u"--timeout"_s, u"300"_s, u"--answer-fd"_s, u"3"_s} + extra;
    return requester->start(session.stagingDirectory() + u"/bin/ask-requester"_s, arguments, environment,
                            true);
}

QString TestZondOrca::spoken() const
{
    QFile file(buses->home() + u"/spoken.txt"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray TestZondOrca::orcaDebug() const
{
    QFile file(buses->home() + u"/orca.debug"_s);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits until Orca has said text, at from or after it in what it said.
bool TestZondOrca::waitForSpoken(const QString &text, qsizetype from, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return spoken().indexOf(text, from) >= 0; }, timeoutMs);
}

QString TestZondOrca::window()
{
    QStringList windows;
    (void)QTest::qWaitFor([&] { return !(windows = display.windowsTitled(dialogTitle)).isEmpty(); }, 30000);
    return windows.isEmpty() ? QString() : windows.constFirst();
}

void TestZondOrca::hearsTheDialogAsItComes_data()
{
    QTest::addColumn<bool>("orcaFirst");
    QTest::newRow("Orca started before zond") << true;
    // Accessibility is off until Orca switches it on, as when a shortcut starts Orca after login.
    QTest::newRow("Orca started after zond") << false;
}

// As the dialog comes, with no key pressed, Orca says the title, the question, who asks, and the
// field, in that order.
void TestZondOrca::hearsTheDialogAsItComes()
{
    QFETCH(bool, orcaFirst);

    QVERIFY(startBuses(orcaFirst ? PrivateAccessibility::SwitchedOn::AtLaunch
                                 : PrivateAccessibility::SwitchedOn::Later));
    if (orcaFirst)
        QVERIFY2(startOrca(), "Orca does not start");
    QVERIFY(startZond());
    if (!orcaFirst) {
        QVERIFY2(startOrca(), "Orca does not start");
        // The request comes once zond has heard that accessibility is on and joined, as when a
        // person starts Orca and a request comes later: one that came in the same instant could not
        // know. A listener of its own tells, and goes before the request.
        QString whyNot;
        QVERIFY2(buses->startListener(PrivateAccessibility::Texts::Described, &whyNot), qPrintable(whyNot));
        QTRY_VERIFY_WITH_TIMEOUT(buses->applications().contains(u"zond"_s), 30000);
        buses->stopListeners();
    }
    const qsizetype before = spoken().size();
    QVERIFY(ask());
    const QString dialog = window();
    QVERIFY2(!dialog.isEmpty(), zond->log());

    QVERIFY2(waitForSpoken(u"password text"_s, before), qPrintable(spoken().mid(before)));
    const QString said = spoken().mid(before);
    const qsizetype title = said.indexOf(dialogTitle);
    const qsizetype question = said.indexOf(prompt, title);
    const qsizetype requesterLine = said.indexOf(u"Requested by"_s, question);
    const qsizetype field = said.indexOf(u"password text"_s, requesterLine);
    QVERIFY2(title >= 0 && question > title && requesterLine > question && field > requesterLine,
             qPrintable(u"Orca said: "_s + said));

    QTest::qWait(1500);
    QVERIFY(display.typeInto(dialog, {}, {u"Escape"_s}));
    QVERIFY(requester->waitForExit(30000));
    QCOMPARE(requester->exitCode(), 1);
}

// What happens in the dialog is said: Caps Lock, the password shown and hidden again, an error. Not a
// character of the password is ever spoken or brailled while it is hidden.
void TestZondOrca::hearsWhatHappensButNeverThePassword()
{
    QVERIFY(startBuses(PrivateAccessibility::SwitchedOn::AtLaunch));
    QVERIFY2(startOrca(), "Orca does not start");
    QVERIFY(startZond());
    QVERIFY(ask());
    const QString dialog = window();
    QVERIFY2(!dialog.isEmpty(), zond->log());
    QVERIFY2(waitForSpoken(u"password text"_s, 0), qPrintable(spoken()));
    // A person's pause: typing that begins as the dialog appears may be refused.
    QTest::qWait(1500);

    QVERIFY(display.typeInto(dialog, runes));
    qsizetype from = spoken().size();
    QVERIFY(display.typeInto(dialog, {}, {u"Caps_Lock"_s}));
    QVERIFY2(waitForSpoken(u"Caps Lock is on"_s, from), qPrintable(spoken().mid(from)));
    QVERIFY(display.typeInto(dialog, {}, {u"Caps_Lock"_s}));

    // Everything so far was said with the text hidden.
    const QStringList hidden = presented(orcaDebug());
    QVERIFY(!hidden.isEmpty());
    for (const QString &line : hidden) {
        for (QChar rune : runes)
            QVERIFY2(!line.contains(rune), "Orca spoke or brailled a character of the hidden password");
    }
    for (QChar rune : runes)
        QVERIFY2(!spoken().contains(rune), "Orca spoke a character of the hidden password");

    from = spoken().size();
    QVERIFY(display.typeInto(dialog, {}, {u"ctrl+h"_s}));
    QVERIFY2(waitForSpoken(u"Password shown"_s, from), qPrintable(spoken().mid(from)));
    from = spoken().size();
    QVERIFY(display.typeInto(dialog, {}, {u"ctrl+h"_s}));
    QVERIFY2(waitForSpoken(u"Password hidden"_s, from), qPrintable(spoken().mid(from)));
    const qsizetype hiddenAgain = orcaDebug().size();

    // A pasted password longer than the agent takes is refused with an error.
    clipboard = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display.name());
    clipboard->setProcessEnvironment(environment);
    clipboard->setStandardOutputFile(QProcess::nullDevice());
    clipboard->start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-quiet"_s, u"-in"_s});
    QVERIFY(clipboard->waitForStarted(10000));
    clipboard->write(QByteArray(2049, 'x'));
    clipboard->closeWriteChannel();
    QByteArray said;
    QVERIFY(QTest::qWaitFor(
        [&] {
            (void)clipboard->waitForReadyRead(100);
            said += clipboard->readAllStandardError();
            return said.contains("Waiting for selection");
        },
        20000));
    from = spoken().size();
    QVERIFY(display.typeInto(dialog, {}, {u"ctrl+a"_s, u"ctrl+v"_s, u"Return"_s}));
    QVERIFY2(waitForSpoken(errorMessage, from), qPrintable(spoken().mid(from)));

    // Hidden again, nothing of the password is said either.
    for (const QString &line : presented(orcaDebug().mid(hiddenAgain))) {
        for (QChar rune : runes)
            QVERIFY2(!line.contains(rune), "Orca spoke or brailled a character of the hidden password");
    }

    QVERIFY(display.typeInto(dialog, {}, {u"Escape"_s}));
    QVERIFY(requester->waitForExit(30000));
    QCOMPARE(requester->exitCode(), 1);
}

QTEST_GUILESS_MAIN(TestZondOrca)
#include "tst_zondorca.moc"
