// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include <vpluginmetadata.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Used as a subfolder of each library path, in initTestCase() as well as in the searches.
const QString pluginNamespace = QStringLiteral("brisnatest/plugins");

QString builtPlugin(const QString &fileName)
{
    return QStringLiteral(VTEST_PLUGIN_DIR "/") + fileName;
}

// QFile::copy() does not overwrite: the result is false if the target exists or its folder is
// missing. An empty asName keeps the original name.
bool copyPlugin(const QString &fileName, const QString &dir, const QString &asName = {})
{
    return QFile::copy(builtPlugin(fileName), dir + u'/' + (asName.isEmpty() ? fileName : asName));
}

// Strips the folders and keeps the order, so a comparison with the result also checks how the
// search sorts.
QStringList fileNames(const QList<VPluginMetaData> &plugins)
{
    QStringList names;
    for (const VPluginMetaData &plugin : plugins)
        names.append(QFileInfo(plugin.fileName()).fileName());
    return names;
}

} // namespace

// Works on two temporary library paths that initTestCase() fills once with plug-ins, look-alikes
// and links. The search tests share these folders and leave them unchanged; a test that needs
// other files makes its own folder. The remaining tests read single records directly from the
// built files.
class tst_VPluginMetaData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void findPluginsListsOnlyOurPlugins();
    void findPluginsKeepsDuplicateIds();
    void findPluginsAppliesFilter();
    void findPluginsLooksBesideLibrary();
    void pluginId_data();
    void pluginId();
    void dottedFileNamesKeepTheirIds();
    void values();
    void name_data();
    void name();
    void invalidRecord();

private:
    // Members rather than locals, because the library paths point into these folders for the whole
    // run. They are removed when the test object is destroyed.
    QTemporaryDir first;
    QTemporaryDir second;
};

