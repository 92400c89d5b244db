// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Messages of zond and zond-x11 in a real systemd-journald: zond-x11's warnings after it detached
// from its standard streams, and zond's when systemd would have pointed its standard error at the
// journal (JOURNAL_STREAM), read back with journalctl as structured entries.
#include "orphanreaper.h"
#include "privatejournal.h"
#include "xvfbserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct Expected
{
    QString message; // the whole text, or its start when it ends in "..."
    int priority;
    QString category;
    QString codeFile;
};

// What the build puts before a path relative to the source tree in a code location, as this file's own
// shows: nothing, or "./" where a distribution's flags map the source tree to "." with
// -ffile-prefix-map, which takes precedence over the build's own -fmacro-prefix-map. An absolute
// path is never accepted.
QString codeFilePrefix()
{
    const QString self = QString::fromUtf8(__FILE__);
    const QString relative = u"tests/session/tst_journal.cpp"_s;
    return self == u"./"_s + relative ? u"./"_s : QString();
}

bool matches(const QJsonObject &entry, const QString &message)
{
    const QString text = entry.value(u"MESSAGE"_s).toString();
    return message.endsWith(u"..."_s) ? text.startsWith(message.chopped(3)) : text == message;
}

// The first entry of entries with this message; empty when there is none.
QJsonObject entryWith(const QList<QJsonObject> &entries, const QString &message)
{
    for (const QJsonObject &entry : entries) {
        if (matches(entry, message))
            return entry;
    }
    return {};
}

QString field(const QJsonObject &entry, const char *name)
{
    return entry.value(QLatin1String(name)).toString();
}

// Checks a structured entry of ours; an empty result means it is as expected.
QString checkStructured(const QJsonObject &entry, const Expected &expected, const QString &identifier)
{
    if (entry.isEmpty())
        return u"no entry \""_s + expected.message + u'"';
    QStringList wrong;
    const auto expect = [&](const char *name, const QString &value) {
        if (field(entry, name) != value)
            wrong.append(QLatin1String(name) + u'=' + field(entry, name) + u" instead of "_s + value);
    };
    expect("_TRANSPORT", u"journal"_s);
    expect("PRIORITY", QString::number(expected.priority));
    expect("QT_CATEGORY", expected.category);
    expect("SYSLOG_IDENTIFIER", identifier);
    expect("CODE_FILE", codeFilePrefix() + expected.codeFile);
    if (field(entry, "CODE_LINE").toInt() <= 0 || field(entry, "CODE_FUNC").isEmpty())
        wrong.append(u"no code line or function"_s);
    return wrong.join(u"; "_s);
}

// Logs what was read back, so that a run shows it.
void show(const QJsonObject &entry)
{
    qInfo().noquote() << "journal:" << field(entry, "_TRANSPORT") << "PRIORITY=" + field(entry, "PRIORITY")
                      << "QT_CATEGORY=" + field(entry, "QT_CATEGORY")
                      << "SYSLOG_IDENTIFIER=" + field(entry, "SYSLOG_IDENTIFIER")
                      << "CODE_FILE=" + field(entry, "CODE_FILE") << "CODE_LINE=" + field(entry, "CODE_LINE")
                      << "MESSAGE=" + field(entry, "MESSAGE").left(80);
}

} // namespace

class TestJournal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void zondX11AfterDetaching();
    void zondWithJournalStream_data();
    void zondWithJournalStream();

private:
    QProcessEnvironment environment() const;
    // The entries with these filters once every message is among them, or what there was after a wait.
    QList<QJsonObject> waitForEntries(const QStringList &filters, const QStringList &messages) const;

    std::unique_ptr<PrivateJournal> journal;
    std::unique_ptr<QTemporaryDir> runtime;
    pid_t daemonPid = -1;
};

void TestJournal::initTestCase()
{
    // zond-x11 leaves its launching process behind; as subreaper this test can end the daemon.
    QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    QVERIFY(QFile::exists(QStringLiteral(ZONDX11_PATH)));
    QVERIFY(QFile::exists(QStringLiteral(ZOND_PATH)));
}

