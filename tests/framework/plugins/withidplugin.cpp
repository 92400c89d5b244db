// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// A well-formed plug-in with an id in its metadata; its factory makes TestModule.
#include "testmodule.h"

#include <vpluginfactory.h>

class WithIdFactory : public VPluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.orv.VPluginFactory" FILE "withid.json")
    Q_INTERFACES(VPluginFactory)

public:
    WithIdFactory()
    {
        registerPlugin(&TestModule::staticMetaObject,
                       [](QWidget *, QObject *parent, const VPluginMetaData &,
                          const QVariantList &) -> QObject * { return new TestModule(parent); });
    }
};

#include "withidplugin.moc"
