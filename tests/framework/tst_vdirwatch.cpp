// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include <vdirwatch.h>

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Upper limit in milliseconds for each wait on a report; the waits end as soon as their condition
// holds.
constexpr int timeout = 10000;

// What a data row of reportsChanges does to the file system once the watch is in place.
enum class Action {
    CreateFile,
    RenameIn,
    RemoveFile,
    RenameOut,
    WriteFile,
    ReplaceFile,
    ChmodFile,
    ChmodDir,
    RemoveDir,
    RenameDirAway,
    ReplaceDir,
    SwapSymlink,
    RemoveSymlink,
};

enum class Report { Created, Deleted, Dirty };

// The default mode truncates an existing file, while Append keeps its content. The file is closed
// on return, so the data is flushed and the change is complete before the caller goes on.
bool writeFile(const QString &path, const QByteArray &data = "x\n",
               QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(data) == data.size();
}

bool posixRename(const QString &from, const QString &to)
{
    // QFile::rename() refuses a target that exists, but several tests need the atomic replacement
    // that rename(2) performs.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The three signals of one watcher.
struct Spies
{
    // The spies record only what is emitted after they connect, so build this before making the
    // changes under test.
    explicit Spies(VDirWatch *watch)
        : created(watch, &VDirWatch::created)
        , deleted(watch, &VDirWatch::deleted)
        , dirty(watch, &VDirWatch::dirty)
    { }

    QSignalSpy &of(Report report)
    {
        switch (report) {
        case Report::Created:
            return created;
        case Report::Deleted:
            return deleted;
        case Report::Dirty:
            break;
        }
        // Dirty leaves the switch to end up here, so the function returns a spy on every path.
        return dirty;
    }

    // The first signal argument is taken as the path and must match in full. Entries are never
    // cleared, so a report from an earlier step of the same test still counts.
    static bool has(const QSignalSpy &spy, const QString &path)
    {
        for (const QList<QVariant> &arguments : spy) {
            if (arguments.at(0).toString() == path)
                return true;
        }
        return false;
    }

    bool any(const QString &path) const
    {
        return has(created, path) || has(deleted, path) || has(dirty, path);
    }

    // Plain prefix matching: a report for the directory itself counts as well as one for anything
    // inside it.
    bool anyBelow(const QString &dir) const
    {
        for (const QSignalSpy *spy : {&created, &deleted, &dirty}) {
            for (const QList<QVariant> &arguments : *spy) {
                if (arguments.at(0).toString().startsWith(dir))
                    return true;
            }
        }
        return false;
    }

    QSignalSpy created;
    QSignalSpy deleted;
    QSignalSpy dirty;
};

// The number of inotify watches this process holds, over all its inotify descriptors.
int inotifyWatches()
{
    int watches = 0;
    // The descriptor links of inotify point to no real file. QDir lists such broken links only
    // with the System filter.
    const QStringList fds
        = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        // readlink() adds no terminator, so the array starts zeroed and its last byte is held
        // back. A longer target is cut off and cannot equal the 18 characters compared below.
        char target[32] = {};
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd);
        if (::readlink(link.constData(), target, sizeof target - 1) <= 0
            || qstrcmp(target, "anon_inode:inotify") != 0)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        // The kernel prints one "inotify wd:" line for each watch of the descriptor, so counting
        // these lines counts the watches.
        for (const QByteArray &line : info.readAll().split('\n'))
            watches += line.startsWith("inotify wd:") ? 1 : 0;
    }
    return watches;
}

} // namespace

// Registers the enums with QVariant so that they can be test data columns. The macro has to stand
// at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Report)

class tst_VDirWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void reportsChanges_data();
    void reportsChanges();
    void writesNeedWatchFiles();
    void removeDirStopsReports();
    void removeDirOfUnknownPath();
    void reAddAfterRemoval();
    void addDirFailures();
    void widenWatchOfChangedPath_data();
    void widenWatchOfChangedPath();
    void nestedDirectoriesShareWatches();
    void severalWatchers();
    void watcherDeletedInSlot();

private:
    // Holds the directory tree of the current test. Replacing the pointer deletes the previous
    // tree from disk.
    std::unique_ptr<QTemporaryDir> root;
    QString path(const QString &name) const { return root->filePath(name); }
    // Leaves a file whose arrival shows that every earlier change has been read.
    bool waitForSentinel(Spies &spies, const QString &dir);
};

// Qt Test calls this before each test function and again for each data row, so every row starts in
// an empty directory and can reuse names such as "watched".
void tst_VDirWatch::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
}

