// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The loader of zond in-process, against real plug-in files: which plug-ins it loads, what it says
// about them, and how its modules go. Also the host's signal plumbing, icon theme fallback and
// one-instance lock.
#include "iconthemefallback.h"
#include "instancelock.h"
#include "unixsignalnotifier.h"
#include "zondhost.h"

#include <zondmodule.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The folder of a test plug-in root; each holds zq6/zond/<root>.so.
QString pluginRoot(const QString &root)
{
    return QStringLiteral(HOSTTEST_PLUGIN_ROOT) + u'/' + root;
}

// A plug-in's file is named after its root, so "second" gives
// <HOSTTEST_PLUGIN_ROOT>/second/zq6/zond/second.so. The result goes into expected log messages
// word for word, so it has to be spelled as the host spells the path it found.
QString pluginFile(const QString &root)
{
    return pluginRoot(root) + u"/zq6/zond/"_s + root + u".so"_s;
}

// Keeps the order of host.modules(), so comparing the result with a list checks the order of
// loading as well as the set of modules.
QStringList moduleNames(const ZondHost &host)
{
    QStringList names;
    for (const ZONDModule *module : host.modules())
        names.append(module->moduleName());
    return names;
}

// One log message that a data row expects, with its severity. Both have to match for the message
// to count.
struct ExpectedMessage
{
    QtMsgType type;
    QString text; // a regular expression when it starts with "^"
};

// Has to run before the code that logs: QTest only takes note of the message here, and fails the
// test if it has not come by the end.
void expect(const ExpectedMessage &message)
{
    // The caret stays in the pattern, where it anchors the match to the start of the message.
    // Without a caret the text is compared whole and literally, so brackets and dots in it need no
    // escaping.
    if (message.text.startsWith(u'^'))
        QTest::ignoreMessage(message.type, QRegularExpression(message.text));
    else
        QTest::ignoreMessage(message.type, message.text.toUtf8().constData());
}

} // namespace

// Lets the struct travel through addColumn() and QFETCH. The macro specialises a template of Qt's,
// so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(ExpectedMessage)

class TestZondHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test function and each data row. Library paths and filter rules belong to
    // the whole process, so a root left in place would offer its plug-ins to the next host.
    void cleanup()
    {
        QCoreApplication::setLibraryPaths({});
        QLoggingCategory::setFilterRules({});
    }

    void loadsOnlyAutoloadedModules_data();
    void loadsOnlyAutoloadedModules();
    void skipsPluginsThatAreNotToBeLoaded_data();
    void skipsPluginsThatAreNotToBeLoaded();
    void failuresDoNotStopTheOthers();
    void firstPluginOfAnIdWins();
    void dottedFileNamesAreTwoModules();
    void deletesModulesLastLoadedFirst();
    void toleratesModulesDeletedByOthers();

    void signalNotifierDeliversThroughEventLoop();
    void signalNotifierIsOneAtATime();
    void signalNotifierRestoresDispositions();

    void iconThemeFallback();

    void instanceLockHeldByOneProcess();
    void instanceLockFailures_data();
    void instanceLockFailures();
};

void TestZondHost::loadsOnlyAutoloadedModules_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<ExpectedMessage>("message");

    // The path in the message is the plug-in's full file name, so this row also proves that the
    // module came from the expected root and not from elsewhere on the system.
    QTest::newRow("autoloaded") << u"autoloaded"_s << QStringList {u"autoloaded"_s}
                                << ExpectedMessage {QtInfoMsg,
                                                    u"Loaded module \"autoloaded\" from \"%1\""_s.arg(
                                                        pluginFile(u"autoloaded"_s))};
    QTest::newRow("factory gives no module")
        << u"nomodule"_s << QStringList {}
        << ExpectedMessage {
               QtWarningMsg,
               u"Could not create module \"nomodule\" from \"%1\""_s.arg(pluginFile(u"nomodule"_s))};
    // The reason after the colon is the plug-in facility's text, which names the file and quotes the
    // dynamic linker.
    QTest::newRow("library does not load")
        << u"unloadable"_s << QStringList {}
        << ExpectedMessage {
               QtWarningMsg,
               u"^Could not load module \"unloadable\": .*%1.*hostTestSymbolThatNobodyDefines"_s.arg(
                   QRegularExpression::escape(pluginFile(u"unloadable"_s)))};
    // QList("...") is how QDebug prints a list of strings in Qt 6. The text does not start with a
    // caret, so its brackets are plain characters.
    QTest::newRow("empty namespace") << u"empty"_s << QStringList {}
                                     << ExpectedMessage {
                                            QtWarningMsg,
                                            u"No module plug-ins in \"zq6/zond\" below QList(\"%1\")"_s.arg(
                                                pluginRoot(u"empty"_s))};
}

