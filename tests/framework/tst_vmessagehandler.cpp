// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The message handler: when it offers a message to the journal, and that otherwise standard error gets
// exactly what Qt's own handler prints. The journal itself is the subject of tst_journal.
#include <vmessagehandler.h>

#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <uniquefd.h>

using namespace Qt::StringLiterals;

namespace {

// Points standard error at fd while it exists, and back where it was afterwards.
class StandardErrorRedirection
{
public:
    // Keeps a duplicate of the present standard error before replacing it. The caller still owns
    // fd and may close it independently, because descriptor 2 becomes a copy of its own.
    explicit StandardErrorRedirection(int fd)
        : saved(::dup(STDERR_FILENO))
    {
        (void)::dup2(fd, STDERR_FILENO);
    }
    // Members are destroyed after this body, so the saved descriptor is still open when it is
    // copied back.
    ~StandardErrorRedirection() { (void)::dup2(saved.get(), STDERR_FILENO); }
    // A copy would put standard error back a second time, possibly in the middle of another
    // redirection.
    StandardErrorRedirection(const StandardErrorRedirection &) = delete;
    StandardErrorRedirection &operator=(const StandardErrorRedirection &) = delete;

private:
    UniqueFd saved;
};

// "device:inode" of fd, as systemd writes JOURNAL_STREAM.
QByteArray streamId(int fd, int inodeOffset = 0)
{
    // The offset yields an id on the same device with a different inode: device 12 and inode 345
    // with offset 1 give "12:346". If fstat() fails, the result is empty.
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        return {};
    return QByteArray::number(qulonglong(status.st_dev)) + ':'
        + QByteArray::number(qulonglong(status.st_ino) + inodeOffset);
}

} // namespace

// Tests the handler in two ways. prefersJournal() is asked inside this process, with standard
// error redirected for the length of the call; the printed text is compared between two runs of a
// sample program, one with the handler and one without.
class tst_VMessageHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void prefersJournal_data();
    void prefersJournal();
    void standardErrorTextUnchanged_data();
    void standardErrorTextUnchanged();
};

// Rows with a null value rely on the variable being absent, so what one row sets must be gone
// before the next.
void tst_VMessageHandler::cleanup()
{
    qunsetenv("JOURNAL_STREAM");
    qunsetenv("QT_FORCE_STDERR_LOGGING");
}

// In the string columns null and empty differ: null leaves the environment variable unset, while
// empty sets it to an empty value.
void tst_VMessageHandler::prefersJournal_data()
{
    // "pipe" and "file" name their targets; any other text selects /dev/null.
    QTest::addColumn<QString>("standardError");
    // "this" for the id of standard error itself, "other" for the id of another file.
    QTest::addColumn<QString>("journalStream");
    QTest::addColumn<QByteArray>("forceStandardError");
    QTest::addColumn<bool>("expected");

    QTest::newRow("pipe") << u"pipe"_s << QString() << QByteArray() << false;
    QTest::newRow("regular file") << u"file"_s << QString() << QByteArray() << false;
    // Nothing written to /dev/null can be read back, so the journal is preferred here even without
    // JOURNAL_STREAM.
    QTest::newRow("/dev/null") << u"null"_s << QString() << QByteArray() << true;
    QTest::newRow("the journal's stream") << u"pipe"_s << u"this"_s << QByteArray() << true;
    QTest::newRow("a file named as the journal's stream") << u"file"_s << u"this"_s << QByteArray() << true;
    QTest::newRow("another file named") << u"pipe"_s << u"other"_s << QByteArray() << false;
    // The device matches and the inode is one too high, so comparing the device alone would give
    // the wrong answer.
    QTest::newRow("another inode of the device") << u"pipe"_s << u"inode+1"_s << QByteArray() << false;
    // None of these is a valid pair of device and inode, so each has to count as no match. The
    // first one sets the variable to an empty value.
    for (const char *malformed : {"", ":", "12", "12:", ":34", "a:b", "-1:-1"})
        QTest::addRow("JOURNAL_STREAM=%s", malformed)
            << u"pipe"_s << QString::fromLatin1(malformed) << QByteArray() << false;
    // The forced choice outranks both reasons for the journal, /dev/null and a matching stream.
    QTest::newRow("/dev/null, forced to standard error") << u"null"_s << QString() << "1"_ba << false;
    QTest::newRow("journal, forced to standard error") << u"pipe"_s << u"this"_s << "1"_ba << false;
    // An empty value does not force anything, so /dev/null decides as if the variable were unset.
    QTest::newRow("/dev/null, empty force") << u"null"_s << QString() << ""_ba << true;
}

