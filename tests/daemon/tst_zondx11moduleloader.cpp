// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The module loader in-process, on the loader's test plug-ins (see CMakeLists.txt for what each does).
#include "messagerecorder.h"

#include <zondx11moduleloader.h>

#include <vpluginfactory.h>
#include <vpluginmetadata.h>
#include <zondmodule.h>

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// Each root is used as a whole library path; for the loader's plug-ins, the files themselves lie
// in zq6/zond-x11 below it, as pluginFile() spells out.
const QString loaderRoot = QStringLiteral(ZONDX11_TEST_PLUGIN_ROOT "/loader");
const QString emptyRoot = QStringLiteral(ZONDX11_TEST_PLUGIN_ROOT "/empty");
const QString dottedRoot = QStringLiteral(ZONDX11_TEST_PLUGIN_ROOT "/dotted");

QString pluginFile(const QString &fileName)
{
    return loaderRoot + QStringLiteral("/zq6/zond-x11/") + fileName + QStringLiteral(".so");
}

// The quoted form of a string in the log: in double quotes, with quotes and backslashes escaped.
QString quoted(QString text)
{
    // Backslashes go first: the other way round, the backslash put before a quote would be doubled
    // in turn, and a"b would come out as a\\"b instead of a\"b.
    text.replace(u'\\', QLatin1String("\\\\")).replace(u'"', QLatin1String("\\\""));
    return u'"' + text + u'"';
}

QString loadWarning(const QString &id, const QString &fileName)
{
    // The expected error text is obtained by loading the same file through the framework here, so
    // the check holds whatever path or wording that text contains.
    const VPluginFactory::Result result = VPluginFactory::loadFactory(VPluginMetaData(pluginFile(fileName)));
    return QStringLiteral("warning org.orv.brisna.zond.x11: Could not load zond module ") + quoted(id)
        + QStringLiteral(": ") + quoted(result.errorText);
}

QString createWarning(const QString &id)
{
    return QStringLiteral("warning org.orv.brisna.zond.x11: Could not create zond module ") + quoted(id);
}

QString loadedDebug(const QString &id)
{
    return QStringLiteral("debug org.orv.brisna.zond.x11: Successfully loaded module ") + quoted(id);
}

} // namespace

// Each test builds a real loader in this process and watches it from outside: through its child
// objects, through the log, and through a trace file in which the plug-ins note what is asked,
// created and deleted. The library path, the logging rules and the environment variable naming the
// trace file are process-wide, so initTestCase() sets the common state, init() clears the trace
// and cleanup() undoes what a single test changed.
class TestZondX11ModuleLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void createsEveryModuleOfTheNamespace();
    void warnsAboutEachFailedPlugin();
    void reportsEachSuccessAtDebugLevel();
    void deletesWrongClassBeforeNextPlugin();
    void deletesTableModulesBeforeOtherChildren();
    void emptyNamespaceIsSilent();
    void dottedFileNamesAreTwoModules();

private:
    QStringList trace() const;

    QTemporaryDir traceDir;
    QString tracePath;
};

void TestZondX11ModuleLoader::initTestCase()
{
    QVERIFY(traceDir.isValid());
    tracePath = traceDir.filePath(QStringLiteral("trace"));
    qputenv("ZONDX11_TEST_TRACE", QFile::encodeName(tracePath));
    // This replaces the whole list, so modules installed on the machine cannot join the fixture's
    // and upset the exact comparisons.
    QCoreApplication::setLibraryPaths({loaderRoot});

    // The fixture itself: the plug-in that must be loaded all the same says it is not to be autoloaded.
    const VPluginMetaData noAutoload(pluginFile(QStringLiteral("t80-noautoload")));
    QVERIFY(noAutoload.isValid());
    // The default passed is the opposite of the expected value, here and in the next check, so a
    // missing key fails as well as a wrong one.
    QCOMPARE(noAutoload.value(QStringLiteral("X-ORV-Zond-autoload"), true), false);
    QCOMPARE(noAutoload.value(QStringLiteral("X-ORV-Zond-load-on-demand"), false), true);
}

// A loader still alive at the end of a test writes its deletions after that test's last look at
// the trace; removing the file keeps them out of the next test.
void TestZondX11ModuleLoader::init()
{
    (void)QFile::remove(tracePath);
}

void TestZondX11ModuleLoader::cleanup()
{
    QCoreApplication::setLibraryPaths({loaderRoot});
    QLoggingCategory::setFilterRules(QString());
}