// Needs a directory that the watcher behind the spies is watching. Use it once per directory and
// test, because the report of an earlier sentinel would satisfy the wait at once.
bool tst_VDirWatch::waitForSentinel(Spies &spies, const QString &dir)
{
    const QString sentinel = dir + QStringLiteral("/sentinel");
    if (!writeFile(sentinel))
        return false;
    return QTest::qWaitFor([&] { return Spies::has(spies.created, sentinel); }, timeout);
}

void tst_VDirWatch::reportsChanges_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<Report>("report");
    QTest::addColumn<QString>("reported"); // below the watched path

    QTest::newRow("file created") << Action::CreateFile << false << Report::Created << "/new";
    QTest::newRow("file renamed in") << Action::RenameIn << false << Report::Created << "/new";
    QTest::newRow("file removed") << Action::RemoveFile << false << Report::Deleted << "/f";
    QTest::newRow("file renamed out") << Action::RenameOut << false << Report::Deleted << "/f";
    QTest::newRow("file written") << Action::WriteFile << false << Report::Dirty << "/f";
    // Renaming over an existing file counts as an arrival, so the row expects Created for "/f" and
    // not Dirty.
    QTest::newRow("file replaced") << Action::ReplaceFile << false << Report::Created << "/f";
    QTest::newRow("file attributes") << Action::ChmodFile << false << Report::Dirty << "/f";
    QTest::newRow("directory attributes") << Action::ChmodDir << false << Report::Dirty << "";
    QTest::newRow("directory removed") << Action::RemoveDir << false << Report::Deleted << "";
    QTest::newRow("directory renamed away") << Action::RenameDirAway << false << Report::Deleted << "";
    // The path exists again straight away, but the directory that was being watched is gone, and
    // that is what has to be reported.
    QTest::newRow("directory replaced") << Action::ReplaceDir << false << Report::Deleted << "";
    QTest::newRow("file created, through a link") << Action::CreateFile << true << Report::Created << "/new";
    QTest::newRow("file written, through a link") << Action::WriteFile << true << Report::Dirty << "/f";
    // For these rows the empty suffix stands for the link's own path: the directory it pointed to
    // stays untouched, yet the watched path no longer leads there.
    QTest::newRow("link swapped") << Action::SwapSymlink << true << Report::Deleted << "";
    QTest::newRow("link removed") << Action::RemoveSymlink << true << Report::Deleted << "";
}

void tst_VDirWatch::reportsChanges()
{
    QFETCH(Action, action);
    QFETCH(bool, throughLink);
    QFETCH(Report, report);
    QFETCH(QString, reported);

    const QString dir = path(QStringLiteral("watched"));
    QVERIFY(QDir().mkdir(dir));
    QVERIFY(writeFile(dir + QStringLiteral("/f")));
    // Changes are made through dir, while watched is the path given to the watcher. The two differ
    // only in the rows that go through a link.
    QString watched = dir;
    if (throughLink) {
        watched = path(QStringLiteral("link"));
        QVERIFY(QFile::link(dir, watched));
    }

    VDirWatch watch;
    Spies spies(&watch);
    // The watch is added after the directory, the file and the link exist, so their creation
    // cannot be mistaken for the change under test.
    QVERIFY(watch.addDir(watched, VDirWatch::WatchFiles));
    QVERIFY(watch.contains(watched));

    switch (action) {
    case Action::CreateFile:
        QVERIFY(writeFile(dir + QStringLiteral("/new")));
        break;
    case Action::RenameIn:
        QVERIFY(writeFile(path(QStringLiteral("outside"))));
        QVERIFY(posixRename(path(QStringLiteral("outside")), dir + QStringLiteral("/new")));
        break;
    case Action::RemoveFile:
        QVERIFY(QFile::remove(dir + QStringLiteral("/f")));
        break;
    case Action::RenameOut:
        QVERIFY(posixRename(dir + QStringLiteral("/f"), path(QStringLiteral("outside"))));
        break;
    case Action::WriteFile:
        // Appending avoids truncation, so the file's content only grows.
        QVERIFY(writeFile(dir + QStringLiteral("/f"), "more\n", QIODevice::Append));
        break;
    case Action::ReplaceFile:
        // The temporary file is made inside the watched directory and so may cause reports of its
        // own; the final check looks only for "/f".
        QVERIFY(writeFile(dir + QStringLiteral("/f.tmp")));
        QVERIFY(posixRename(dir + QStringLiteral("/f.tmp"), dir + QStringLiteral("/f")));
        break;
    case Action::ChmodFile:
        QVERIFY(::chmod(QFile::encodeName(dir + QStringLiteral("/f")).constData(), 0600) == 0);
        break;
    case Action::ChmodDir:
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0750) == 0);
        break;
    case Action::RemoveDir:
        QVERIFY(QDir(dir).removeRecursively());
        break;
    case Action::RenameDirAway:
        QVERIFY(posixRename(dir, path(QStringLiteral("away"))));
        break;
    case Action::ReplaceDir:
        // rename(2) replaces only an empty directory.
        QVERIFY(QFile::remove(dir + QStringLiteral("/f")));
        QVERIFY(QDir().mkdir(path(QStringLiteral("other"))));
        QVERIFY(posixRename(path(QStringLiteral("other")), dir));
        break;
    case Action::SwapSymlink:
        QVERIFY(QDir().mkdir(path(QStringLiteral("second"))));
        // A symlink cannot be created over an existing name, so the new one is made beside it and
        // renamed into place, leaving no moment without a link.
        QVERIFY(QFile::link(path(QStringLiteral("second")), path(QStringLiteral("link.new"))));
        QVERIFY(posixRename(path(QStringLiteral("link.new")), watched));
        break;
    case Action::RemoveSymlink:
        // Removes the link itself; the directory behind it stays.
        QVERIFY(QFile::remove(watched));
        break;
    }

    // Reports must use the path as it was given to addDir: a file made as "watched/new" is
    // expected as "link/new" when the watch goes through the link.
    const QString expected = watched + reported;
    // Only the expected report is required. Others that come with the same change, such as those
    // for files inside a removed directory, do not fail the row.
    QTRY_VERIFY_WITH_TIMEOUT(Spies::has(spies.of(report), expected), timeout);
}