void tst_VPluginMetaData::initTestCase()
{
    QVERIFY(first.isValid() && second.isValid());
    const QString firstDir = first.filePath(pluginNamespace);
    const QString secondDir = second.filePath(pluginNamespace);
    QVERIFY(QDir().mkpath(firstDir) && QDir().mkpath(secondDir));

    for (const char *plugin : {"vtest_withid.so", "vtest_noid.so", "vtest_stray.so", "vtest_notfactory.so",
                               "vtest_unloadable.so", "vtest_otheriid.so", "libvtest_plain.so"})
        QVERIFY2(copyPlugin(QLatin1String(plugin), firstDir), plugin);

    QFile text(firstDir + QStringLiteral("/x.so"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a library\n");
    text.close();
    QVERIFY(
        QFile::copy(builtPlugin(QStringLiteral("vtest_withid.so")), firstDir + QStringLiteral("/notes.txt")));
    QVERIFY(QDir().mkpath(firstDir + QStringLiteral("/folder.so")));
    // Cut short in copying, and built for another processor (e_machine says AArch64).
    QFile whole(builtPlugin(QStringLiteral("vtest_withid.so")));
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray library = whole.readAll();
    QFile truncated(firstDir + QStringLiteral("/y_truncated.so"));
    QVERIFY(truncated.open(QIODevice::WriteOnly));
    truncated.write(library.left(200));
    truncated.close();
    QByteArray foreign = library;
    foreign[18] = char(0xb7);
    foreign[19] = 0;
    QFile other(firstDir + QStringLiteral("/y_foreign.so"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(foreign);
    other.close();
    // Another name for a file already listed.
    QVERIFY(QFile::link(firstDir + QStringLiteral("/vtest_withid.so"),
                        firstDir + QStringLiteral("/zz_alias.so")));

    // The second folder: the same plug-in under another file name, and a link into the first folder.
    QVERIFY(copyPlugin(QStringLiteral("vtest_withid.so"), secondDir, QStringLiteral("another.so")));
    QVERIFY(QFile::link(firstDir + QStringLiteral("/vtest_noid.so"), secondDir + QStringLiteral("/link.so")));

    QCoreApplication::setLibraryPaths({first.path(), second.path()});
}

// name() changes the default locale of the process, and translated names in a later test would
// otherwise depend on it.
void tst_VPluginMetaData::cleanup()
{
    QLocale::setDefault(QLocale::c());
}

void tst_VPluginMetaData::findPluginsListsOnlyOurPlugins()
{
    // Each library file that is no plug-in of ours is named, with the reason.
    const QString folder = first.filePath(pluginNamespace);
    const auto skipped = [&folder](const char *file, const QString &reason) {
        const QString path = folder + u'/' + QLatin1String(file);
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Skipping the plug-in file \"%1\": %2")
                                            .arg(path, reason.contains(u'%') ? reason.arg(path) : reason)));
    };
    const QString noMetaData = QStringLiteral("Failed to extract plugin meta data from '%1': ");
    skipped("libvtest_plain.so", noMetaData + QStringLiteral("'%1' is not a Qt plugin (metadata not found)"));
    skipped("vtest_otheriid.so",
            QStringLiteral("its interface is \"org.orv.OtherInterface\", not \"org.orv.VPluginFactory\""));
    skipped("x.so", noMetaData + QStringLiteral("'%1' is not a valid ELF object (file too small)"));
    skipped("y_foreign.so",
            noMetaData
                + QStringLiteral("'%1' is not a valid ELF object (file is for a different processor)"));
    skipped(
        "y_truncated.so",
        noMetaData
            + QStringLiteral(
                "'%1' is not a valid ELF object (program header table extends past the end of the file)"));
    const QList<VPluginMetaData> plugins = VPluginMetaData::findPlugins(pluginNamespace);
    const QStringList expected = {
        // First folder, by file name; the plug-in of another interface, the plain library, the text
        // file, the truncated and the foreign one, the folder and the alias are left out.
        QStringLiteral("vtest_noid.so"),
        QStringLiteral("vtest_notfactory.so"),
        QStringLiteral("vtest_stray.so"),
        QStringLiteral("vtest_unloadable.so"),
        QStringLiteral("vtest_withid.so"),
        // Second folder; its link leads to a file already listed.
        QStringLiteral("another.so"),
    };
    QCOMPARE(fileNames(plugins), expected);
    for (const VPluginMetaData &plugin : plugins) {
        QVERIFY(plugin.isValid());
        QVERIFY(QFileInfo(plugin.fileName()).isAbsolute());
    }
    QCOMPARE(plugins.first().fileName(), first.filePath(pluginNamespace + QStringLiteral("/vtest_noid.so")));
}

void tst_VPluginMetaData::findPluginsKeepsDuplicateIds()
{
    // A host must see both copies of a plug-in id to decide which one wins.
    QStringList ids;
    for (const VPluginMetaData &plugin : VPluginMetaData::findPlugins(pluginNamespace))
        ids.append(plugin.pluginId());
    // The two are vtest_withid.so in the first folder and its copy another.so in the second. The
    // alias adds no third, since it leads to a file already listed.
    QCOMPARE(ids.count(QStringLiteral("org.orv.test.withid")), 2);
}

void tst_VPluginMetaData::findPluginsAppliesFilter()
{
    // Of the six plug-ins found without a filter, three have a name. The filter receives the
    // complete record, and the order of the rest is kept.
    const auto withName = [](const VPluginMetaData &plugin) { return !plugin.name().isEmpty(); };
    QCOMPARE(fileNames(VPluginMetaData::findPlugins(pluginNamespace, withName)),
             QStringList({QStringLiteral("vtest_noid.so"), QStringLiteral("vtest_withid.so"),
                          QStringLiteral("another.so")}));
    // No library path has such a folder; that gives an empty list and is no error.
    QVERIFY(VPluginMetaData::findPlugins(QStringLiteral("brisnatest/empty-namespace")).isEmpty());
}

void tst_VPluginMetaData::findPluginsLooksBesideLibrary()
{
    // Where an installation keeps its plug-ins, relative to libbrisna-core.so.
    const QString ownNamespace
        = QStringLiteral("brisnatest-beside-%1").arg(QCoreApplication::applicationPid());
    // The path is cleaned because the last check compares it as text with the file name found, and
    // the macros may join with "..".
    const QString dir
        = QDir::cleanPath(QStringLiteral(VTEST_LIBRARY_DIR "/" VTEST_LIB_TO_PLUGINDIR "/") + ownNamespace);
    QVERIFY(QDir().mkpath(dir));
    // Set up before the first check that could leave the function early, so the folder beside the
    // library is removed on failure as well.
    const auto removeDir = qScopeGuard([&] { (void)QDir(dir).removeRecursively(); });
    QVERIFY(copyPlugin(QStringLiteral("vtest_withid.so"), dir));

    // Neither temporary library path contains this namespace, so the one hit can come only from
    // the folder beside the library.
    const QList<VPluginMetaData> plugins = VPluginMetaData::findPlugins(ownNamespace);
    QCOMPARE(plugins.size(), 1);
    QCOMPARE(plugins.first().fileName(), dir + QStringLiteral("/vtest_withid.so"));
}

// An id in the metadata wins over the file name. Where it is missing or empty, the id is derived
// from the name under which the file is read.
void tst_VPluginMetaData::pluginId_data()
{
    QTest::addColumn<QString>("file");
    // The built file is read under this name; empty: as built.
    QTest::addColumn<QString>("copiedAs");
    QTest::addColumn<QString>("id");
    QTest::newRow("id in metadata") << "vtest_withid.so" << QString() << "org.orv.test.withid";
    QTest::newRow("no id") << "vtest_noid.so" << QString() << "vtest_noid";
    // An empty id counts as no id; otherwise unrelated plug-ins would share the empty one.
    QTest::newRow("empty id") << "vtest_stray.so" << QString() << "vtest_stray";
    QTest::newRow("no metadata object") << "vtest_notfactory.so" << QString() << "vtest_notfactory";
    // Without an id, the file name up to the library suffix, dots and all.
    QTest::newRow("reverse domain name") << "vtest_noid.so"
                                         << "org.orv.first.so"
                                         << "org.orv.first";
    // The version after the suffix is dropped together with it, so the id stays the same when the
    // library's version changes.
    QTest::newRow("with a version") << "vtest_noid.so"
                                    << "org.orv.first.so.6"
                                    << "org.orv.first";
    QTest::newRow("with a full version") << "vtest_noid.so"
                                         << "org.orv.first.so.6.1.2"
                                         << "org.orv.first";
    // The suffix is looked for at the end: cutting at the first ".so" would leave just "org".
    QTest::newRow("so inside the name") << "vtest_noid.so"
                                        << "org.so.first.so"
                                        << "org.so.first";
    // Only numbers follow the suffix of a versioned library.
    QTest::newRow("a version that is no number") << "vtest_noid.so"
                                                 << "org.orv.first.so.6a"
                                                 << "org.orv.first.so.6a";
    // The dot at the end is followed by no number, so the name does not count as versioned and is
    // kept whole.
    QTest::newRow("an empty version") << "vtest_noid.so"
                                      << "org.orv.first.so."
                                      << "org.orv.first.so.";
}

void tst_VPluginMetaData::pluginId()
{
    QFETCH(QString, file);
    QFETCH(QString, copiedAs);
    QFETCH(QString, id);
    // Each row gets a folder of its own, so copies made under different names do not meet.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!copiedAs.isEmpty())
        QVERIFY(copyPlugin(file, dir.path(), copiedAs));
    const VPluginMetaData metaData(copiedAs.isEmpty() ? builtPlugin(file) : dir.filePath(copiedAs));
    // A plug-in without an id is still valid; the id is not what decides.
    QVERIFY(metaData.isValid());
    QCOMPARE(metaData.pluginId(), id);
}

void tst_VPluginMetaData::dottedFileNamesKeepTheirIds()
{
    // Two plug-ins without an id whose names differ only after the first dot are two plug-ins.
    QTemporaryDir dotted;
    QVERIFY(dotted.isValid());
    const QString dir = dotted.filePath(pluginNamespace);
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(copyPlugin(QStringLiteral("vtest_noid.so"), dir, QStringLiteral("org.orv.first.so")));
    QVERIFY(copyPlugin(QStringLiteral("vtest_noid.so"), dir, QStringLiteral("org.orv.second.so")));
    const QStringList previousPaths = QCoreApplication::libraryPaths();
    // Replaces the shared paths for this test alone. The guard below restores them on every way
    // out, because the other searches need the folders from initTestCase().
    QCoreApplication::setLibraryPaths({dotted.path()});
    const auto restorePaths = qScopeGuard([&] { QCoreApplication::setLibraryPaths(previousPaths); });

    QStringList ids;
    for (const VPluginMetaData &plugin : VPluginMetaData::findPlugins(pluginNamespace))
        ids.append(plugin.pluginId());
    // Cutting the names at the first dot would give "org" twice.
    QCOMPARE(ids, (QStringList {QStringLiteral("org.orv.first"), QStringLiteral("org.orv.second")}));
}

void tst_VPluginMetaData::values()
{
    const VPluginMetaData metaData(builtPlugin(QStringLiteral("vtest_withid.so")));
    QVERIFY(metaData.isValid());
    QCOMPARE(metaData.value(QStringLiteral("X-ORV-Zond-autoload"), false), true);
    // The default is the opposite of the expected value, so the result must have been read from
    // the metadata. The check above does the same with the values swapped.
    QCOMPARE(metaData.value(QStringLiteral("X-ORV-Zond-load-on-demand"), true), false);
    // Asked with both defaults, a missing key returns the one given and not a fixed value.
    QCOMPARE(metaData.value(QStringLiteral("X-Missing"), true), true);
    QCOMPARE(metaData.value(QStringLiteral("X-Missing"), false), false);
    QCOMPARE(metaData.value(QStringLiteral("X-Test-Quoted"), false), true);
    // A number does not count as true, even when it is not zero. The overload that returns a
    // string gives the same entry as "3".
    QCOMPARE(metaData.value(QStringLiteral("X-Test-Number"), false), false);
    QCOMPARE(metaData.value(QStringLiteral("X-Test-Number")), QStringLiteral("3"));
    QCOMPARE(metaData.value(QStringLiteral("X-Missing"), QStringLiteral("fallback")),
             QStringLiteral("fallback"));

    const QJsonObject raw = metaData.rawData();
    // QJsonObject returns its keys sorted, so the expected list is in alphabetical order and not
    // in that of the source file.
    QCOMPARE(raw.keys(),
             QStringList({QStringLiteral("VPlugin"), QStringLiteral("X-ORV-Zond-autoload"),
                          QStringLiteral("X-ORV-Zond-load-on-demand"), QStringLiteral("X-Test-Number"),
                          QStringLiteral("X-Test-Quoted")}));
    // The id lies inside the VPlugin object, while the other keys stand beside it at the top
    // level.
    QCOMPARE(raw.value(QStringLiteral("VPlugin")).toObject().value(QStringLiteral("Id")).toString(),
             QStringLiteral("org.orv.test.withid"));
}

// A name is looked up for the full locale, then for the language alone, then without translation.
// This happens for each key separately: the Portuguese rows have a translated name and the
// untranslated description.
void tst_VPluginMetaData::name_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("C") << "C"
                       << "With Id"
                       << "A test plug-in";
    QTest::newRow("language only") << "fr_FR"
                                   << "Avec identifiant"
                                   << "Un greffon de test";
    QTest::newRow("full locale first") << "pt_BR"
                                       << "Com identificador"
                                       << "A test plug-in";
    // There is no entry for pt_PT, so the one for pt applies. The Brazilian name must not be used.
    QTest::newRow("then the language") << "pt_PT"
                                       << "Com id"
                                       << "A test plug-in";
    QTest::newRow("untranslated") << "de_DE"
                                  << "With Id"
                                  << "A test plug-in";
}

