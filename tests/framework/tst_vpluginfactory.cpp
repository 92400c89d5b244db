// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include <vpluginfactory.h>
#include <zondmodule.h>
#include <zondmodulecreation.h>

#include <QChildEvent>
#include <QPointer>
#include <QTest>

namespace {

QString builtPlugin(const QString &fileName)
{
    return QStringLiteral(VTEST_PLUGIN_DIR "/") + fileName;
}

// What the last creation function was called with.
struct CreationCall
{
    QWidget *parentWidget = nullptr;
    QObject *parent = nullptr;
    QString metaDataFile;
    QVariantList args;
};
// Overwritten by each creation through recordAndCreate(). The pointers in it may outlive their
// objects, so they are fit for comparison and not for use.
CreationCall lastCall;

} // namespace

class LocalModule : public ZONDModule
{
    Q_OBJECT

public:
    using ZONDModule::ZONDModule;
};

// Deliberately no ZONDModule, so a request for that class has to pass over this one although it
// was registered first.
class LocalThing : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
};

// Has the signature that registerPlugin() expects and serves for both local classes. The widget is
// recorded but not handed to the new object, which receives the parent alone.
template<typename T>
QObject *recordAndCreate(QWidget *parentWidget, QObject *parent, const VPluginMetaData &metaData,
                         const QVariantList &args)
{
    lastCall = {parentWidget, parent, metaData.fileName(), args};
    return new T(parent);
}

// A factory in the test itself; the registration of a plain QObject class comes first, so that the
// choice by base class shows.
class LocalFactory : public VPluginFactory
{
public:
    LocalFactory()
    {
        // The meta-object supplies the class name and its chain of base classes, which a requested
        // name is matched against.
        registerPlugin(&LocalThing::staticMetaObject, &recordAndCreate<LocalThing>);
        registerPlugin(&LocalModule::staticMetaObject, &recordAndCreate<LocalModule>);
    }
};

// Remembers every child it was given, to tell whether each is still alive.
class ChildWatcher : public QObject
{
public:
    QList<QPointer<QObject>> children;

protected:
    void childEvent(QChildEvent *event) override
    {
        // The event arrives from within the child's own constructor, when the child is still a
        // bare QObject, so its pointer is stored and nothing is called on it. The QPointer turns
        // null once the child is destroyed.
        if (event->added())
            children.append(event->child());
    }
};

// Covers three layers: creation by class name with the factory defined above, loading a factory
// from the built plug-in files, and ZONDModuleCreation, which joins both steps and reports a
// status. The first needs no plug-in to be loaded; the other two read files below
// VTEST_PLUGIN_DIR.
class tst_VPluginFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void createByClassName_data();
    void createByClassName();
    void createPassesArguments();
    void createTyped();
    void loadFactoryFailures_data();
    void loadFactoryFailures();
    void loadFactorySuccess_data();
    void loadFactorySuccess();
    void moduleCreation_data();
    void moduleCreation();
    void moduleCreationDeletesStrayObject();
    void moduleBase();
};

// An empty expected class means that create() must return null.
void tst_VPluginFactory::createByClassName_data()
{
    QTest::addColumn<QByteArray>("iface");
    QTest::addColumn<QByteArray>("expectedClass");
    QTest::newRow("own class") << QByteArray("LocalModule") << QByteArray("LocalModule");
    // LocalThing comes first but does not inherit ZONDModule, so the second registration is
    // chosen.
    QTest::newRow("base class") << QByteArray("ZONDModule") << QByteArray("LocalModule");
    // Both classes inherit QObject, so the order of registration decides.
    QTest::newRow("root class, first registration") << QByteArray("QObject") << QByteArray("LocalThing");
    QTest::newRow("other registration") << QByteArray("LocalThing") << QByteArray("LocalThing");
    QTest::newRow("unknown") << QByteArray("NoSuchClass") << QByteArray();
    // Names are compared whole; a match by prefix would find ZONDModule here.
    QTest::newRow("prefix of a class name") << QByteArray("ZOND") << QByteArray();
    QTest::newRow("factory class") << QByteArray("VPluginFactory") << QByteArray();
}

void tst_VPluginFactory::createByClassName()
{
    QFETCH(QByteArray, iface);
    QFETCH(QByteArray, expectedClass);
    // Locals are destroyed in reverse order, so the parent and the object it owns are gone before
    // the factory.
    LocalFactory factory;
    QObject parent;
    QObject *object = factory.create(iface.constData(), nullptr, &parent, {});
    if (expectedClass.isEmpty()) {
        QCOMPARE(object, nullptr);
        // A refused request must not leave an object behind under the parent either.
        QVERIFY(parent.children().isEmpty());
        return;
    }
    QVERIFY(object);
    QCOMPARE(QByteArray(object->metaObject()->className()), expectedClass);
    QCOMPARE(object->parent(), &parent);
}

