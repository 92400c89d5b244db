// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// A plug-in whose factory, asked for a ZONDModule, makes a plain QObject.
#include "testmodule.h"

#include <vpluginfactory.h>

class StrayFactory : public VPluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.orv.VPluginFactory" FILE "stray.json")
    Q_INTERFACES(VPluginFactory)

public:
    StrayFactory()
    {
        registerPlugin(&TestModule::staticMetaObject,
                       [](QWidget *, QObject *parent, const VPluginMetaData &,
                          const QVariantList &) -> QObject * { return new QObject(parent); });
    }
};

#include "strayplugin.moc"
