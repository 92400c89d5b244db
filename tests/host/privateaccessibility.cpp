// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "privateaccessibility.h"

#include "runtool.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <grp.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Absolute paths, so that QFile::exists can tell a missing package from a start that fails, and so
// that no PATH lookup picks another build.
const QString dbusDaemon = u"/usr/bin/dbus-daemon"_s;
const QString dbusSend = u"/usr/bin/dbus-send"_s;
const QString busLauncher = u"/usr/libexec/at-spi-bus-launcher"_s;
const QString registryDaemon = u"/usr/libexec/at-spi2-registryd"_s;
// Only Debian's own interpreter, whose modules are those of Debian's packages.
const QString python = u"/usr/bin/python3"_s;

// A session bus that starts no services of its own, so that nothing but the test starts the AT-SPI
// bus, and that lets its user monitor it.
QByteArray sessionBusConfiguration(const QString &socketDirectory)
{
    // The directory goes into XML, hence the escaping. With unix:dir the daemon picks the socket's
    // name itself, so the address is known only once the daemon prints it. EXTERNAL authenticates
    // a client by the uid of its process, which is why clients must run as the bus's user.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir="
        + QFile::encodeName(socketDirectory.toHtmlEscaped())
        + "</listen>\n"
          "  <auth>EXTERNAL</auth>\n"
          "  <policy context=\"default\">\n"
          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
          "    <allow eavesdrop=\"true\"/>\n"
          "    <allow own=\"*\"/>\n"
          "  </policy>\n"
          "</busconfig>\n";
}

// Asks with SIGTERM first and kills after 10 seconds. The second wait collects the killed process,
// so that the QProcess is not destroyed while its child still runs.
void stop(QProcess &process)
{
    // Also the case of a process that was never started, as after a start that failed halfway.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        (void)process.waitForFinished(10000);
    }
}

// The hex-encoded texts of answer's list key.
QList<QByteArray> decodedTexts(const QJsonObject &answer, const QString &key)
{
    // A missing key reads as an empty array, so the empty object of an unanswered command gives an
    // empty list. An entry "4869" decodes to the bytes "Hi".
    QList<QByteArray> texts;
    for (const QJsonValue &text : answer.value(key).toArray())
        texts.append(QByteArray::fromHex(text.toString().toLatin1()));
    return texts;
}

} // namespace

// One run of atspilistener.py and the part of an answer it has not finished.
class PrivateAccessibility::Listener
{
public:
    // Lets the script leave by itself for 5 seconds before stop() uses signals; a script that
    // never started or has already ended needs neither.
    ~Listener()
    {
        if (script.state() == QProcess::NotRunning)
            return;
        (void)script.write("quit\n");
        if (!script.waitForFinished(5000))
            stop(script);
    }

    // Commands and answers are single lines, paired by order alone: the next complete line counts
    // as the answer. An empty object stands for a failed write as well as for no answer.
    QJsonObject command(const QByteArray &command, int timeoutMs)
    {
        if (script.write(command + '\n') < 0)
            return {};
        return readAnswer(timeoutMs);
    }

    QJsonObject readAnswer(int timeoutMs)
    {
        // One deadline covers the whole answer, so a line arriving in several pieces cannot
        // stretch the wait beyond timeoutMs.
        const QDeadlineTimer deadline(timeoutMs);
        while (!pending.contains('\n')) {
            if (script.state() == QProcess::NotRunning
                || !script.waitForReadyRead(int(deadline.remainingTime())))
                return {};
            pending += script.readAllStandardOutput();
        }
        // Takes one line and keeps the rest: with {"a":1}, a newline and {"b" pending, end is 7,
        // the first 7 bytes are parsed, 8 are removed and {"b" waits for the next call. A line
        // that is no JSON object yields an empty object, like a timeout.
        const qsizetype end = pending.indexOf('\n');
        const QJsonObject answer = QJsonDocument::fromJson(pending.left(end)).object();
        pending.remove(0, end + 1);
        return answer;
    }

    QProcess script;
    // Bytes read from the script but not yet returned; they may end in the middle of a line.
    QByteArray pending;
};

// Defined here rather than in the header because the vector of unique_ptr needs the complete
// Listener, which only this file has.
PrivateAccessibility::PrivateAccessibility() = default;

PrivateAccessibility::~PrivateAccessibility()
{
    // Reverse order of starting: clients go before the buses they talk to. The runtime directory,
    // a member, is removed only after this body, when the daemons using it have stopped.
    stopListeners();
    stop(registry);
    stop(launcher);
    stop(sessionBus);
}

QProcessEnvironment PrivateAccessibility::clientEnvironment() const
{
    // Nothing of the test's own session: no X display (whose root window could name another AT-SPI
    // bus) and no AT-SPI address; settings stay in memory.
    QProcessEnvironment environment;
    environment.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
    environment.insert(u"HOME"_s, runtime.path());
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    environment.insert(u"GSETTINGS_BACKEND"_s, u"memory"_s);
    // Still empty while the session bus itself is being started; processes started later find the
    // bus through it.
    if (!sessionBusAddress.isEmpty())
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, sessionBusAddress);
    return environment;
}