void TestJournal::init()
{
    journal = std::make_unique<PrivateJournal>();
    QString whyNot;
    if (!journal->start(&whyNot))
        QSKIP(qPrintable(u"No journal to test with: "_s + whyNot));
    runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(runtime->isValid());
    QVERIFY(::chmod(QFile::encodeName(runtime->path()).constData(), 0700) == 0);
}

void TestJournal::cleanup()
{
    if (daemonPid > 0) {
        (void)::kill(daemonPid, SIGKILL);
        (void)reapOrphan(daemonPid, 30000);
        daemonPid = -1;
    }
    journal.reset();
    runtime.reset();
}

QProcessEnvironment TestJournal::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "JOURNAL_STREAM",
                             "QT_FORCE_STDERR_LOGGING", "QT_MESSAGE_PATTERN", "QT_LOGGING_RULES", "LANGUAGE"})
        environment.remove(QLatin1String(name));
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime->path());
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    return environment;
}

QList<QJsonObject> TestJournal::waitForEntries(const QStringList &filters, const QStringList &messages) const
{
    QList<QJsonObject> entries;
    (void)QTest::qWaitFor(
        [&] {
            entries = journal->entries(filters);
            for (const QString &message : messages) {
                if (entryWith(entries, message).isEmpty())
                    return false;
            }
            return true;
        },
        30000);
    return entries;
}

void TestJournal::zondX11AfterDetaching()
{
    // Without XFIXES zond-x11 warns in the default category, and the loader's folder holds a plug-in
    // without a module, which costs a warning in zond-x11's own: both before the child is ready, so
    // they reach the launching process's standard error, where a person at a terminal reads them. The
    // probe warns once the event loop runs, after standard error went to /dev/null: that goes to the
    // journal through its socket.
    XvfbServer server({u"-extension"_s, u"XFIXES"_s});
    QVERIFY(server.start());
    QProcessEnvironment env = environment();
    env.insert(u"DISPLAY"_s, server.display());
    env.insert(u"QT_PLUGIN_PATH"_s,
               QStringLiteral(ZONDX11_TEST_PLUGIN_ROOT "/loader:" ZONDX11_TEST_PLUGIN_ROOT "/probe"));
    env.insert(u"ZONDX11_TEST_WARN_ONCE_RUNNING"_s, u"1"_s);

    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.setChildProcessModifier([this] { journal->bindInChild(); });
    launcher.start(QStringLiteral(ZONDX11_PATH), {});
    QVERIFY(launcher.waitForFinished(60000));
    QCOMPARE(launcher.exitCode(), 0);
    const QByteArray beforeReady = launcher.readAllStandardError();
    QVERIFY2(beforeReady.startsWith("No xfixes, zond-x11 may keep Xwayland around\n"),
             beforeReady.constData());
    QVERIFY2(beforeReady.contains("\norg.orv.brisna.zond.x11: Could not create zond module \"nullmodule\"\n"),
             beforeReady.constData());
    QVERIFY2(!beforeReady.contains("The probe module runs"), beforeReady.constData());

    const QList<Expected> expected {
        {u"The probe module runs"_s, 4, u"default"_s, u"tests/daemon/plugins/probemodule.cpp"_s},
    };
    const QList<QJsonObject> entries
        = waitForEntries({u"SYSLOG_IDENTIFIER=zond-x11"_s}, {expected[0].message});
    for (const Expected &one : expected) {
        const QJsonObject entry = entryWith(entries, one.message);
        const QString problem = checkStructured(entry, one, u"zond-x11"_s);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        show(entry);
        // Logged by the background child, not by the launching process.
        QVERIFY(field(entry, "_PID").toLongLong() != launcher.processId());
        daemonPid = pid_t(field(entry, "_PID").toInt());
    }
    QVERIFY(daemonPid > 0);
}

