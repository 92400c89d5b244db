// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "cgrouptree.h"
#include "namedprocess.h"

#include <uniquefd.h>

#include <requestername.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

#include <csignal>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

// POSIX leaves this declaration to the program. RenamedSleep hands it to posix_spawn(), which
// takes the child's environment as an argument.
extern char **environ;

namespace {

// On failure the system call returns -1, which ends up in the UniqueFd; callers check isValid()
// before they use it. The process must still exist at this point, so the tests open the descriptor
// right after starting it.
UniqueFd openPidfd(pid_t pid)
{
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// A file that cannot be opened gives the same empty result as an empty one. That lets a test poll
// a /proc entry without treating a failed read as an error.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The unit that this test process runs in, if any: its children start in the same one, and a unit
// would be shown in place of their program names.
QString ownUnit()
{
    // Uses the parser under test, so the answer matches what read() would find for a child in the
    // same cgroup. Tests that expect a program name skip themselves when this is not empty.
    return RequesterName::unitFromCgroup(readFile(u"/proc/self/cgroup"_s));
}

// Starts a copy of sleep under a file name of our choosing, so that the kernel cuts that name to its
// 15 bytes in comm; the process ends with the object.
class RenamedSleep
{
public:
    // A failure at any step leaves the id at -1, so callers must check pid() before they use it.
    explicit RenamedSleep(const QString &program)
    {
        // QFile::copy() does not overwrite, so no file may exist at that path yet. It carries the
        // permissions over, which keeps the copy executable.
        if (!QFile::copy(u"/bin/sleep"_s, program))
            return;
        QByteArray path = QFile::encodeName(program);
        // Ten minutes, far longer than the test needs, yet the process still ends by itself if the
        // destructor never runs. It is an array because argv takes pointers to writable
        // characters.
        char duration[] = "600";
        char *argv[] = {path.data(), duration, nullptr};
        // The actions close descriptors from 3 upwards in the child, leaving it only standard
        // input, output and error. Otherwise it could inherit and hold open descriptors of the
        // test.
        posix_spawn_file_actions_t actions;
        (void)::posix_spawn_file_actions_init(&actions);
        (void)::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        // posix_spawn() returns an error number rather than setting errno, and after a failure the
        // id it was given has no defined value, hence the reset to -1.
        if (::posix_spawn(&processId, path.constData(), &actions, nullptr, argv, environ) != 0)
            processId = -1;
        (void)::posix_spawn_file_actions_destroy(&actions);
    }
    ~RenamedSleep()
    {
        // The check matters: kill() with -1 would signal every process the user may signal.
        // Waiting afterwards reaps the child, so that no zombie stays behind.
        if (processId > 0) {
            (void)::kill(processId, SIGKILL);
            (void)::waitpid(processId, nullptr, 0);
        }
    }
    pid_t pid() const { return processId; }

private:
    pid_t processId = -1;
};

enum class Owner {
    InitOfAnotherUser,
    ProcessOfAnotherUser,
    ProcessOfFileOwner,
    OwnProcess,
    // Started by the file's owner, running as root: a set-user-ID program such as sudo.
    SetUserIdProgramOfFileOwner,
    // Started by root, running as the file's owner.
    ProcessRunAsFileOwnerByAnother,
};

// The first three end the process, before or during the reading. The last two leave it running and
// replace the /proc directory that is read.
enum class Disappearance {
    ExitsWhileRead,
    // The process is dead but still a zombie, so its number is still taken. A check that only asks
    // whether the number exists would count it as alive.
    ExitsWhileReadUnreaped,
    GoneBeforeReading,
    ProcHidden,
    ProcEntryEmpty,
};

} // namespace

// These have to stay outside the unnamed namespace, because the macro specialises a Qt template in
// the global one.
Q_DECLARE_METATYPE(Disappearance)
Q_DECLARE_METATYPE(Owner)

class tst_RequesterName : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unitFromCgroup_data();
    void unitFromCgroup();
    void displayable_data();
    void displayable();