bool PrivateAccessibility::startAsUser(QProcess &process, const QString &program,
                                       const QStringList &arguments, const QProcessEnvironment &extra)
{
    const uid_t uid = user;
    const gid_t gid = group;
    if (uid != uid_t(-1)) {
        process.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(127);
        });
    }
    QProcessEnvironment environment = clientEnvironment();
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForStarted(10000);
}

bool PrivateAccessibility::startClient(QProcess &process, const QString &program,
                                       const QStringList &arguments, const QProcessEnvironment &extra)
{
    return startAsUser(process, program, arguments, extra);
}

bool PrivateAccessibility::runAsUser(const QStringList &command, QByteArray *output) const
{
    // A bus lets only its own user in.
    if (user == uid_t(-1))
        return runTool(command, clientEnvironment(), output);
    // The counterpart of the child modifier in startAsUser for a command that runTool starts:
    // setpriv changes uid and gid, drops the supplementary groups and then executes what follows
    // "--".
    return runTool(QStringList {u"setpriv"_s, u"--reuid=%1"_s.arg(user), u"--regid=%1"_s.arg(group),
                                u"--clear-groups"_s, u"--"_s}
                       + command,
                   clientEnvironment(), output);
}

bool PrivateAccessibility::startSessionBus(uid_t uid, gid_t gid, QString *whyNot)
{
    // dbus-send is needed only later, by startAtSpi and registryServes, but its absence is
    // reported here before anything runs.
    for (const QString &tool : {dbusDaemon, dbusSend}) {
        if (!QFile::exists(tool)) {
            *whyNot = tool + u" is not installed (Debian packages dbus-daemon and dbus-bin)"_s;
            return false;
        }
    }
    // Set before the first startAsUser, which reads both, as does runAsUser afterwards.
    user = uid;
    group = gid;
    const QString configuration = runtime.filePath(u"session.conf"_s);
    QFile file(configuration);
    // The file is flushed before the daemon reads it. The directory then changes hands, because
    // the daemon creates its socket there as uid; with uid -1 the owner is already right and chown
    // is skipped.
    if (!runtime.isValid() || !file.open(QIODevice::WriteOnly)
        || file.write(sessionBusConfiguration(runtime.path())) < 0 || !file.flush()
        || (uid != uid_t(-1) && ::chown(QFile::encodeName(runtime.path()).constData(), uid, gid) != 0)) {
        *whyNot = u"cannot prepare a runtime directory for the buses"_s;
        return false;
    }
    file.close();
    // With --nofork the daemon stays the direct child, so that stop() reaches it;
    // --print-address=1 puts the address on standard output, where the loop below reads it.
    if (!startAsUser(sessionBus, dbusDaemon,
                     {u"--config-file="_s + configuration, u"--nofork"_s, u"--nopidfile"_s, u"--nosyslog"_s,
                      u"--print-address=1"_s})) {
        *whyNot = u"dbus-daemon does not start"_s;
        return false;
    }
    QByteArray printed;
    // The address may arrive in pieces, so reading goes on to the newline; the wait also ends when
    // the daemon exits or stays silent for 20 seconds.
    while (!printed.contains('\n') && sessionBus.waitForReadyRead(20000))
        printed += sessionBus.readAllStandardOutput();
    sessionBusAddress = QString::fromUtf8(printed.trimmed());
    if (sessionBusAddress.isEmpty()) {
        *whyNot = u"dbus-daemon reported no address"_s;
        return false;
    }
    return true;
}