void tst_VMessageHandler::prefersJournal()
{
    QFETCH(QString, standardError);
    QFETCH(QString, journalStream);
    QFETCH(QByteArray, forceStandardError);
    QFETCH(bool, expected);

    int ends[2];
    QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
    // Nobody reads from this end, but it stays open so that a message written to the pipe
    // meanwhile does not raise SIGPIPE.
    const UniqueFd readEnd(ends[0]);
    const UniqueFd writeEnd(ends[1]);
    QTemporaryFile file;
    QVERIFY(file.open());
    const UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    QVERIFY(null.isValid());

    const int target = standardError == u"pipe"_s ? writeEnd.get()
        : standardError == u"file"_s              ? file.handle()
                                                  : null.get();
    // The ids are taken from the open descriptors, so the target must be chosen first. For
    // "other", the id comes from whichever of file and pipe is not the target.
    if (journalStream == u"this"_s)
        qputenv("JOURNAL_STREAM", streamId(target));
    else if (journalStream == u"other"_s)
        qputenv("JOURNAL_STREAM", streamId(target == file.handle() ? writeEnd.get() : file.handle()));
    else if (journalStream == u"inode+1"_s)
        qputenv("JOURNAL_STREAM", streamId(target, 1));
    else if (!journalStream.isNull())
        qputenv("JOURNAL_STREAM", journalStream.toLatin1());
    if (!forceStandardError.isNull())
        qputenv("QT_FORCE_STDERR_LOGGING", forceStandardError);

    // Declared outside the block so that the comparison, and any report of a failure, happens with
    // the real standard error back in place.
    bool prefers = false;
    {
        const StandardErrorRedirection redirection(target);
        // The rows expect different answers within one process, so the result has to follow the
        // present descriptor and environment on each call.
        prefers = VMessageHandler::prefersJournal();
    }
    QCOMPARE(prefers, expected);
}

// A null pattern or rule leaves the variable out of the sample's environment, so Qt's defaults
// apply.
void tst_VMessageHandler::standardErrorTextUnchanged_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("rules");

    QTest::newRow("Qt's default pattern") << QString() << QString();
    QTest::newRow("debug enabled") << QString() << u"brisna.test.sample.debug=true"_s;
    QTest::newRow("category, type and message") << u"%{category}|%{type}|%{message}"_s << QString();
    QTest::newRow("code location") << u"%{file}:%{line} %{function}: %{message}"_s << QString();
    QTest::newRow("conditions and the program")
        << u"[%{if-debug}D%{endif}%{if-info}I%{endif}%{if-warning}W%{endif}%{if-critical}C%{endif}] "
           "%{appname} %{pid} %{message}"_s
        << u"*.debug=true"_s;
}

// Standard error of a program is a pipe here, so the handler leaves every message to Qt's own printing.
void tst_VMessageHandler::standardErrorTextUnchanged()
{
    QFETCH(QString, pattern);
    QFETCH(QString, rules);

    // Runs the sample once and returns its standard error, or nothing if it times out or exits
    // with an error.
    const auto run = [&](const QStringList &arguments, qint64 *pid) {
        QProcess sample;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Settings inherited from the shell or a test runner would change the pattern, the enabled
        // categories or the destination, so they are removed before the row's own values go in.
        for (const char *name :
             {"QT_MESSAGE_PATTERN", "QT_LOGGING_RULES", "JOURNAL_STREAM", "QT_FORCE_STDERR_LOGGING"})
            environment.remove(QLatin1String(name));
        if (!pattern.isNull())
            environment.insert(u"QT_MESSAGE_PATTERN"_s, pattern);
        if (!rules.isNull())
            environment.insert(u"QT_LOGGING_RULES"_s, rules);
        sample.setProcessEnvironment(environment);
        // The PID is read between start and finish because QProcess reports 0 once the process has
        // ended.
        sample.start(QStringLiteral(LOG_SAMPLE_PATH), arguments);
        *pid = sample.waitForStarted(30000) ? sample.processId() : -1;
        return sample.waitForFinished(30000) && sample.exitCode() == 0 ? sample.readAllStandardError()
                                                                       : QByteArray();
    };
    qint64 plainPid = -1;
    qint64 handledPid = -1;
    QByteArray plain = run({}, &plainPid);
    QByteArray handled = run({u"--handler"_s}, &handledPid);
    // Only the PID may differ between the two runs.
    plain.replace(QByteArray::number(plainPid), "<pid>");
    handled.replace(QByteArray::number(handledPid), "<pid>");

    // Two failed runs would both be empty and compare equal; requiring at least six lines rules
    // that out.
    QVERIFY(plain.count('\n') >= 6);
    QCOMPARE(handled, plain);
}

QTEST_GUILESS_MAIN(tst_VMessageHandler)
#include "tst_vmessagehandler.moc"