    void readsProgramName_data();
    void readsProgramName();
    void readsExecutableNameForCutComm();
    void readsUnitOfCgroup_data();
    void readsUnitOfCgroup();
    void namesNothingOnceGone_data();
    void namesNothingOnceGone();
    void lineNamesProcess();
    void lineTellsServiceFromProgram_data();
    void lineTellsServiceFromProgram();
    void namesNoProcessOfAnotherUser_data();
    void namesNoProcessOfAnotherUser();
};

void tst_RequesterName::unitFromCgroup_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("unit");

    // 252 + 8 = 260 bytes, above the 255 of the longest name that a row below accepts.
    const QByteArray longName = QByteArray(252, 'x') + ".service";
    QTest::newRow("system service") << "0::/system.slice/backup-disk.service\n"_ba
                                    << u"backup-disk.service"_s;
    QTest::newRow("user service")
        << "0::/user.slice/user-1000.slice/user@1000.service/app.slice/backup-disk.service\n"_ba
        << u"backup-disk.service"_s;
    QTest::newRow("application scope")
        << "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.gnome.Terminal-4242.scope\n"_ba
        << u"app-org.gnome.Terminal-4242.scope"_s;
    QTest::newRow("login session") << "0::/user.slice/user-1000.slice/session-3.scope\n"_ba
                                   << u"session-3.scope"_s;
    QTest::newRow("user manager") << "0::/user.slice/user-1000.slice/user@1000.service/init.scope\n"_ba
                                  << u"init.scope"_s;
    // The doubled backslash puts the text \x2d into the data, which is how systemd writes a hyphen
    // inside a name. The unit keeps that escape and is not decoded.
    QTest::newRow("template instance")
        << "0::/system.slice/system-systemd\\x2dcryptsetup.slice/systemd-cryptsetup@luks\\x2d2f1a.service\n"_ba
        << u"systemd-cryptsetup@luks\\x2d2f1a.service"_s;
    QTest::newRow("delegated sub-group")
        << "0::/system.slice/backup-disk.service/payload/worker\n"_ba << u"backup-disk.service"_s;
    // The bytes e2 80 ae are U+202E, the right-to-left override. A process may create groups below
    // its own unit and name them freely, so what follows app-x.scope must not count.
    QTest::newRow("sub-group posing as a unit")
        << "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-x.scope/evil\xe2\x80\xae.service\n"_ba
        << u"app-x.scope"_s;
    QTest::newRow("sub-group with markup") << "0::/system.slice/a.service/<b>.service\n"_ba << u"a.service"_s;
    // systemd puts an underscore before a group name that could clash with a file of the kernel's,
    // such as those starting with "cpu."; it is not part of the unit's name.
    QTest::newRow("escaped group name") << "0::/system.slice/_cpu.service\n"_ba << u"cpu.service"_s;
    // Only the first two colons of a line separate fields; a later one belongs to the path.
    QTest::newRow("colon in name") << "0::/system.slice/getty@tty1:x.service\n"_ba
                                   << u"getty@tty1:x.service"_s;
    QTest::newRow("outside the cgroup namespace")
        << "0::/../../system.slice/sshd.service\n"_ba << u"sshd.service"_s;
    QTest::newRow("hybrid")
        << "12:name=systemd:/system.slice/cron.service\n11:memory:/system.slice/cron.service\n"
           "0::/system.slice/cron.service\n"_ba
        << u"cron.service"_s;
    // The unified line is present but shows only the root, so the hierarchy named systemd has to
    // supply the unit.
    QTest::newRow("hybrid, unified hierarchy unused")
        << "9:name=systemd:/system.slice/cron.service\n8:pids:/\n4:memory:/\n0::/\n"_ba << u"cron.service"_s;
    QTest::newRow("legacy")
        << "11:memory:/system.slice/cron.service\n1:name=systemd:/system.slice/cron.service\n"_ba
        << u"cron.service"_s;
    // The memory hierarchy does name a service here, but a controller's hierarchy is not taken as
    // evidence of the unit.
    QTest::newRow("unit in a controller hierarchy only")
        << "4:memory:/system.slice/cron.service\n0::/\n"_ba << QString();
    QTest::newRow("no systemd") << "9:name=systemd:/\n4:memory:/process_api/5abb716f\n0::/\n"_ba << QString();
    QTest::newRow("root") << "0::/\n"_ba << QString();
    QTest::newRow("slices only") << "0::/user.slice/user-1000.slice\n"_ba << QString();
    // A bare suffix is no unit: there must be a name before ".service" or ".scope".
    QTest::newRow("suffix only") << "0::/system.slice/.service/.scope\n"_ba << QString();
    QTest::newRow("no final newline") << "0::/system.slice/a.service"_ba << u"a.service"_s;
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("garbage") << "garbage\n::\n0:\n"_ba << QString();
    // 247 + 8 = 255 bytes, the longest name that a directory can have on common Linux file
    // systems.
    QTest::newRow("longest unit name") << "0::/system.slice/" + QByteArray(247, 'x') + ".service\n"
                                       << QString(247, u'x') + u".service"_s;
    QTest::newRow("unit name too long") << "0::/system.slice/outer.service/" + longName + "\n"
                                        << u"outer.service"_s;
}