bool PrivateAccessibility::startAtSpi(SwitchedOn switchedOn, QString *whyNot)
{
    if (!QFile::exists(busLauncher) || !QFile::exists(registryDaemon)) {
        *whyNot = u"the AT-SPI bus launcher or registry is not installed (Debian package at-spi2-core)"_s;
        return false;
    }
    launcher.setStandardOutputFile(QProcess::nullDevice());
    const bool atLaunch = switchedOn == SwitchedOn::AtLaunch;
    QByteArray address;
    const bool launched = startAsUser(launcher, busLauncher,
                                      {u"--launch-immediately"_s, atLaunch ? u"--a11y=1"_s : u"--a11y=0"_s})
        && QTest::qWaitFor(
                              [&] {
                                  return runAsUser({dbusSend, u"--session"_s, u"--print-reply=literal"_s,
                                                    u"--dest=org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                    u"org.a11y.Bus.GetAddress"_s},
                                                   &address);
                              },
                              20000);
    atSpiBusAddress = QString::fromUtf8(address).trimmed();
    if (!launched || atSpiBusAddress.isEmpty()) {
        *whyNot = u"the AT-SPI bus launcher does not serve"_s;
        return false;
    }
    registry.setStandardOutputFile(QProcess::nullDevice());
    if (!startAsUser(registry, registryDaemon, {})
        || !QTest::qWaitFor([&] { return registryServes(); }, 20000)) {
        *whyNot = u"the AT-SPI registry does not serve"_s;
        return false;
    }
    return switchedOn != SwitchedOn::AfterLaunch || switchOn(whyNot);
}

bool PrivateAccessibility::switchOn(QString *whyNot)
{
    if (!runAsUser({dbusSend, u"--session"_s, u"--print-reply"_s, u"--dest=org.a11y.Bus"_s,
                    u"/org/a11y/bus"_s, u"org.freedesktop.DBus.Properties.Set"_s, u"string:org.a11y.Status"_s,
                    u"string:IsEnabled"_s, u"variant:boolean:true"_s})) {
        *whyNot = u"cannot set org.a11y.Status IsEnabled"_s;
        return false;
    }
    return true;
}

bool PrivateAccessibility::start(uid_t uid, gid_t gid, QString *whyNot)
{
    return startSessionBus(uid, gid, whyNot) && startAtSpi(SwitchedOn::AfterLaunch, whyNot);
}

// Asks the bus, not the registry, so a registry that is not there yet gives a plain "false"
// instead of an error. The call succeeds in both cases, hence the look at the reply.
bool PrivateAccessibility::registryServes() const
{
    QByteArray reply;
    return runAsUser({dbusSend, u"--bus="_s + atSpiBusAddress, u"--print-reply=literal"_s,
                      u"--dest=org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                      u"org.freedesktop.DBus.NameHasOwner"_s, u"string:org.a11y.atspi.Registry"_s},
                     &reply)
        && reply.contains("true");
}

std::unique_ptr<PrivateAccessibility::Listener> PrivateAccessibility::newListener(Texts texts,
                                                                                  QString *whyNot)
{
    // The script is given as text: the user the buses run as may not reach the source tree.
    QFile script(QStringLiteral(ATSPI_LISTENER_PATH));
    if (!QFile::exists(python) || !script.open(QIODevice::ReadOnly)) {
        *whyNot = u"/usr/bin/python3 or atspilistener.py is missing"_s;
        return nullptr;
    }
    auto listener = std::make_unique<Listener>();
    // Python passes what follows the text of -c to the script as its arguments, so --texts must
    // come after it.
    QStringList arguments {u"-c"_s, QString::fromUtf8(script.readAll())};
    if (texts == Texts::Kept)
        arguments.append(u"--texts"_s);
    // The script announces itself with a line whose "ready" is true. Silence for 30 seconds gives
    // an empty object, whose missing value is not true either; the listener's destructor then ends
    // the script.
    if (!startAsUser(listener->script, python, arguments)
        || listener->readAnswer(30000).value(u"ready"_s) != true) {
        *whyNot
            = u"the AT-SPI listener does not start (Debian packages python3-pyatspi and gir1.2-atspi-2.0)"_s;
        return nullptr;
    }
    return listener;
}

bool PrivateAccessibility::startListener(Texts texts, QString *whyNot)
{
    // Clearing first makes the new listener the front one, which command() talks to. If it fails
    // to start, no listener is left.
    stopListeners();
    std::unique_ptr<Listener> listener = newListener(texts, whyNot);
    if (!listener)
        return false;
    listeners.push_back(std::move(listener));
    return true;
}

bool PrivateAccessibility::startAnotherListener(QString *whyNot)
{
    std::unique_ptr<Listener> listener = newListener(Texts::Described, whyNot);
    // Beyond the ready line, this checks that a command makes the round trip. When newListener
    // failed it has already set whyNot, which must not be overwritten.
    if (!listener || !listener->command("ping", 60000).contains(u"pong"_s)) {
        if (listener)
            *whyNot = u"the other AT-SPI listener does not answer"_s;
        return false;
    }
    // Added at the back, so a listener from startListener stays in front and keeps answering
    // command().
    listeners.push_back(std::move(listener));
    return true;
}

QJsonObject PrivateAccessibility::command(const QByteArray &command, int timeoutMs)
{
    if (listeners.empty())
        return {};
    // Only the front listener is asked; further ones are merely present on the bus.
    return listeners.front()->command(command, timeoutMs);
}

QStringList PrivateAccessibility::applications()
{
    QStringList names;
    for (const QJsonValue &name : command("applications").value(u"applications"_s).toArray())
        names.append(name.toString());
    return names;
}

QList<QByteArray> PrivateAccessibility::texts()
{
    return decodedTexts(command("texts"), u"texts"_s);
}

QList<QByteArray> PrivateAccessibility::shownTexts(qint64 pid)
{
    // Waits 10 seconds instead of the default 60; for pid 1234 the line sent is "shown 1234".
    return decodedTexts(command("shown " + QByteArray::number(pid), 10000), u"shown"_s);
}

void PrivateAccessibility::stopListeners()
{
    // Destroying each Listener ends its script, first by "quit" and then by signals.
    listeners.clear();
}
