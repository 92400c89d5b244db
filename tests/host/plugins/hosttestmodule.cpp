// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// One source for the host's test plug-ins. HOSTTEST_NULL_MODULE makes the factory hand out nothing,
// HOSTTEST_MISSING_SYMBOL makes the file unloadable; otherwise the module reports its creation and
// deletion in the category "brisna.test.module", where the process tests read them.
#include <vpluginfactory.h>
#include <zondmodule.h>

#include <QCoreApplication>
#include <QLoggingCategory>

#ifdef HOSTTEST_MISSING_SYMBOL
// A data reference that no library defines: the dynamic linker refuses the file at load time.
extern "C" int hostTestSymbolThatNobodyDefines;
[[gnu::used]] int *const referenceToMissingSymbol = &hostTestSymbolThatNobodyDefines;
#endif

namespace {

Q_LOGGING_CATEGORY(TEST_MODULE, "brisna.test.module", QtInfoMsg)

class TestModule : public ZONDModule
{
public:
    explicit TestModule(QObject *parent)
        : ZONDModule(parent)
    {
        qCInfo(TEST_MODULE) << "created" << HOSTTEST_TAG;
    }

    ~TestModule() override
    {
        qCInfo(TEST_MODULE) << "deleted" << HOSTTEST_TAG << "while the application"
                            << (QCoreApplication::instance() ? "exists" : "is gone");
        // Like a module's dialog, an object left to the event loop for deletion: the host must still
        // delete it before the application goes.
        auto *leftover = new QObject;
        QObject::connect(leftover, &QObject::destroyed, [] {
            qCInfo(TEST_MODULE) << "leftover of" << HOSTTEST_TAG << "deleted while the application"
                                << (QCoreApplication::instance() ? "exists" : "is gone");
        });
        leftover->deleteLater();
    }
};

QObject *createModule(QWidget *, QObject *parent, const VPluginMetaData &, const QVariantList &)
{
#ifdef HOSTTEST_NULL_MODULE
    (void)parent;
    return nullptr;
#else
    return new TestModule(parent);
#endif
}

} // namespace

class HostTestFactory : public VPluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VPluginFactory_iid FILE "hosttest.json")
    Q_INTERFACES(VPluginFactory)

public:
    HostTestFactory() { registerPlugin(&ZONDModule::staticMetaObject, &createModule); }
};

#include "hosttestmodule.moc"