void tst_RequesterName::unitFromCgroup()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, unit);
    QCOMPARE(RequesterName::unitFromCgroup(content), unit);
}

// The rows set two rules: control and invisible characters are replaced one for one by U+FFFD, and
// a name longer than 48 visible characters is cut to 47 and an ellipsis.
void tst_RequesterName::displayable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");

    const QString fortyEight = QString(48, u'n');
    // One visible character made of two code units, a letter and a combining accent. It shows
    // whether the limit counts characters as the reader sees them.
    const QString cluster = u"e\u0301"_s;
    // Outside the basic plane, so a surrogate pair in UTF-16; a cut between its halves would leave
    // an invalid string.
    const QString emoji = u"\U0001F512"_s;
    auto repeated = [](const QString &text, int times) { return text.repeated(times); };

    QTest::newRow("unit") << u"backup-disk.service"_s << u"backup-disk.service"_s;
    QTest::newRow("markup stays text") << u"<b>disk</b>"_s << u"<b>disk</b>"_s;
    QTest::newRow("right-to-left override") << u"evil\u202Etxt.exe"_s << u"evil\uFFFDtxt.exe"_s;
    QTest::newRow("isolates and marks")
        << u"a\u2067b\u2069c\u200Fd\u061Ce"_s << u"a\uFFFDb\uFFFDc\uFFFDd\uFFFDe"_s;
    QTest::newRow("newline and return") << u"two\nlines\r"_s << u"two\uFFFDlines\uFFFD"_s;
    // The literal is split after \x7f because a hex escape takes in all the hex digits that
    // follow, and the "c" is one.
    QTest::newRow("other controls") << u"a\tb\x7f"
                                       u"c\u0085d\u001be"_s
                                    << u"a\uFFFDb\uFFFDc\uFFFDd\uFFFDe"_s;
    QTest::newRow("line and paragraph separators") << u"a\u2028b\u2029c"_s << u"a\uFFFDb\uFFFDc"_s;
    QTest::newRow("invisible") << u"a\u200Bb\uFEFFc"_s << u"a\uFFFDb\uFFFDc"_s;
    // U+200D and U+200C are invisible too, but emoji sequences and some scripts need them to be
    // drawn correctly, so they are kept.
    QTest::newRow("joiners stay") << u"\U0001F469\u200D\U0001F4BB \u0646\u200C\u0645"_s
                                  << u"\U0001F469\u200D\U0001F4BB \u0646\u200C\u0645"_s;
    QTest::newRow("right-to-left text stays")
        << u"\u05D2\u05D9\u05D1\u05D5\u05D9.service"_s << u"\u05D2\u05D9\u05D1\u05D5\u05D9.service"_s;
    // Built from a QChar because a string literal cannot contain a lone surrogate.
    QTest::newRow("lone surrogate") << u"a"_s + QChar(0xD800) + u"b"_s << u"a\uFFFDb"_s;
    QTest::newRow("longest") << fortyEight << fortyEight;
    // 48 + 1 = 49 characters: 47 stay and the ellipsis is the 48th, so the result never exceeds
    // the limit.
    QTest::newRow("one more") << fortyEight + u"x"_s << QString(47, u'n') + u"\u2026"_s;
    // 49 clusters are 98 code units, and 47 whole clusters remain. The next row has 96 code units
    // and is left alone, as its 48 clusters just fit.
    QTest::newRow("clusters kept whole") << repeated(cluster, 49) << repeated(cluster, 47) + u"\u2026"_s;
    QTest::newRow("48 clusters fit") << repeated(cluster, 48) << repeated(cluster, 48);
    QTest::newRow("pairs kept whole") << repeated(emoji, 60) << repeated(emoji, 47) + u"\u2026"_s;
    // Each newline counts as the one character that replaces it, so sixty of them are over the
    // limit and 47 replacements remain.
    QTest::newRow("cut after neutralising") << QString(60, u'\n') << QString(47, u'\uFFFD') + u"\u2026"_s;
}