void TestZondHost::loadsOnlyAutoloadedModules()
{
    QFETCH(QString, root);
    QFETCH(QStringList, loaded);
    QFETCH(ExpectedMessage, message);

    // The search path and the expected message are both set before the host exists, as the host
    // looks for plug-ins in the application's library paths.
    QCoreApplication::setLibraryPaths({pluginRoot(root)});
    expect(message);
    ZondHost host;
    QCOMPARE(moduleNames(host), loaded);
    // The host has to be the QObject parent of what it loads, not just list it.
    for (const ZONDModule *module : host.modules())
        QCOMPARE(module->parent(), &host);
}

void TestZondHost::skipsPluginsThatAreNotToBeLoaded_data()
{
    QTest::addColumn<QString>("root");

    QTest::newRow("autoload false") << u"notautoloaded"_s;
    QTest::newRow("autoload missing") << u"noautoloadkey"_s;
}

// A missing autoload key has to count as false: both rows expect the same message and an empty
// list.
void TestZondHost::skipsPluginsThatAreNotToBeLoaded()
{
    QFETCH(QString, root);

    QCoreApplication::setLibraryPaths({pluginRoot(root)});
    // The reason for skipping is logged at debug level only. With that level off the message would
    // not come, and the expectation below would fail the test.
    QLoggingCategory::setFilterRules(u"org.orv.brisna.zond.debug=true"_s);
    // arg() with both values at once replaces the markers in one pass, so a "%1" that happened to
    // be in the path would be left alone.
    QTest::ignoreMessage(QtDebugMsg,
                         u"Not loading module \"%1\" from \"%2\" as it does not ask to be loaded "
                         "automatically"_s.arg(root, pluginFile(root))
                             .toUtf8()
                             .constData());
    ZondHost host;
    QVERIFY(host.modules().isEmpty());
}

void TestZondHost::failuresDoNotStopTheOthers()
{
    // The three roots that give no module come first. A loader that gave up at the first failure
    // would end with an empty list instead of the two modules behind them.
    QCoreApplication::setLibraryPaths({pluginRoot(u"unloadable"_s), pluginRoot(u"nomodule"_s),
                                       pluginRoot(u"notautoloaded"_s), pluginRoot(u"autoloaded"_s),
                                       pluginRoot(u"second"_s)});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Could not load module \"unloadable\": "_s));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Could not create module \"nomodule\""_s));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Loaded module \"autoloaded\""_s));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Loaded module \"second\""_s));
    ZondHost host;
    // The extra parentheses keep the preprocessor from taking the comma inside the braces as one
    // between macro arguments.
    QCOMPARE(moduleNames(host), (QStringList {u"autoloaded"_s, u"second"_s}));
}

void TestZondHost::firstPluginOfAnIdWins()
{
    // "duplicate" carries the id "autoloaded": a second copy of the same module, as when a build tree
    // comes before an installation in the search path.
    QCoreApplication::setLibraryPaths({pluginRoot(u"autoloaded"_s), pluginRoot(u"duplicate"_s)});
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Loaded module \"autoloaded\""_s));
    // The message names the id, "autoloaded", but the path of the losing file, duplicate.so, so
    // that a reader of the log can tell which copy was left out.
    QTest::ignoreMessage(QtInfoMsg,
                         u"Not loading module \"autoloaded\" from \"%1\" as a module of that id is "
                         "loaded already"_s.arg(pluginFile(u"duplicate"_s))
                             .toUtf8()
                             .constData());
    ZondHost host;
    QCOMPARE(moduleNames(host), QStringList {u"autoloaded"_s});
}

void TestZondHost::dottedFileNamesAreTwoModules()
{
    // "second" has no id of its own: copies named in reverse-domain style are two plug-ins.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The copies have to lie in the same subfolder that the host searches below each library path,
    // so the test asks the host for it.
    const QString dir = root.filePath(ZondHost::pluginNamespace());
    QVERIFY(QDir().mkpath(dir));
    // A name cut at the first dot would be "org" for both files, and the second would then be
    // dropped as a duplicate. Only the ".so" may go: "org.orv.first.so" becomes "org.orv.first".
    for (const QString &name : {u"org.orv.first.so"_s, u"org.orv.second.so"_s})
        QVERIFY(QFile::copy(pluginFile(u"second"_s), dir + u'/' + name));
    QCoreApplication::setLibraryPaths({root.path()});
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Loaded module \"org.orv.first\" from "_s));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Loaded module \"org.orv.second\" from "_s));
    ZondHost host;
    QCOMPARE(moduleNames(host), (QStringList {u"org.orv.first"_s, u"org.orv.second"_s}));
}

