// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// A plug-in whose metadata is fine but which does not load: it refers to a variable that no library
// defines, and data references are resolved when the library is loaded.
#include <vpluginfactory.h>

extern int brisna_test_undefined_variable;

class UnloadableFactory : public VPluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.orv.VPluginFactory" FILE "empty.json")
    Q_INTERFACES(VPluginFactory)

public:
    UnloadableFactory() { setObjectName(QString::number(brisna_test_undefined_variable)); }
};

#include "unloadableplugin.moc"