void tst_RequesterName::displayable()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(RequesterName::displayable(name), shown);
}

void tst_RequesterName::readsProgramName_data()
{
    QTest::addColumn<QByteArray>("comm");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << "backup-runner"_ba << u"backup-runner"_s;
    QTest::newRow("right-to-left override") << "evil\xe2\x80\xaetxt.exe"_ba << u"evil\uFFFDtxt.exe"_s;
    QTest::newRow("newline") << "two\nlines"_ba << u"two\uFFFDlines"_s;
    QTest::newRow("markup") << "<b>bold</b>"_ba << u"<b>bold</b>"_s;
    QTest::newRow("all at once") << "<b>\xe2\x80\xae\n"_ba << u"<b>\uFFFD\uFFFD"_s;
    // Neither byte can occur in UTF-8, and each becomes a replacement character of its own.
    QTest::newRow("invalid UTF-8") << "a\xff\xfe"_ba << u"a\uFFFD\uFFFD"_s;
    // Exactly 15 bytes, so it looks the same as a name the kernel has cut. The executable's name
    // does not begin with it, so the name the process gave itself stays.
    QTest::newRow("cut but not the program's") << "fifteen-bytes-x"_ba << u"fifteen-bytes-x"_s;
    // The kernel keeps 15 bytes; a longer name arrives cut.
    QTest::newRow("too long for the kernel") << "a-name-of-twenty-bytes"_ba << u"a-name-of-twent"_s;
    // The expected text is the file name of this test's own executable; renaming the test program
    // means changing it here.
    QTest::newRow("empty: the executable") << QByteArray() << u"tst_requestername"_s;
}

void tst_RequesterName::readsProgramName()
{
    QFETCH(QByteArray, comm);
    QFETCH(QString, shown);
    if (const QString unit = ownUnit(); !unit.isEmpty())
        QSKIP(qPrintable(u"the test runs in %1, which is named in place of programs"_s.arg(unit)));

    NamedProcess requester(comm);
    QVERIFY(requester.isValid());
    // Opened while the process object is alive, so that the descriptor and the number refer to the
    // same process.
    const UniqueFd pidfd = openPidfd(requester.pid());
    QVERIFY(pidfd.isValid());

    const RequesterName name = RequesterName::read(requester.pid(), pidfd.get());
    QCOMPARE(name.text(), shown);
    QCOMPARE(name.processId(), requester.pid());
}

// Covers the case that the table above cannot: a cut name that does match the beginning of the
// executable's, so that the full name can be shown.
void tst_RequesterName::readsExecutableNameForCutComm()
{
    if (const QString unit = ownUnit(); !unit.isEmpty())
        QSKIP(qPrintable(u"the test runs in %1, which is named in place of programs"_s.arg(unit)));

    QTemporaryDir programs;
    QVERIFY(programs.isValid());
    // 30 bytes long; its first 15 are "systemd-ask-pas", the text that is awaited in comm.
    const QString program = programs.filePath(u"systemd-ask-password-lookalike"_s);
    // Declared after the directory and therefore destroyed first: the process is gone before the
    // file it runs from is removed.
    RenamedSleep requester(program);
    QVERIFY(requester.pid() > 0);
    const QString commPath = u"/proc/%1/comm"_s.arg(requester.pid());
    // Once the copy runs, comm is its file name cut to 15 bytes.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(commPath), "systemd-ask-pas\n"_ba, 30000);
    const UniqueFd pidfd = openPidfd(requester.pid());
    QVERIFY(pidfd.isValid());

    // comm holds only half of this name, so the rest must have come from the executable.
    QCOMPARE(RequesterName::read(requester.pid(), pidfd.get()).text(), u"systemd-ask-password-lookalike"_s);
}