void tst_VDirWatch::writesNeedWatchFiles()
{
    const QString dir = path(QStringLiteral("watched"));
    QVERIFY(QDir().mkdir(dir));
    QVERIFY(writeFile(dir + QStringLiteral("/f")));
    VDirWatch watch;
    Spies spies(&watch);
    QVERIFY(watch.addDir(dir));

    QVERIFY(writeFile(dir + QStringLiteral("/f"), "more\n", QIODevice::Append));
    // The absence of a report proves nothing until the write has been read. The sentinel is
    // created after it, so its arrival settles that.
    QVERIFY(waitForSentinel(spies, dir));
    QVERIFY(!Spies::has(spies.dirty, dir + QStringLiteral("/f")));

    // Asking again with WatchFiles adds the writes.
    QVERIFY(watch.addDir(dir, VDirWatch::WatchFiles));
    QVERIFY(writeFile(dir + QStringLiteral("/f"), "more\n", QIODevice::Append));
    QTRY_VERIFY_WITH_TIMEOUT(Spies::has(spies.dirty, dir + QStringLiteral("/f")), timeout);
}

void tst_VDirWatch::removeDirStopsReports()
{
    const QString removed = path(QStringLiteral("removed"));
    const QString kept = path(QStringLiteral("kept"));
    QVERIFY(QDir().mkdir(removed) && QDir().mkdir(kept));
    VDirWatch watch;
    Spies spies(&watch);
    QVERIFY(watch.addDir(removed, VDirWatch::WatchFiles));
    QVERIFY(watch.addDir(kept, VDirWatch::WatchFiles));

    watch.removeDir(removed);
    QVERIFY(!watch.contains(removed));
    QVERIFY(writeFile(removed + QStringLiteral("/x")));
    // Both the new file and the removal of the whole directory must go unreported, including a
    // report for the directory path itself.
    QVERIFY(QDir(removed).removeRecursively());
    // Events arrive in order: once the kept directory's sentinel is in, nothing of the other is due.
    QVERIFY(waitForSentinel(spies, kept));
    QVERIFY(!spies.anyBelow(removed));
}

void tst_VDirWatch::removeDirOfUnknownPath()
{
    // Removing what is not watched leaves what is watched alone.
    const QString kept = path(QStringLiteral("kept"));
    QVERIFY(QDir().mkdir(kept));
    VDirWatch watch;
    Spies spies(&watch);
    QVERIFY(watch.addDir(kept));
    watch.removeDir(path(QStringLiteral("never-watched")));
    watch.removeDir(QString());
    // A path below a watched directory is not the watched path, so giving it up must not end the
    // watch of its parent.
    watch.removeDir(path(QStringLiteral("kept/inner")));
    QVERIFY(watch.contains(kept));
    QVERIFY(writeFile(kept + QStringLiteral("/new")));
    QTRY_VERIFY_WITH_TIMEOUT(Spies::has(spies.created, kept + QStringLiteral("/new")), timeout);
}

