// The loader of zond in-process, against real plug-in files: which plug-ins it loads, what it says
// about them, and how its modules go. Also the host's signal plumbing and icon theme fallback.
#include "iconthemefallback.h"
#include "unixsignalnotifier.h"
#include "zondhost.h"

#include <zondmodule.h>

#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <memory>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

// The folder of a test plug-in root; each holds zq6/zond/<root>.so.
QString pluginRoot(const QString &root)
{
    return QStringLiteral(HOSTTEST_PLUGIN_ROOT) + u'/' + root;
}

QString pluginFile(const QString &root)
{
    return pluginRoot(root) + u"/zq6/zond/"_s + root + u".so"_s;
}

QStringList moduleNames(const ZondHost &host)
{
    QStringList names;
    for (const ZONDModule *module : host.modules())
        names.append(module->moduleName());
    return names;
}

struct ExpectedMessage
{
    QtMsgType type;
    QString text; // a regular expression when it starts with "^"
};

void expect(const ExpectedMessage &message)
{
    if (message.text.startsWith(u'^'))
        QTest::ignoreMessage(message.type, QRegularExpression(message.text));
    else
        QTest::ignoreMessage(message.type, message.text.toUtf8().constData());
}

} // namespace

Q_DECLARE_METATYPE(ExpectedMessage)

class TestZondHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
    void deletesModulesLastLoadedFirst();
    void toleratesModulesDeletedByOthers();

    void signalNotifierDeliversThroughEventLoop();
    void signalNotifierIsOneAtATime();
    void signalNotifierRestoresDispositions();

    void iconThemeFallback();
};

void TestZondHost::loadsOnlyAutoloadedModules_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<ExpectedMessage>("message");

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

    QCoreApplication::setLibraryPaths({pluginRoot(root)});
    expect(message);
    ZondHost host;
    QCOMPARE(moduleNames(host), loaded);
    for (const ZONDModule *module : host.modules())
        QCOMPARE(module->parent(), &host);
}

void TestZondHost::skipsPluginsThatAreNotToBeLoaded_data()
{
    QTest::addColumn<QString>("root");

    QTest::newRow("autoload false") << u"notautoloaded"_s;
    QTest::newRow("autoload missing") << u"noautoloadkey"_s;
}

void TestZondHost::skipsPluginsThatAreNotToBeLoaded()
{
    QFETCH(QString, root);

    QCoreApplication::setLibraryPaths({pluginRoot(root)});
    QLoggingCategory::setFilterRules(u"org.orv.brisna.zond.debug=true"_s);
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
    QCoreApplication::setLibraryPaths({pluginRoot(u"unloadable"_s), pluginRoot(u"nomodule"_s),
                                       pluginRoot(u"notautoloaded"_s), pluginRoot(u"autoloaded"_s),
                                       pluginRoot(u"second"_s)});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Could not load module \"unloadable\": "_s));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Could not create module \"nomodule\""_s));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Loaded module \"autoloaded\""_s));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Loaded module \"second\""_s));
    ZondHost host;
    QCOMPARE(moduleNames(host), (QStringList {u"autoloaded"_s, u"second"_s}));
}

void TestZondHost::firstPluginOfAnIdWins()
{
    // "duplicate" carries the id "autoloaded": a second copy of the same module, as when a build tree
    // comes before an installation in the search path.
    QCoreApplication::setLibraryPaths({pluginRoot(u"autoloaded"_s), pluginRoot(u"duplicate"_s)});
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Loaded module \"autoloaded\""_s));
    QTest::ignoreMessage(QtInfoMsg,
                         u"Not loading module \"autoloaded\" from \"%1\" as a module of that id is "
                         "loaded already"_s.arg(pluginFile(u"duplicate"_s))
                             .toUtf8()
                             .constData());
    ZondHost host;
    QCOMPARE(moduleNames(host), QStringList {u"autoloaded"_s});
}