void tst_VPluginMetaData::name()
{
    QFETCH(QString, locale);
    QFETCH(QString, name);
    QFETCH(QString, description);
    // The locale is set before the record is read, so the result does not depend on when the
    // translation is chosen. cleanup() resets it after the row.
    QLocale::setDefault(QLocale(locale));
    const VPluginMetaData metaData(builtPlugin(QStringLiteral("vtest_withid.so")));
    QCOMPARE(metaData.name(), name);
    QCOMPARE(metaData.description(), description);
}

void tst_VPluginMetaData::invalidRecord()
{
    // Three ways to be invalid: a plug-in of another interface, a library that is no plug-in, and
    // a file that does not exist. None of them may offer raw data.
    for (const QString &file :
         {builtPlugin(QStringLiteral("vtest_otheriid.so")), builtPlugin(QStringLiteral("libvtest_plain.so")),
          builtPlugin(QStringLiteral("does-not-exist.so"))}) {
        const VPluginMetaData metaData(file);
        QVERIFY2(!metaData.isValid(), qPrintable(file));
        // An invalid record still knows its file, which lets an error message name it.
        QCOMPARE(metaData.fileName(), file);
        QVERIFY(metaData.rawData().isEmpty());
    }
    // A default-constructed record has no file from which an id could be derived, so the id is
    // empty too.
    const VPluginMetaData empty;
    QVERIFY(!empty.isValid());
    QVERIFY(empty.fileName().isEmpty());
    QVERIFY(empty.pluginId().isEmpty());
}

QTEST_GUILESS_MAIN(tst_VPluginMetaData)
#include "tst_vpluginmetadata.moc"
