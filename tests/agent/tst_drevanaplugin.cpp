// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "askrequester.h"
#include "asktest.h"
#include "testruntimedir.h"

#include <vpassworddialog.h>
#include <vpluginfactory.h>
#include <vpluginmetadata.h>
#include <zondmodule.h>
#include <zondmodulecreation.h>

#include <QApplication>
#include <QCborMap>
#include <QCborValue>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QVersionNumber>

#include <memory>

// The plug-in file as built; its classes are reached through the object model only, as a host does.
static const QString pluginFile = QStringLiteral(DREVANA_PLUGIN_FILE);

namespace {

// The exact set of translations the metadata must have: metaData() fails for a locale missing from
// the plug-in and for one missing here, so a new translation needs a new entry.
const QStringList locales = {
    QStringLiteral("ar"),
    QStringLiteral("bg"),
    QStringLiteral("ca"),
    QStringLiteral("ca@valencia"),
    QStringLiteral("cs"),
    QStringLiteral("es"),
    QStringLiteral("fr"),
    QStringLiteral("he"),
    QStringLiteral("it"),
    QStringLiteral("ka"),
    QStringLiteral("ko"),
    QStringLiteral("lt"),
    QStringLiteral("lv"),
    QStringLiteral("nl"),
    QStringLiteral("nn"),
    QStringLiteral("pl"),
    QStringLiteral("pt_BR"),
    QStringLiteral("ru"),
    QStringLiteral("sk"),
    QStringLiteral("sl"),
    QStringLiteral("sr"),
    QStringLiteral("sr@ijekavian"),
    QStringLiteral("sr@ijekavianlatin"),
    QStringLiteral("sr@latin"),
    QStringLiteral("tr"),
    QStringLiteral("uk"),
    QStringLiteral("uz"),
    QStringLiteral("zh_CN"),
    QStringLiteral("zh_TW"),
};

// Mirrors what the plug-in's exported metadata function returns by value. The order and size of
// the fields are part of that binary interface, and the compiler cannot check them across the cast
// from a resolved symbol.
struct PluginMetaDataPayload
{
    const uchar *data;
    qsizetype size;
};

using QueryMetaData = PluginMetaDataPayload (*)();
using PluginInstance = QObject *(*)();

// Looks at direct children only and compares the exact class name, so an object of a derived class
// does not match. Comparing names needs no header or linked symbol of the class sought.
QObject *childOfClass(QObject *parent, const char *className)
{
    const QList<QObject *> children = parent->children();
    for (QObject *child : children) {
        if (qstrcmp(child->metaObject()->className(), className) == 0)
            return child;
    }
    return nullptr;
}

// Returns the first visible password dialog, or null while there is none, so callers can poll it.
// Hidden dialogs are passed over, as a closed one may still exist for a while.
VPasswordDialog *shownDialog()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        auto *dialog = qobject_cast<VPasswordDialog *>(window);
        if (dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

class tst_DrevanaPlugin : public QObject
{
    Q_OBJECT

public:
    // The toolkit looks up the runtime directory as it starts: a private one, never the user's.
    static void initMain() { useTemporaryRuntimeDir(); }

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void metaData();
    void storedMetaData();
    void instanceHolder();
    void factoryCreatesModule_data();
    void factoryCreatesModule();
    void hostCreation();
    void agentDirectory_data();
    void agentDirectory();
    void answersRequestInRuntimeDirectory();

private:
    VPluginFactory *factory();

    QLibrary library;
    QTemporaryDir runtime;
};

void tst_DrevanaPlugin::initTestCase()
{
    QVERIFY(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QVERIFY2(QFileInfo(pluginFile).fileName() == u"drevana.so", qPrintable(pluginFile));
    QVERIFY(QFileInfo(pluginFile).absolutePath().endsWith(u"/plugins/zq6/zond"));
    // An absolute path makes QLibrary load the built file itself instead of searching the system's
    // library folders. The tests resolve their symbols from this one loaded library.
    library.setFileName(pluginFile);
    QVERIFY2(library.load(), qPrintable(library.errorString()));
}

void tst_DrevanaPlugin::cleanup()
{
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // Objects given to deleteLater() during a test are destroyed here, before the next one starts.
    // The event type is named because a plain processEvents() leaves deferred deletions waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Gives the plug-in's shared factory, or null when the symbol is missing or the object is no
// VPluginFactory. The caller does not own it: instanceHolder() shows that the same object comes
// back until someone deletes it.
VPluginFactory *tst_DrevanaPlugin::factory()
{
    auto instance = reinterpret_cast<PluginInstance>(library.resolve("qt_plugin_instance"));
    return instance ? qobject_cast<VPluginFactory *>(instance()) : nullptr;
}

void tst_DrevanaPlugin::metaData()
{
    // The loader reads the metadata from the file without creating the plug-in's instance.
    const QPluginLoader loader(pluginFile);
    const QJsonObject metaData = loader.metaData();
    QCOMPARE(metaData.value(u"IID").toString(), QStringLiteral("org.orv.VPluginFactory"));
    QCOMPARE(metaData.value(u"className").toString(), QStringLiteral("drevana_factory"));

    const QJsonObject object = metaData.value(u"MetaData").toObject();
    QStringList keys = object.keys();
    keys.sort();
    QCOMPARE(keys,
             (QStringList {QStringLiteral("VPlugin"), QStringLiteral("X-ORV-Zond-autoload"),
                           QStringLiteral("X-ORV-Zond-load-on-demand")}));
    // Compared as JSON values, so the string "true" in place of the boolean would fail.
    QCOMPARE(object.value(u"X-ORV-Zond-autoload"), QJsonValue(true));
    QCOMPARE(object.value(u"X-ORV-Zond-load-on-demand"), QJsonValue(false));

    const QJsonObject plugin = object.value(u"VPlugin").toObject();
    QCOMPARE(plugin.value(u"Name").toString(), QStringLiteral("Password Requests"));
    QCOMPARE(plugin.value(u"Description").toString(),
             QStringLiteral("Displays password prompts for user services"));
    // Starts with the two untranslated keys and gains two for each locale, such as "Name[fr]" and
    // "Description[fr]": 2 + 2 × 29 = 60 keys.
    QSet<QString> expectedKeys {QStringLiteral("Name"), QStringLiteral("Description")};
    for (const QString &locale : locales) {
        for (const QString &base : {QStringLiteral("Name"), QStringLiteral("Description")}) {
            const QString key = base + u'[' + locale + u']';
            expectedKeys.insert(key);
            QVERIFY2(!plugin.value(key).toString().isEmpty(), qPrintable(key));
            // A translation that merely repeats the English text counts as missing.
            QVERIFY2(plugin.value(key) != plugin.value(base), qPrintable(key));
        }
    }
    const QStringList pluginKeys = plugin.keys();
    // Equality of the sets also catches keys the loop never asks for, such as those of an unlisted
    // locale.
    QCOMPARE(QSet<QString>(pluginKeys.cbegin(), pluginKeys.cend()), expectedKeys);

    const VPluginMetaData record(pluginFile);
    QVERIFY(record.isValid());
    // The keys checked above include no identifier, so this one does not come from the metadata;
    // it equals the file's name without its suffix.
    QCOMPARE(record.pluginId(), QStringLiteral("drevana"));
}

void tst_DrevanaPlugin::storedMetaData()
{
    auto query = reinterpret_cast<QueryMetaData>(library.resolve("qt_plugin_query_metadata_v2"));
    QVERIFY(query);
    const PluginMetaDataPayload first = query();
    const PluginMetaDataPayload second = query();
    // The bytes read by index below and the skip of four before the CBOR data both need more than
    // four bytes.
    QVERIFY(first.size > 4);
    const QByteArray bytes(reinterpret_cast<const char *>(first.data), first.size);
    QVERIFY(bytes == QByteArray(reinterpret_cast<const char *>(second.data), second.size));
    // The toolkit's header: format version, then the Qt version built against, which the running Qt
    // must be able to load: the same major version, a minor version no newer than its own.
    QCOMPARE(quint8(bytes.at(0)), QPluginMetaData::CurrentMetaDataVersion);
    // Running Qt 6.8, for example, a plug-in built against 6.4 passes, while one built against 6.9
    // or any 5.x fails.
    const QVersionNumber running = QLibraryInfo::version();
    QCOMPARE(int(bytes.at(1)), running.majorVersion());
    QVERIFY(int(bytes.at(2)) <= running.minorVersion());

    // The CBOR map follows the four header bytes. Its keys are integers: 2 holds the interface
    // identifier, 3 the class name and 4 the plug-in's own metadata.
    const QCborMap map = QCborValue::fromCbor(bytes.mid(4)).toMap();
    QCOMPARE(map.value(2).toString(), QStringLiteral("org.orv.VPluginFactory"));
    QCOMPARE(map.value(3).toString(), QStringLiteral("drevana_factory"));
    // The metadata stored is the plug-in's metadata file as it is now, not an older build of it.
    QFile source(QStringLiteral(DREVANA_METADATA_FILE));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonDocument expected = QJsonDocument::fromJson(source.readAll(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    // Both sides are compared as parsed objects, so the source file's layout and order of keys do
    // not matter.
    QCOMPARE(map.value(4).toMap().toJsonObject(), expected.object());
}

void tst_DrevanaPlugin::instanceHolder()
{
    auto instance = reinterpret_cast<PluginInstance>(library.resolve("qt_plugin_instance"));
    QVERIFY(instance);
    // A QPointer becomes null when its object is destroyed, which is what lets the deletion below
    // be observed.
    QPointer<QObject> first = instance();
    QVERIFY(first);
    QCOMPARE(instance(), first.data());
    QCOMPARE(first->metaObject()->className(), "drevana_factory");
    QVERIFY(qobject_cast<VPluginFactory *>(first.data()));
    // Casting by the interface's identifier must yield the object's own address. qt_metacast()
    // returns a void pointer, so the other side is converted to match.
    QCOMPARE(first->qt_metacast("org.orv.VPluginFactory"), static_cast<void *>(first.data()));

    // Deleted by its owner, the factory is made anew on the next call, with its registration.
    first->setProperty("seen", true);
    delete first.data();
    QVERIFY(first.isNull());
    QPointer<QObject> renewed = instance();
    QVERIFY(renewed);
    // The mark set on the first factory tells the two apart where addresses could not: the
    // allocator may place the new object where the old one was.
    QVERIFY(!renewed->property("seen").isValid());
    QCOMPARE(instance(), renewed.data());
    QObject parent;
    // Succeeds only if the renewed factory knows its module class again, not merely if an object
    // was returned.
    QVERIFY(qobject_cast<VPluginFactory *>(renewed.data())->create<ZONDModule>(&parent));
}

void tst_DrevanaPlugin::factoryCreatesModule_data()
{
    QTest::addColumn<QVariantList>("arguments");
    QTest::newRow("no arguments") << QVariantList();
    QTest::newRow("some arguments") << QVariantList {1, QStringLiteral("two")};
}

void tst_DrevanaPlugin::factoryCreatesModule()
{
    QFETCH(QVariantList, arguments);

    VPluginFactory *pluginFactory = factory();
    QVERIFY(pluginFactory);
    QObject parent;
    // The class asked for is the base, ZONDModule, and the factory answers with the class it has
    // registered for it, DrevanaModule.
    QObject *object = pluginFactory->create("ZONDModule", nullptr, &parent, arguments);
    QVERIFY(object);
    QCOMPARE(object->metaObject()->className(), "DrevanaModule");
    QCOMPARE(object->metaObject()->superClass(), &ZONDModule::staticMetaObject);
    QVERIFY(qobject_cast<ZONDModule *>(object));
    QCOMPARE(object->parent(), &parent);
    QVERIFY(childOfClass(object, "AskPasswordAgent"));

    // No parent object: a module without parent.
    std::unique_ptr<QObject> orphan(pluginFactory->create("ZONDModule", nullptr, nullptr, arguments));
    // Nothing else owns a module without parent, hence the unique_ptr.
    QVERIFY(orphan);
    QCOMPARE(orphan->parent(), nullptr);
}

void tst_DrevanaPlugin::hostCreation()
{
    QObject host;
    // Goes through the host's own creation path, from the file's metadata to a loaded module,
    // instead of calling the factory directly.
    const ZONDModuleCreation creation = ZONDModuleCreation::create(VPluginMetaData(pluginFile), &host);
    QCOMPARE(creation.status, ZONDModuleCreation::Created);
    QVERIFY(creation.module);
    QCOMPARE(creation.module->parent(), &host);
    // The module is named after the plug-in's identifier, not after its class.
    QCOMPARE(creation.module->moduleName(), QStringLiteral("drevana"));
}

void tst_DrevanaPlugin::agentDirectory_data()
{
    QTest::addColumn<bool>("trailingSlash");
    QTest::newRow("plain") << false;
    QTest::newRow("trailing slash") << true;
}

void tst_DrevanaPlugin::agentDirectory()
{
    QFETCH(bool, trailingSlash);

    // A file where the agent's folder would go: its warning names the directory it was given.
    QTemporaryDir blocked;
    QVERIFY(blocked.isValid());
    // A regular file named "systemd" makes creating "systemd/ask-password" fail whoever runs the
    // test; removing write permission would not stop root.
    QFile blocker(blocked.filePath(QStringLiteral("systemd")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString runtimeDir = blocked.path() + (trailingSlash ? QStringLiteral("/") : QString());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));

    const QString expected = runtimeDir + QStringLiteral("/systemd/ask-password");
    // Has to be registered before the module is built. The text must match exactly, quotes
    // included, and the test fails if the warning never comes; with the trailing slash it contains
    // "//systemd/ask-password".
    QTest::ignoreMessage(
        QtWarningMsg,
        qPrintable(QStringLiteral("Failed to create ask-password directory: \"") + expected + u'"'));
    QObject parent;
    // The module must still be created when its agent cannot make the folder.
    QVERIFY(factory()->create<ZONDModule>(&parent));
}

void tst_DrevanaPlugin::answersRequestInRuntimeDirectory()
{
    // Declared before the parent, so the module and its agent are destroyed before their directory
    // is removed.
    QTemporaryDir userRuntime;
    QVERIFY(userRuntime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(userRuntime.path()));
    QObject parent;
    QVERIFY(factory()->create<ZONDModule>(&parent));
    const QString askDir = userRuntime.filePath(QStringLiteral("systemd/ask-password"));
    // The folder must exist as soon as the module does, since the request is written into it next.
    QVERIFY(QFileInfo(askDir).isDir());

    AskRequester requester(userRuntime.filePath(QStringLiteral("reply")));
    QVERIFY(requester.isValid());
    QVERIFY(!AskTest::writeAskFile(askDir, QStringLiteral("ask.plugin"), requester.askFile()).isEmpty());
    // Polls while running the event loop, which the agent needs to notice the file and show its
    // dialog.
    QTRY_VERIFY(shownDialog());
    QCOMPARE(shownDialog()->windowTitle(), QStringLiteral("Password Required"));
    shownDialog()->reject();
    // In systemd's password agent protocol a lone "-" reports a cancelled request, while a
    // password is sent after a "+".
    QCOMPARE(requester.receive(), std::optional<QByteArray>("-"));
}

// Creates a QApplication, which the dialog needs as a widget, after calling initMain().
QTEST_MAIN(tst_DrevanaPlugin)
#include "tst_drevanaplugin.moc"