void TestZondHost::deletesModulesLastLoadedFirst()
{
    QCoreApplication::setLibraryPaths({pluginRoot(u"autoloaded"_s), pluginRoot(u"second"_s)});
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Loaded module "_s));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"^Loaded module "_s));
    auto host = std::make_unique<ZondHost>();
    QStringList deleted;
    QList<QPointer<ZONDModule>> modules;
    for (ZONDModule *module : host->modules()) {
        modules.append(module);
        connect(module, &QObject::destroyed, this,
                [&deleted, name = module->moduleName()] { deleted.append(name); });
    }
    QCOMPARE(modules.size(), 2);

    host.reset();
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
    delete host->modules().constFirst();
    QCOMPARE(moduleNames(*host), QStringList {u"second"_s});
    host.reset(); // must not delete the first module again
}

void TestZondHost::signalNotifierDeliversThroughEventLoop()
{
    std::unique_ptr<UnixSignalNotifier> notifier = UnixSignalNotifier::create({SIGUSR1, SIGUSR2});
    QVERIFY(notifier);
    QSignalSpy activated(notifier.get(), &UnixSignalNotifier::activated);

    QCOMPARE(::kill(::getpid(), SIGUSR2), 0);
    QCOMPARE(::kill(::getpid(), SIGUSR1), 0);
    // Nothing is emitted from inside the handler: only the event loop delivers.
    QCOMPARE(activated.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 2, 10000);
    QCOMPARE(activated.at(0).at(0).toInt(), SIGUSR2);
    QCOMPARE(activated.at(1).at(0).toInt(), SIGUSR1);
}

void TestZondHost::signalNotifierIsOneAtATime()
{
    std::unique_ptr<UnixSignalNotifier> first = UnixSignalNotifier::create({SIGUSR1});
    QVERIFY(first);
    errno = 0;
    QVERIFY(!UnixSignalNotifier::create({SIGUSR2}));
    QCOMPARE(errno, EBUSY);
    first.reset();
    QVERIFY(UnixSignalNotifier::create({SIGUSR2}));
}

void TestZondHost::signalNotifierRestoresDispositions()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction original = {};
    QCOMPARE(::sigaction(SIGUSR1, &ignore, &original), 0);
    struct sigaction current = {};

    std::unique_ptr<UnixSignalNotifier> notifier = UnixSignalNotifier::create({SIGUSR1});
    QVERIFY(notifier);
    QCOMPARE(::sigaction(SIGUSR1, nullptr, &current), 0);
    QVERIFY(current.sa_handler != SIG_IGN);
    notifier.reset();
    QCOMPARE(::sigaction(SIGUSR1, nullptr, &current), 0);
    QVERIFY(current.sa_handler == SIG_IGN);
    QCOMPARE(::sigaction(SIGUSR1, &original, nullptr), 0);

    // A signal that cannot be caught undoes what was installed before it.
    errno = 0;
    QVERIFY(!UnixSignalNotifier::create({SIGUSR2, SIGKILL}));
    QCOMPARE(errno, EINVAL);
    QCOMPARE(::sigaction(SIGUSR2, nullptr, &current), 0);
    QVERIFY(current.sa_handler == SIG_DFL);
    QVERIFY(UnixSignalNotifier::create({SIGUSR2}));
}

void TestZondHost::iconThemeFallback()
{
    // The offscreen platform names no theme, as a desktop-less session does.
    QIcon::setThemeName(u"brisna-test-theme"_s);
    applyIconThemeFallback();
    QCOMPARE(QIcon::themeName(), u"brisna-test-theme"_s);

    if (!QDir(u"/usr/share/icons/Adwaita"_s).exists())
        QSKIP("the Adwaita icon theme is not installed (Debian package adwaita-icon-theme)");
    QIcon::setThemeName(QString());
    applyIconThemeFallback();
    QVERIFY(!QIcon::fromTheme(u"dialog-password"_s).isNull());

    QIcon::setThemeName(u"hicolor"_s);
    QIcon::setFallbackThemeName(QString());
    applyIconThemeFallback();
    QCOMPARE(QIcon::themeName(), u"hicolor"_s);
    QVERIFY(!QIcon::fromTheme(u"dialog-password"_s).isNull());
}

QTEST_MAIN(TestZondHost)
#include "tst_zondhost.moc"