void tst_RequesterName::readsUnitOfCgroup_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("shown");

    QTest::newRow("service") << u"backup-disk.service"_s << u"backup-disk.service"_s;
    // A terminal's or a login's scope: the program that asks within it is named.
    QTest::newRow("scope") << u"run-r4242.scope"_s << u"backup-runner"_s;
    QTest::newRow("application scope in the user's manager")
        << u"user@4242.service/app.slice/app-org.gnome.Terminal-4242.scope"_s << u"backup-runner"_s;
    QTest::newRow("service inside a scope")
        << u"session-3.scope/backup-disk.service"_s << u"backup-disk.service"_s;
    QTest::newRow("user service") << u"user@4242.service/app.slice/backup-disk.service"_s
                                  << u"backup-disk.service"_s;
    QTest::newRow("delegated sub-group") << u"backup-disk.service/payload"_s << u"backup-disk.service"_s;
    QTest::newRow("sub-group posing as a unit")
        << u"backup-disk.service/evil\u202E.scope"_s << u"backup-disk.service"_s;
    QTest::newRow("long unit name") << QString(120, u'u') + u".service"_s << QString(47, u'u') + u"\u2026"_s;
}

// A real process in a real cgroup, on a machine where this test may create one (as root, with the
// unified hierarchy mounted). Without systemd's help: the group names are what matter here.
void tst_RequesterName::readsUnitOfCgroup()
{
    QFETCH(QString, group);
    QFETCH(QString, shown);
    if (CgroupTree::unifiedMount().isEmpty())
        QSKIP("no unified cgroup hierarchy: the parsing table covers the unit names");

    // The process id in the slice's name keeps test runs that happen at the same time out of each
    // other's groups.
    CgroupTree tree(u"brisna-requester-%1.slice"_s.arg(::getpid()), group);
    if (!tree.isValid())
        QSKIP("cannot create cgroups here: the parsing table covers the unit names");
    {
        // The inner block ends the process before the tree is destroyed, since a cgroup that still
        // holds a process cannot be removed.
        NamedProcess requester("backup-runner");
        QVERIFY(requester.isValid());
        // The move has to happen before the reading, as the process starts in the cgroup of the
        // test.
        QVERIFY(tree.adopt(requester.pid()));
        const UniqueFd pidfd = openPidfd(requester.pid());
        QVERIFY(pidfd.isValid());

        QCOMPARE(RequesterName::read(requester.pid(), pidfd.get()).text(), shown);
    }
}

void tst_RequesterName::namesNothingOnceGone_data()
{
    QTest::addColumn<Disappearance>("disappearance");

    QTest::newRow("exits while its name is read") << Disappearance::ExitsWhileRead;
    QTest::newRow("exits while read, not reaped yet") << Disappearance::ExitsWhileReadUnreaped;
    QTest::newRow("gone before reading") << Disappearance::GoneBeforeReading;
    QTest::newRow("/proc hidden") << Disappearance::ProcHidden;
    QTest::newRow("nothing readable in /proc") << Disappearance::ProcEntryEmpty;
}

