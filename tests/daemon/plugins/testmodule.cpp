// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// One source for the loader's test plug-ins; TESTMODULE_KIND picks what the factory hands out and
// TESTMODULE_TAG names the objects in the trace.
#include "testtrace.h"

#include <vpluginfactory.h>
#include <zondmodule.h>

#define TESTMODULE_MODULE 1 // a ZONDModule
#define TESTMODULE_NULL 2 // nothing
#define TESTMODULE_WRONG_CLASS 3 // a QObject that is no ZONDModule
#define TESTMODULE_TRANSIENT 4 // a ZONDModule that deletes itself once the event loop runs

#ifdef TESTMODULE_MISSING_SYMBOL
// A data reference that no library defines: the dynamic linker refuses the file at load time.
extern "C" int zondx11TestSymbolThatNobodyDefines;
[[gnu::used]] int *const referenceToMissingSymbol = &zondx11TestSymbolThatNobodyDefines;
#endif

namespace {

class TestModule : public ZONDModule
{
public:
    explicit TestModule(QObject *parent)
        : ZONDModule(parent)
    {
        appendTrace("create " TESTMODULE_TAG);
    }
    ~TestModule() override { appendTrace("delete " TESTMODULE_TAG); }
};

class WrongObject : public QObject
{
public:
    explicit WrongObject(QObject *parent)
        : QObject(parent)
    {
        appendTrace("create " TESTMODULE_TAG "-object");
    }
    ~WrongObject() override { appendTrace("delete " TESTMODULE_TAG "-object"); }
};

QObject *createObject(QWidget *, QObject *parent, const VPluginMetaData &, const QVariantList &)
{
#if TESTMODULE_KIND == TESTMODULE_NULL
    (void)parent;
    appendTrace("asked " TESTMODULE_TAG);
    return nullptr;
#elif TESTMODULE_KIND == TESTMODULE_WRONG_CLASS
    return new WrongObject(parent);
#elif TESTMODULE_KIND == TESTMODULE_TRANSIENT
    auto *module = new TestModule(parent);
    module->deleteLater();
    return module;
#else
    return new TestModule(parent);
#endif
}

} // namespace

class TestModuleFactory : public VPluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VPluginFactory_iid FILE "testplugin.json")
    Q_INTERFACES(VPluginFactory)

public:
    TestModuleFactory()
    {
        // Registered as ZONDModule even for the kinds that hand out something else: the loader must
        // notice by itself.
        registerPlugin(&ZONDModule::staticMetaObject, &createObject);
    }
};

#include "testmodule.moc"