void TestJournal::zondWithJournalStream_data()
{
    QTest::addColumn<QString>("journalStream");
    QTest::addColumn<bool>("forceStandardError");
    QTest::addColumn<bool>("structured");

    QTest::newRow("JOURNAL_STREAM names standard error") << u"this"_s << false << true;
    QTest::newRow("JOURNAL_STREAM names another stream") << u"other"_s << false << false;
    QTest::newRow("QT_FORCE_STDERR_LOGGING") << u"this"_s << true << false;
}

void TestJournal::zondWithJournalStream()
{
    QFETCH(QString, journalStream);
    QFETCH(bool, forceStandardError);
    QFETCH(bool, structured);

    // Standard error is a stream into the journal, as systemd gives a service.
    const UniqueFd stream = journal->connectStream("zond");
    QVERIFY(stream.isValid());
    struct stat status = {};
    QVERIFY(::fstat(stream.get(), &status) == 0);
    const quint64 inode = status.st_ino + (journalStream == u"other"_s ? 1 : 0);

    QProcessEnvironment env = environment();
    env.insert(u"JOURNAL_STREAM"_s, u"%1:%2"_s.arg(quint64(status.st_dev)).arg(inode));
    if (forceStandardError)
        env.insert(u"QT_FORCE_STDERR_LOGGING"_s, u"1"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    const QString autoloaded = QStringLiteral(HOSTTEST_PLUGIN_ROOT "/autoloaded");
    env.insert(u"QT_PLUGIN_PATH"_s, QStringLiteral(HOSTTEST_PLUGIN_ROOT "/unloadable:") + autoloaded);

    QProcess zond;
    zond.setProcessEnvironment(env);
    zond.setStandardOutputFile(QProcess::nullDevice());
    const int streamFd = stream.get();
    zond.setChildProcessModifier([this, streamFd] {
        journal->bindInChild();
        (void)::dup2(streamFd, STDERR_FILENO);
    });
    zond.start(QStringLiteral(ZOND_PATH), {});
    QVERIFY(zond.waitForStarted(30000));
    const qint64 zondPid = zond.processId();

    const QString loaded
        = u"Loaded module \"autoloaded\" from \"%1/zq6/zond/autoloaded.so\""_s.arg(autoloaded);
    const QList<Expected> expected {
        {u"Could not load module \"unloadable\": ..."_s, 4, u"org.orv.brisna.zond"_s, u"host/zondhost.cpp"_s},
        {loaded, 6, u"org.orv.brisna.zond"_s, u"host/zondhost.cpp"_s},
    };
    // What Qt prints on standard error, prefixed with the category, arrives through the stream.
    const QString prefix = structured ? QString() : u"org.orv.brisna.zond: "_s;
    const QList<QJsonObject> entries
        = waitForEntries({u"SYSLOG_IDENTIFIER=zond"_s}, {prefix + expected[0].message, prefix + loaded});
    (void)::kill(pid_t(zond.processId()), SIGTERM);
    QVERIFY(zond.waitForFinished(30000));
    QCOMPARE(zond.exitCode(), 0);

    for (const Expected &one : expected) {
        const QJsonObject entry = entryWith(entries, prefix + one.message);
        QVERIFY2(!entry.isEmpty(), qPrintable(u"no entry \""_s + prefix + one.message + u'"'));
        show(entry);
        if (structured) {
            const QString problem = checkStructured(entry, one, u"zond"_s);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QCOMPARE(field(entry, "_PID").toLongLong(), zondPid);
        } else {
            QCOMPARE(field(entry, "_TRANSPORT"), u"stdout"_s);
            QVERIFY(!entry.contains(u"QT_CATEGORY"_s));
        }
    }
    if (structured) {
        // Each message once, as an entry of its own: nothing came through the stream as well.
        for (const QJsonObject &entry : entries)
            QVERIFY2(field(entry, "_TRANSPORT") == u"journal"_s, qPrintable(field(entry, "MESSAGE")));
    }
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
