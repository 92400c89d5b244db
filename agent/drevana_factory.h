// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <vpluginfactory.h>

// The plug-in's factory: it makes the drevana daemon module for a host that asks for a ZONDModule.
class drevana_factory : public VPluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.orv.VPluginFactory" FILE "drevana.json")
    Q_INTERFACES(VPluginFactory)

public:
    // Registers DrevanaModule as the plug-in's one module type.
    drevana_factory();
    ~drevana_factory() override;
};