void tst_VPluginFactory::createPassesArguments()
{
    LocalFactory factory;
    const VPluginMetaData metaData(builtPlugin(QStringLiteral("vtest_withid.so")));
    // create() takes no metadata; the factory passes on what was set here, so this has to come
    // before the call. A real plug-in file gives a non-empty file name to compare.
    factory.setMetaData(metaData);
    QObject parent;
    auto *fakeWidget = reinterpret_cast<QWidget *>(&parent); // only compared, never used as a widget
    // The invalid QVariant at the end shows that the list arrives with its length and its empty
    // entries intact.
    const QVariantList args = {42, QStringLiteral("two"), QVariant()};

    QVERIFY(factory.create("ZONDModule", fakeWidget, &parent, args));
    QCOMPARE(lastCall.parentWidget, fakeWidget);
    QCOMPARE(lastCall.parent, &parent);
    QCOMPARE(lastCall.metaDataFile, metaData.fileName());
    QCOMPARE(lastCall.args, args);
    QCOMPARE(factory.metaData(), metaData);
}

void tst_VPluginFactory::createTyped()
{
    LocalFactory factory;
    QObject parent;
    // The template argument stands in for the class name and sets the returned pointer type. With
    // ZONDModule it skips LocalThing, just as the lookup by name does.
    auto *module = factory.create<ZONDModule>(&parent);
    QVERIFY(module);
    QCOMPARE(module->metaObject()->className(), "LocalModule");
}

// Each failure carries two texts: errorText with the detailed cause and errorString with a shorter
// sentence. Both name the file.
void tst_VPluginFactory::loadFactoryFailures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QString>("errorString");

    const QString plain = builtPlugin(QStringLiteral("libvtest_plain.so"));
    QTest::newRow("not a plug-in") << plain << int(VPluginFactory::INVALID_PLUGIN)
                                   << QStringLiteral("The file \"%1\" is not a plug-in of interface "
                                                     "org.orv.VPluginFactory")
                                          .arg(plain)
                                   << QStringLiteral("\"%1\" is not a plug-in.").arg(plain);
    const QString other = builtPlugin(QStringLiteral("vtest_otheriid.so"));
    QTest::newRow("other interface") << other << int(VPluginFactory::INVALID_PLUGIN)
                                     << QStringLiteral("The file \"%1\" is not a plug-in of interface "
                                                       "org.orv.VPluginFactory")
                                            .arg(other)
                                     << QStringLiteral("\"%1\" is not a plug-in.").arg(other);
    // An expected errorText that ends in ": " is a prefix to loadFactoryFailures(), which then
    // does not compare the whole text.
    const QString unloadable = builtPlugin(QStringLiteral("vtest_unloadable.so"));
    // The loader's own reason follows the prefix.
    QTest::newRow("does not load") << unloadable << int(VPluginFactory::INVALID_PLUGIN)
                                   << QStringLiteral("The file \"%1\" does not load: ").arg(unloadable)
                                   << QStringLiteral("Could not load the plug-in \"%1\".").arg(unloadable);
    // This file loads and has the right interface id, but its root object is of another class.
    // That is a different reason from INVALID_PLUGIN, and the message names the class found.
    const QString notFactory = builtPlugin(QStringLiteral("vtest_notfactory.so"));
    QTest::newRow("not a factory")
        << notFactory << int(VPluginFactory::INVALID_FACTORY)
        << QStringLiteral("The instance of the plug-in \"%1\" is not a "
                          "VPluginFactory but a NotAFactory")
               .arg(notFactory)
        << QStringLiteral("The plug-in \"%1\" provides no factory.").arg(notFactory);
}

void tst_VPluginFactory::loadFactoryFailures()
{
    QFETCH(QString, file);
    QFETCH(int, reason);
    QFETCH(QString, errorText);
    QFETCH(QString, errorString);

    const VPluginFactory::Result result = VPluginFactory::loadFactory(VPluginMetaData(file));
    QVERIFY(!result);
    QCOMPARE(result.plugin, nullptr);
    QCOMPARE(int(result.errorReason), reason);
    QCOMPARE(result.errorString, errorString);
    // The rest of the text comes from the dynamic loader and can differ between systems, so the
    // check is limited to our prefix and the name of the undefined symbol.
    if (errorText.endsWith(QLatin1String(": "))) {
        QVERIFY2(result.errorText.startsWith(errorText), qPrintable(result.errorText));
        QVERIFY2(result.errorText.contains(QLatin1String("brisna_test_undefined_variable")),
                 qPrintable(result.errorText));
    } else {
        QCOMPARE(result.errorText, errorText);
    }
}

