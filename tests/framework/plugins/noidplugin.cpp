// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// A plug-in without an id, whose factory declares TestModule but makes nothing. It leaves out
// Q_INTERFACES, as some factories do.
#include "testmodule.h"

#include <vpluginfactory.h>

class NoIdFactory : public VPluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.orv.VPluginFactory" FILE "noid.json")

public:
    NoIdFactory()
    {
        registerPlugin(&TestModule::staticMetaObject,
                       [](QWidget *, QObject *, const VPluginMetaData &, const QVariantList &) -> QObject * {
                           return nullptr;
                       });
    }
};

#include "noidplugin.moc"