void tst_VDirWatch::reAddAfterRemoval()
{
    const QString dir = path(QStringLiteral("watched"));
    QVERIFY(QDir().mkdir(dir));
    VDirWatch watch;
    Spies spies(&watch);
    QVERIFY(watch.addDir(dir, VDirWatch::WatchFiles));

    QVERIFY(QDir().rmdir(dir));
    QTRY_VERIFY_WITH_TIMEOUT(Spies::has(spies.deleted, dir), timeout);
    // One removal makes one report; a repeat delivered together with the first would show up in
    // this count.
    QCOMPARE(spies.deleted.count(), 1);

    // Added again without removeDir first: the dead watch gives way to the new directory.
    QVERIFY(QDir().mkdir(dir));
    QVERIFY(watch.addDir(dir, VDirWatch::WatchFiles));
    QVERIFY(writeFile(dir + QStringLiteral("/new")));
    QTRY_VERIFY_WITH_TIMEOUT(Spies::has(spies.created, dir + QStringLiteral("/new")), timeout);

    // And the way a caller that notices the change itself does it.
    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(QDir().mkdir(dir));
    watch.removeDir(dir);
    QVERIFY(watch.addDir(dir, VDirWatch::WatchFiles));
    QVERIFY(writeFile(dir + QStringLiteral("/again")));
    QTRY_VERIFY_WITH_TIMEOUT(Spies::has(spies.created, dir + QStringLiteral("/again")), timeout);
}

void tst_VDirWatch::addDirFailures()
{
    VDirWatch watch;
    QVERIFY(!watch.addDir(path(QStringLiteral("missing"))));
    QVERIFY(!watch.contains(path(QStringLiteral("missing"))));
    QVERIFY(writeFile(path(QStringLiteral("file"))));
    // An existing path is not enough: a regular file is refused, just like a missing or an empty
    // path.
    QVERIFY(!watch.addDir(path(QStringLiteral("file"))));
    QVERIFY(!watch.addDir(QString()));
}

void tst_VDirWatch::widenWatchOfChangedPath_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("directory removed") << QStringLiteral("removed");
    QTest::newRow("replaced by a file") << QStringLiteral("file");
    QTest::newRow("replaced by another directory") << QStringLiteral("directory");
}

// More watch modes are asked for after the path changed and before the change is read: the watch
// of a directory that is no longer there cannot widen, and nothing may end up watched unknown.
void tst_VDirWatch::widenWatchOfChangedPath()
{
    QFETCH(QString, change);
    const QString dir = path(QStringLiteral("watched"));
    QVERIFY(QDir().mkdir(dir));
    // Taken before the watcher exists, so the later comparisons show exactly the watches it has
    // left behind.
    const int watchesBefore = inotifyWatches();
    VDirWatch watch;
    Spies spies(&watch);
    QVERIFY(watch.addDir(dir));

    if (change == u"removed") {
        QVERIFY(QDir().rmdir(dir));
    } else {
        // Renaming keeps the old directory alive under another name, so its watch stays valid in
        // the kernel although the path now leads elsewhere.
        QVERIFY(posixRename(dir, path(QStringLiteral("away"))));
        if (change == u"file")
            QVERIFY(writeFile(dir));
        else
            QVERIFY(QDir().mkdir(dir));
    }
    // The event loop has not run since the change, so the watcher has not read it yet. The call
    // must fail even in the row where a new directory already stands at the path.
    QVERIFY(!watch.addDir(dir, VDirWatch::WatchFiles));
    // The failed call does not drop the path: it stays listed until removeDir.
    QVERIFY(watch.contains(dir));

    // The old directory's going is reported, and once the path is given up no watch is left.
    QTRY_VERIFY_WITH_TIMEOUT(Spies::has(spies.deleted, dir), timeout);
    watch.removeDir(dir);
    // A watch that the failed call had placed on the new file or directory would show here as one
    // too many.
    QCOMPARE(inotifyWatches(), watchesBefore);

    // The path can be watched anew, with the new mode.
    if (change != u"directory") {
        (void)QFile::remove(dir);
        QVERIFY(QDir().mkdir(dir));
    }
    QVERIFY(watch.addDir(dir, VDirWatch::WatchFiles));
    QVERIFY(writeFile(dir + QStringLiteral("/f")));
    QVERIFY(writeFile(dir + QStringLiteral("/f"), "more\n", QIODevice::Append));
    // Writes are reported only with WatchFiles, so this shows that the new mode is in force.
    QTRY_VERIFY_WITH_TIMEOUT(Spies::has(spies.dirty, dir + QStringLiteral("/f")), timeout);

    watch.removeDir(dir);
    QCOMPARE(inotifyWatches(), watchesBefore);
}