// Whatever goes missing, the result must be wholly empty. Nothing read earlier may be shown, for
// the number could by then belong to another process.
void tst_RequesterName::namesNothingOnceGone()
{
    QFETCH(Disappearance, disappearance);

    NamedProcess requester("backup-runner");
    QVERIFY(requester.isValid());
    const pid_t pid = requester.pid();
    const UniqueFd pidfd = openPidfd(pid);
    QVERIFY(pidfd.isValid());
    // Stands in for /proc in two of the cases. It is created for each row, so an entry made in one
    // row does not show up in another.
    QTemporaryDir emptyProc;
    QVERIFY(emptyProc.isValid());

    RequesterName::Sources sources;
    switch (disappearance) {
    case Disappearance::ExitsWhileRead:
        // Everything was read from the live process; it then exits and its number is free again.
        sources.afterReading = [&requester] { requester.exit(); };
        break;
    case Disappearance::ExitsWhileReadUnreaped:
        // Waiting with WNOWAIT returns once the process has exited but leaves it unreaped. Without
        // the wait, the check that follows could still find it running.
        sources.afterReading = [pid] {
            (void)::kill(pid, SIGKILL);
            siginfo_t info;
            (void)::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
        };
        break;
    case Disappearance::GoneBeforeReading:
        requester.exit();
        break;
    case Disappearance::ProcHidden:
        sources.procRoot = QFile::encodeName(emptyProc.path());
        break;
    case Disappearance::ProcEntryEmpty:
        // The directory for the process exists, which makes it look present, but there is no file
        // in it to read a name from.
        QVERIFY(QDir(emptyProc.path()).mkdir(QString::number(pid)));
        sources.procRoot = QFile::encodeName(emptyProc.path());
        break;
    }

    // In the last two cases the descriptor still refers to a live process, so the empty result
    // must come from the missing data and not from the exit.
    const RequesterName name = RequesterName::read(pid, pidfd.get(), sources);
    QVERIFY(name.isEmpty());
    QCOMPARE(name.text(), QString());
    QCOMPARE(name.line(), QString());
    QCOMPARE(name.logLine(), QString());
}

void tst_RequesterName::lineNamesProcess()
{
    if (const QString unit = ownUnit(); !unit.isEmpty())
        QSKIP(qPrintable(u"the test runs in %1, which is named in place of programs"_s.arg(unit)));

    // "%2" in a name stays as it is: the values are put in together.
    NamedProcess requester("<b>%2\xe2\x80\xae");
    QVERIFY(requester.isValid());
    const UniqueFd pidfd = openPidfd(requester.pid());
    QVERIFY(pidfd.isValid());

    const RequesterName name = RequesterName::read(requester.pid(), pidfd.get());
    const QString number = QString::number(requester.pid());
    // The name is isolated, so that neither its direction nor the sentence's reorders the other.
    QCOMPARE(name.line(), u"Requested by the program \u2068<b>%2\uFFFD\u2069 (process "_s + number + u")"_s);
    // The log line leaves out the isolating characters U+2068 and U+2069 but keeps the
    // replacement: the override is U+FFFD in both lines.
    QCOMPARE(name.logLine(), u"Requested by the program <b>%2\uFFFD (process "_s + number + u")"_s);
}

void tst_RequesterName::lineTellsServiceFromProgram_data()
{
    QTest::addColumn<QByteArray>("comm");
    // Empty: the process is put in a cgroup of that name.
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("line");

    QTest::newRow("program") << "backup-runner"_ba << QString() << u"the program \u2068backup-runner\u2069"_s;
    // A program names itself: a name of a unit's form is still a program's.
    QTest::newRow("program calling itself a service")
        << "sshd.service"_ba << QString() << u"the program \u2068sshd.service\u2069"_s;
    QTest::newRow("program calling itself a scope")
        << "session-1.scope"_ba << QString() << u"the program \u2068session-1.scope\u2069"_s;
    QTest::newRow("service") << "backup-runner"_ba << u"backup-disk.service"_s
                             << u"the service \u2068backup-disk.service\u2069"_s;
    QTest::newRow("scope") << "backup-runner"_ba << u"run-r4242.scope"_s
                           << u"the program \u2068backup-runner\u2069"_s;
}