void TestZondHost::deletesModulesLastLoadedFirst()
{
    QCoreApplication::setLibraryPaths({pluginRoot(u"autoloaded"_s), pluginRoot(u"second"_s)});
    // One call covers one message, so two modules need the same expectation twice.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Loaded module "_s));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Loaded module "_s));
    // Held by pointer so that the test can choose the moment of destruction and look at the result
    // afterwards.
    auto host = std::make_unique<ZondHost>();
    QStringList deleted;
    QList<QPointer<ZONDModule>> modules;
    for (ZONDModule *module : host->modules()) {
        modules.append(module);
        // The name is copied now because destroyed() comes from QObject's destructor, when the
        // ZONDModule part is already gone and moduleName() can no longer be called.
        connect(module, &QObject::destroyed, this,
                [&deleted, name = module->moduleName()] { deleted.append(name); });
    }
    // Without this, an empty list of modules would let the loop over the pointers below pass
    // without checking anything.
    QCOMPARE(modules.size(), 2);

    host.reset();
    // QObject deletes its children first to last, which would give "autoloaded" before "second".
    // The host has to take its modules down itself to get the reverse.
    QCOMPARE(deleted, (QStringList {u"second"_s, u"autoloaded"_s}));
    for (const QPointer<ZONDModule> &module : modules)
        QVERIFY(!module);
}

void TestZondHost::toleratesModulesDeletedByOthers()
{
    QCoreApplication::setLibraryPaths({pluginRoot(u"autoloaded"_s), pluginRoot(u"second"_s)});
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Loaded module "_s));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Loaded module "_s));
    auto host = std::make_unique<ZondHost>();
    // The host is not told of this beforehand. It has to notice that the module is gone and drop
    // it from modules(), or moduleNames() below would read a dangling pointer.
    delete host->modules().constFirst();
    QCOMPARE(moduleNames(*host), QStringList {u"second"_s});
    host.reset(); // must not delete the first module again
}

void TestZondHost::signalNotifierDeliversThroughEventLoop()
{
    std::unique_ptr<UnixSignalNotifier> notifier = UnixSignalNotifier::create({SIGUSR1, SIGUSR2});
    QVERIFY(notifier);
    QSignalSpy activated(notifier.get(), &UnixSignalNotifier::activated);

    // Sent in the opposite order to the list given to create(), so the checks at the end prove
    // that signals arrive in the order of sending, not of registration.
    QCOMPARE(::kill(::getpid(), SIGUSR2), 0);
    QCOMPARE(::kill(::getpid(), SIGUSR1), 0);
    // Nothing is emitted from inside the handler: only the event loop delivers.
    QCOMPARE(activated.size(), 0);
    // This is the first point at which the event loop runs; the wait ends as soon as both signals
    // are in.
    QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 2, 10000);
    QCOMPARE(activated.at(0).at(0).toInt(), SIGUSR2);
    QCOMPARE(activated.at(1).at(0).toInt(), SIGUSR1);
}

void TestZondHost::signalNotifierIsOneAtATime()
{
    std::unique_ptr<UnixSignalNotifier> first = UnixSignalNotifier::create({SIGUSR1});
    QVERIFY(first);
    // Cleared so that a value left by an earlier call cannot pass for the one create() has to set.
    errno = 0;
    QVERIFY(!UnixSignalNotifier::create({SIGUSR2}));
    QCOMPARE(errno, EBUSY);
    // Destroying the notifier frees the place for the next one, which may watch a different
    // signal.
    first.reset();
    QVERIFY(UnixSignalNotifier::create({SIGUSR2}));
}

void TestZondHost::signalNotifierRestoresDispositions()
{
    // Starts from SIG_IGN rather than the default, so that putting back what was there can be told
    // from merely resetting to SIG_DFL.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction original = {};
    QCOMPARE(::sigaction(SIGUSR1, &ignore, &original), 0);
    struct sigaction current = {};

    std::unique_ptr<UnixSignalNotifier> notifier = UnixSignalNotifier::create({SIGUSR1});
    QVERIFY(notifier);
    // With no new action, sigaction() only reports the present one.
    QCOMPARE(::sigaction(SIGUSR1, nullptr, &current), 0);
    QVERIFY(current.sa_handler != SIG_IGN);
    notifier.reset();
    QCOMPARE(::sigaction(SIGUSR1, nullptr, &current), 0);
    QVERIFY(current.sa_handler == SIG_IGN);
    // Gives the process its own disposition back; an ignored SIGUSR1 would otherwise outlive this
    // test.
    QCOMPARE(::sigaction(SIGUSR1, &original, nullptr), 0);

    // A signal that cannot be caught undoes what was installed before it.
    errno = 0;
    // The order matters: SIGUSR2 is installed before SIGKILL is refused with EINVAL, so there is
    // something to undo.
    QVERIFY(!UnixSignalNotifier::create({SIGUSR2, SIGKILL}));
    QCOMPARE(errno, EINVAL);
    QCOMPARE(::sigaction(SIGUSR2, nullptr, &current), 0);
    QVERIFY(current.sa_handler == SIG_DFL);
    // The failed attempt must not keep the place of the one notifier, or this would fail with
    // EBUSY.
    QVERIFY(UnixSignalNotifier::create({SIGUSR2}));
}