void tst_VPluginFactory::loadFactorySuccess_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("declares the interface") << "vtest_withid.so";
    QTest::newRow("without Q_INTERFACES") << "vtest_noid.so";
}

void tst_VPluginFactory::loadFactorySuccess()
{
    QFETCH(QString, file);
    const VPluginMetaData metaData(builtPlugin(file));
    const VPluginFactory::Result result = VPluginFactory::loadFactory(metaData);
    // The result converts to bool, and on failure the loader's text is printed, since a bare
    // "false" would not tell why the file did not load.
    QVERIFY2(result, qPrintable(result.errorText));
    QCOMPARE(result.errorReason, VPluginFactory::NO_PLUGIN_ERROR);
    QVERIFY(result.errorText.isEmpty());
    QVERIFY(result.errorString.isEmpty());
    // Loading also gives the factory the metadata, without which create() would pass an empty
    // record to the new object.
    QCOMPARE(result.plugin->metaData(), metaData);
    // The plug-in's instance holder keeps one factory.
    QCOMPARE(VPluginFactory::loadFactory(metaData).plugin, result.plugin);
}

// NoFactory means that loading failed; NoModule means that the factory was loaded but gave no
// ZONDModule. The module name is filled for a created module only.
void tst_VPluginFactory::moduleCreation_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("moduleName");
    QTest::newRow("created") << "vtest_withid.so" << int(ZONDModuleCreation::Created)
                             << "org.orv.test.withid";
    QTest::newRow("factory makes nothing") << "vtest_noid.so" << int(ZONDModuleCreation::NoModule) << "";
    QTest::newRow("factory makes another class")
        << "vtest_stray.so" << int(ZONDModuleCreation::NoModule) << "";
    QTest::newRow("does not load") << "vtest_unloadable.so" << int(ZONDModuleCreation::NoFactory) << "";
    QTest::newRow("no factory") << "vtest_notfactory.so" << int(ZONDModuleCreation::NoFactory) << "";
    QTest::newRow("not a plug-in") << "libvtest_plain.so" << int(ZONDModuleCreation::NoFactory) << "";
}

void tst_VPluginFactory::moduleCreation()
{
    QFETCH(QString, file);
    QFETCH(int, status);
    QFETCH(QString, moduleName);

    const VPluginMetaData metaData(builtPlugin(file));
    QObject parent;
    const ZONDModuleCreation creation = ZONDModuleCreation::create(metaData, &parent);
    QCOMPARE(int(creation.status), status);
    if (status == ZONDModuleCreation::Created) {
        QVERIFY(creation.module);
        QCOMPARE(creation.module->metaObject()->className(), "TestModule");
        QCOMPARE(creation.module->parent(), &parent);
        // The expected name is the id from the plug-in's metadata.
        QCOMPARE(creation.module->moduleName(), moduleName);
        QVERIFY(creation.errorText.isEmpty());
        return;
    }
    QCOMPARE(creation.module, nullptr);
    // Holds for both failures: whatever the factory made on the way must be gone from the parent.
    QVERIFY(parent.children().isEmpty());
    // A loading error is passed on unchanged, so a second attempt on the same file supplies the
    // expected text. With NoModule nothing failed to load, and the text stays empty.
    if (status == ZONDModuleCreation::NoFactory)
        QCOMPARE(creation.errorText, VPluginFactory::loadFactory(metaData).errorText);
    else
        QVERIFY(creation.errorText.isEmpty());
}

void tst_VPluginFactory::moduleCreationDeletesStrayObject()
{
    // An ordinary parent without children could also mean that nothing was ever created. The
    // watcher tells the two apart.
    ChildWatcher parent;
    const ZONDModuleCreation creation
        = ZONDModuleCreation::create(VPluginMetaData(builtPlugin(QStringLiteral("vtest_stray.so"))), &parent);
    QCOMPARE(creation.status, ZONDModuleCreation::NoModule);
    // One entry proves that the factory did make an object below this parent.
    QCOMPARE(parent.children.size(), 1);
    // A null pointer proves that the object was destroyed before create() returned. No event loop
    // runs in between, so deleteLater() would leave it alive here.
    QVERIFY(parent.children.first().isNull());
}

void tst_VPluginFactory::moduleBase()
{
    // The parent is declared before the module so that the module is destroyed first and detaches
    // itself. In the other order the parent would delete an object on the stack.
    QObject parent;
    ZONDModule module(&parent);
    QCOMPARE(ZONDModule::staticMetaObject.className(), "ZONDModule");
    QCOMPARE(module.parent(), &parent);
    QVERIFY(module.moduleName().isEmpty());
    module.setModuleName(QStringLiteral("drevana"));
    QCOMPARE(module.moduleName(), QStringLiteral("drevana"));
}

QTEST_GUILESS_MAIN(tst_VPluginFactory)
#include "tst_vpluginfactory.moc"
