// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <vpluginfactory.h>

// The plug-in's factory: it makes the hello module for a host that asks for a ZONDModule.
class hello_factory : public VPluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VPluginFactory_iid FILE "hello.json")
    Q_INTERFACES(VPluginFactory)

public:
    // Registers HelloModule as the plug-in's one module type.
    hello_factory();
    ~hello_factory() override;
};