// A trace file that cannot be opened, for instance because nothing was written yet, counts as an
// empty trace. Empty parts are skipped so that a final newline adds no entry.
QStringList TestZondX11ModuleLoader::trace() const
{
    QFile file(tracePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void TestZondX11ModuleLoader::createsEveryModuleOfTheNamespace()
{
    MessageRecorder recorder; // the plug-ins' warnings are asserted elsewhere
    ZondX11ModuleLoader loader;

    // Both plug-ins with the same id, and the one not meant for autoloading, made modules; the failed
    // plug-ins left nothing behind.
    QStringList names;
    for (QObject *child : loader.children()) {
        auto *module = qobject_cast<ZONDModule *>(child);
        // A child of another class, such as a wrong-class object left behind, fails here under its
        // class name.
        QVERIFY2(module, child->metaObject()->className());
        names.append(module->moduleName());
    }
    // Only the set of modules matters here; the order of loading is checked by the log and trace
    // tests.
    names.sort();
    QCOMPARE(names, (QStringList {"duplicate", "duplicate", "good", "noautoload", "transient"}));
}

void TestZondX11ModuleLoader::warnsAboutEachFailedPlugin()
{
    // The list is built before the recorder exists, so whatever the loads inside loadWarning() log
    // is not recorded. Its order counts, since whole lists are compared.
    const QStringList expected {
        loadWarning(QStringLiteral("unloadable"), QStringLiteral("t20-unloadable")),
        loadWarning(QStringLiteral("notfactory"), QStringLiteral("t30-notfactory")),
        createWarning(QStringLiteral("nullmodule")),
        createWarning(QStringLiteral("wrongclass")),
    };
    // The texts come from the framework; they must say something, or the check proves little.
    QVERIFY(expected[0].contains(QLatin1String("zondx11TestSymbolThatNobodyDefines")));
    QVERIFY(expected[1].contains(QLatin1String("NotAFactory")));

    MessageRecorder recorder;
    {
        // The loader goes before the comparison, so a message from its teardown would be caught
        // too.
        ZondX11ModuleLoader loader;
    }
    QCOMPARE(recorder.recorded(), expected);
}

void TestZondX11ModuleLoader::reportsEachSuccessAtDebugLevel()
{
    QLoggingCategory::setFilterRules(QStringLiteral("org.orv.brisna.zond.x11.debug=true"));
    // All nine outcomes in loading order: five successes, with the four failures between the first
    // and the second. A failure thus does not stop the plug-ins after it.
    const QStringList expected {
        loadedDebug(QStringLiteral("good")),
        loadWarning(QStringLiteral("unloadable"), QStringLiteral("t20-unloadable")),
        loadWarning(QStringLiteral("notfactory"), QStringLiteral("t30-notfactory")),
        createWarning(QStringLiteral("nullmodule")),
        createWarning(QStringLiteral("wrongclass")),
        loadedDebug(QStringLiteral("duplicate")),
        loadedDebug(QStringLiteral("duplicate")),
        loadedDebug(QStringLiteral("noautoload")),
        loadedDebug(QStringLiteral("transient")),
    };

    MessageRecorder recorder;
    {
        ZondX11ModuleLoader loader;
    }
    QCOMPARE(recorder.recorded(), expected);
}

void TestZondX11ModuleLoader::deletesWrongClassBeforeNextPlugin()
{
    MessageRecorder recorder; // the plug-ins' warnings are asserted elsewhere
    ZondX11ModuleLoader loader;
    // The loader is still alive here, so any deletion in the trace happened during its
    // construction. The wrong-class object must be gone before duplicate-first is created, not
    // merely by the end.
    QCOMPARE(trace(),
             (QStringList {
                 "create good",
                 "asked nullmodule",
                 "create wrongclass-object",
                 "delete wrongclass-object",
                 "create duplicate-first",
                 "create duplicate-second",
                 "create noautoload",
                 "create transient",
             }));
}

void TestZondX11ModuleLoader::deletesTableModulesBeforeOtherChildren()
{
    MessageRecorder recorder; // the plug-ins' warnings are asserted elsewhere
    // Held by pointer so that the test decides when the teardown starts and can read the trace
    // afterwards.
    auto loader = std::make_unique<ZondX11ModuleLoader>();
    // The transient module deletes itself once the event loop runs: the table must not delete it again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(trace().last(), QStringLiteral("delete transient"));
    // Nine lines so far: eight from the construction and the transient module's deletion. Skipping
    // them leaves only what the teardown writes.
    const qsizetype constructed = trace().size();
    loader.reset();

    const QStringList teardown = trace().mid(constructed);
    // Five modules were created and the transient one is gone already, so four deletions remain. A
    // shorter list must stop the test here, because last() and first(3) below rely on the size.
    QCOMPARE(teardown.size(), 4);
    // The table's own order is the hash's; what matters is that the displaced duplicate goes last.
    QCOMPARE(teardown.last(), QStringLiteral("delete duplicate-first"));
    QStringList tableModules = teardown.first(3);
    tableModules.sort();
    QCOMPARE(tableModules, (QStringList {"delete duplicate-second", "delete good", "delete noautoload"}));
}

void TestZondX11ModuleLoader::emptyNamespaceIsSilent()
{
    QCoreApplication::setLibraryPaths({emptyRoot});
    // With debug output on, silence means that not even a success is reported.
    QLoggingCategory::setFilterRules(QStringLiteral("org.orv.brisna.zond.x11.debug=true"));

    MessageRecorder recorder;
    ZondX11ModuleLoader loader;
    QVERIFY(loader.children().isEmpty());
    QCOMPARE(recorder.recorded(), QStringList());
}

void TestZondX11ModuleLoader::dottedFileNamesAreTwoModules()
{
    // The two ids differ only after their last dot: cut at the first dot, both would be "org", and
    // one would displace the other.
    QCoreApplication::setLibraryPaths({dottedRoot});
    QLoggingCategory::setFilterRules(QStringLiteral("org.orv.brisna.zond.x11.debug=true"));

    MessageRecorder recorder;
    ZondX11ModuleLoader loader;
    QCOMPARE(recorder.recorded(),
             (QStringList {loadedDebug(QStringLiteral("org.orv.first")),
                           loadedDebug(QStringLiteral("org.orv.second"))}));
    QStringList names;
    for (QObject *child : loader.children())
        names.append(qobject_cast<ZONDModule *>(child)->moduleName());
    // Compared unsorted: the children stand in the order in which they were added, the same as in
    // the log.
    QCOMPARE(names, (QStringList {"org.orv.first", "org.orv.second"}));
}

QTEST_MAIN(TestZondX11ModuleLoader)

#include "tst_zondx11moduleloader.moc"