// The line says where the name comes from: the unit the system put the process in, or the name the
// program gave itself, which no program can make read like the former.
void tst_RequesterName::lineTellsServiceFromProgram()
{
    QFETCH(QByteArray, comm);
    QFETCH(QString, group);
    QFETCH(QString, line);

    std::unique_ptr<CgroupTree> tree;
    if (group.isEmpty()) {
        if (const QString unit = ownUnit(); !unit.isEmpty())
            QSKIP(qPrintable(u"the test runs in %1, which is named in place of programs"_s.arg(unit)));
    } else {
        if (CgroupTree::unifiedMount().isEmpty())
            QSKIP("no unified cgroup hierarchy to put a process into a unit");
        tree = std::make_unique<CgroupTree>(u"brisna-requester-%1.slice"_s.arg(::getpid()), group);
        if (!tree->isValid())
            QSKIP("cannot create cgroups here");
    }
    {
        NamedProcess requester(comm);
        QVERIFY(requester.isValid());
        if (tree)
            QVERIFY(tree->adopt(requester.pid()));
        const UniqueFd pidfd = openPidfd(requester.pid());
        QVERIFY(pidfd.isValid());

        const RequesterName name = RequesterName::read(requester.pid(), pidfd.get());
        const QString number = QString::number(requester.pid());
        QCOMPARE(name.kind(),
                 line.startsWith(u"the service") ? RequesterName::Kind::Unit : RequesterName::Kind::Program);
        QCOMPARE(name.line(), u"Requested by "_s + line + u" (process "_s + number + u")"_s);
        QString plain = line;
        plain.remove(QChar(u'\u2068')).remove(QChar(u'\u2069'));
        QCOMPARE(name.logLine(), u"Requested by "_s + plain + u" (process "_s + number + u")"_s);
    }
}

void tst_RequesterName::namesNoProcessOfAnotherUser_data()
{
    QTest::addColumn<Owner>("owner");
    QTest::addColumn<bool>("named");

    QTest::newRow("init, for an ask file of another user") << Owner::InitOfAnotherUser << false;
    QTest::newRow("a process of another user") << Owner::ProcessOfAnotherUser << false;
    QTest::newRow("that process, for an ask file of its user") << Owner::ProcessOfFileOwner << true;
    QTest::newRow("our own process") << Owner::OwnProcess << true;
    QTest::newRow("a set-user-ID program that the file's owner started")
        << Owner::SetUserIdProgramOfFileOwner << true;
    QTest::newRow("a process that another user started as the file's owner")
        << Owner::ProcessRunAsFileOwnerByAnother << false;
}

// An ask file may name any process; only one of the file's owner is named, for nobody else's name
// vouches for a request that its process never made. The answer goes to the file's socket all the same.
void tst_RequesterName::namesNoProcessOfAnotherUser()
{
    QFETCH(Owner, owner);
    QFETCH(bool, named);

    constexpr uid_t otherUser = 65534;
    std::optional<NamedProcess> requester;
    pid_t pid = 1;
    uid_t fileOwner = ::getuid() == 0 ? otherUser : ::getuid();
    if (owner != Owner::InitOfAnotherUser) {
        const bool asOtherUser = owner != Owner::OwnProcess;
        if (asOtherUser && ::getuid() != 0)
            QSKIP("starting a process as another user needs root");
        if (owner == Owner::SetUserIdProgramOfFileOwner)
            requester.emplace("backup-runner", otherUser, 0);
        else if (owner == Owner::ProcessRunAsFileOwnerByAnother)
            requester.emplace("backup-runner", 0, otherUser);
        else
            requester.emplace("backup-runner", asOtherUser ? otherUser : ::getuid());
        QVERIFY(requester->isValid());
        pid = requester->pid();
        fileOwner = owner == Owner::ProcessOfAnotherUser ? ::getuid()
            : owner == Owner::OwnProcess                 ? ::getuid()
                                                         : otherUser;
    }
    const UniqueFd pidfd = openPidfd(pid);
    QVERIFY(pidfd.isValid());

    const RequesterName name = RequesterName::read(pid, pidfd.get(), fileOwner);
    QCOMPARE(name.isEmpty(), !named);
    QCOMPARE(name.line().isEmpty(), !named);
    QCOMPARE(name.logLine().isEmpty(), !named);
}

// Needs no display, unlike a test with widgets: only a core application object is created.
QTEST_GUILESS_MAIN(tst_RequesterName)
#include "tst_requestername.moc"