void TestZondHost::iconThemeFallback()
{
    // The offscreen platform names no theme, as a desktop-less session does.
    QIcon::setThemeName(u"brisna-test-theme"_s);
    // A theme that is already named has to be left alone, even one that is not installed.
    applyIconThemeFallback();
    QCOMPARE(QIcon::themeName(), u"brisna-test-theme"_s);

    if (!QDir(u"/usr/share/icons/Adwaita"_s).exists())
        QSKIP("the Adwaita icon theme is not installed (Debian package adwaita-icon-theme)");
    QIcon::setThemeName(QString());
    applyIconThemeFallback();
    QVERIFY(!QIcon::fromTheme(u"dialog-password"_s).isNull());

    QIcon::setThemeName(u"hicolor"_s);
    // Clears what the call above may have set, so that the icon found below is owed to the next
    // call alone. The theme stays hicolor, and the icon comes through the fallback.
    QIcon::setFallbackThemeName(QString());
    applyIconThemeFallback();
    QCOMPARE(QIcon::themeName(), u"hicolor"_s);
    QVERIFY(!QIcon::fromTheme(u"dialog-password"_s).isNull());
}

// Record locks of one process never conflict, so the other holder is a child of this test.
void TestZondHost::instanceLockHeldByOneProcess()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(u"zond.lock"_s);
    // Tells the parent when the child has tried for the lock; without it the parent could get
    // there first.
    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    const pid_t holder = ::fork();
    QVERIFY(holder >= 0);
    // The child must not return into the test, where it would run the remaining tests a second
    // time. It keeps its lock object alive in pause() until it is killed.
    if (holder == 0) {
        const InstanceLock lock = InstanceLock::acquire(path);
        const char held = lock.status() == InstanceLock::Status::Held ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    (void)::close(ready[1]);
    // read() blocks until the child reports. The parent's write end is closed by now, so a child
    // that died early gives end of file and a failed comparison, not a hang.
    char held = 0;
    QCOMPARE(::read(ready[0], &held, 1), 1);
    (void)::close(ready[0]);
    QCOMPARE(held, 'y');

    {
        // The block ends this object's life before the lock is tried again below.
        const InstanceLock second = InstanceLock::acquire(path);
        QCOMPARE(second.status(), InstanceLock::Status::HeldElsewhere);
        QCOMPARE(second.holderPid(), holder);
    }
    // However the holder ends, the kernel takes its lock away.
    QVERIFY(::kill(holder, SIGKILL) == 0);
    // Waits until the child is really gone, as kill() returns before that; it also reaps the
    // child.
    QCOMPARE(::waitpid(holder, nullptr, 0), holder);
    const InstanceLock after = InstanceLock::acquire(path);
    QCOMPARE(after.status(), InstanceLock::Status::Held);
    QCOMPARE(after.error(), 0);
}

// Errors are negative errno values, and error() is 0 when the lock is held.
void TestZondHost::instanceLockFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("error");

    QTest::newRow("no such folder") << u"missing folder"_s << -ENOENT;
    // The link points to a file that does not exist. Following it would create that file and
    // succeed, so the lock has to refuse links altogether.
    QTest::newRow("a symbolic link") << u"link"_s << -ELOOP;
    QTest::newRow("a folder") << u"folder"_s << -EISDIR;
    QTest::newRow("no runtime folder") << u"empty path"_s << -ENOENT;
}

void TestZondHost::instanceLockFailures()
{
    QFETCH(QString, setup);
    QFETCH(int, error);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QString path = folder.filePath(u"zond.lock"_s);
    if (setup == u"missing folder"_s)
        path = folder.filePath(u"missing/zond.lock"_s);
    else if (setup == u"link"_s)
        QVERIFY(QFile::link(folder.filePath(u"elsewhere"_s), path));
    else if (setup == u"folder"_s)
        QVERIFY(QDir(folder.path()).mkdir(u"zond.lock"_s));
    else if (setup == u"empty path"_s)
        path.clear();

    const InstanceLock lock = InstanceLock::acquire(path);
    QCOMPARE(lock.status(), InstanceLock::Status::Failed);
    QCOMPARE(lock.error(), error);
    // Nothing was made through the link.
    QVERIFY(!QFile::exists(folder.filePath(u"elsewhere"_s)));
}

// A GUI application, as the icon theme test needs one.
QTEST_MAIN(TestZondHost)
#include "tst_zondhost.moc"