void tst_VDirWatch::nestedDirectoriesShareWatches()
{
    // The outer directory's watch is also the parent watch of the link inside it.
    const QString outer = path(QStringLiteral("outer"));
    const QString target = path(QStringLiteral("target"));
    const QString inner = outer + QStringLiteral("/inner");
    QVERIFY(QDir().mkpath(outer) && QDir().mkpath(target));
    QVERIFY(QFile::link(target, inner));
    VDirWatch watch;
    Spies spies(&watch);
    QVERIFY(watch.addDir(outer, VDirWatch::WatchFiles));
    QVERIFY(watch.addDir(inner, VDirWatch::WatchFiles));

    // The file is created in the target but has to be reported below the link, the path that was
    // added.
    QVERIFY(writeFile(target + QStringLiteral("/x")));
    QTRY_VERIFY_WITH_TIMEOUT(Spies::has(spies.created, inner + QStringLiteral("/x")), timeout);

    // Without the outer directory, its watch still serves the link's parent role.
    watch.removeDir(outer);
    QVERIFY(QDir().mkdir(path(QStringLiteral("second"))));
    QVERIFY(QFile::link(path(QStringLiteral("second")), outer + QStringLiteral("/inner.new")));
    QVERIFY(posixRename(outer + QStringLiteral("/inner.new"), inner));
    QTRY_VERIFY_WITH_TIMEOUT(Spies::has(spies.deleted, inner), timeout);
    // Creating "inner.new" comes before the rename that was just reported, so it has been read by
    // now. It must stay silent because outer is no longer watched for its own sake.
    QVERIFY(!spies.any(outer + QStringLiteral("/inner.new")));

    // Without the link, the outer directory's own reports come back when it is added again.
    watch.removeDir(inner);
    // Added without WatchFiles this time, as the creation of a file is reported in either mode.
    QVERIFY(watch.addDir(outer));
    QVERIFY(writeFile(outer + QStringLiteral("/y")));
    QTRY_VERIFY_WITH_TIMEOUT(Spies::has(spies.created, outer + QStringLiteral("/y")), timeout);
}

void tst_VDirWatch::severalWatchers()
{
    const QString dir = path(QStringLiteral("watched"));
    QVERIFY(QDir().mkdir(dir));
    VDirWatch first;
    VDirWatch second;
    Spies firstSpies(&first);
    Spies secondSpies(&second);
    QVERIFY(first.addDir(dir));
    QVERIFY(second.addDir(dir));
    QVERIFY(writeFile(dir + QStringLiteral("/new")));
    QTRY_VERIFY_WITH_TIMEOUT(Spies::has(firstSpies.created, dir + QStringLiteral("/new")), timeout);
    // Each watcher must get the event on its own; a report to the first must not use it up for the
    // second.
    QTRY_VERIFY_WITH_TIMEOUT(Spies::has(secondSpies.created, dir + QStringLiteral("/new")), timeout);
}

void tst_VDirWatch::watcherDeletedInSlot()
{
    const QString dir = path(QStringLiteral("watched"));
    QVERIFY(QDir().mkdir(dir));
    QObject owner;
    // The QPointer turns null when the slot deletes the watcher, which is what the wait below
    // tests. If the slot never runs, owner deletes the watcher instead.
    QPointer<VDirWatch> watch = new VDirWatch(&owner);
    QVERIFY(watch->addDir(dir));
    int reports = 0;
    connect(watch, &VDirWatch::created, &owner, [&](const QString &) {
        ++reports;
        // Deletes the sender while it is still emitting, so the code that emitted the signal must
        // not touch its object once the slot returns.
        delete watch.data();
    });
    // Several events in one read: the watcher must stop at the first.
    for (const char *name : {"a", "b", "c"})
        QVERIFY(writeFile(dir + u'/' + QLatin1String(name)));
    QTRY_VERIFY_WITH_TIMEOUT(watch.isNull(), timeout);
    // Gives a stray second report time to arrive before the count is checked.
    QTest::qWait(50);
    QCOMPARE(reports, 1);
}

QTEST_GUILESS_MAIN(tst_VDirWatch)
#include "tst_vdirwatch.moc"
