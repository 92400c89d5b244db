// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "zondx11moduleloader.h"

#include "zondx11logging.h"

#include <vpluginmetadata.h>
#include <zondmodule.h>
#include <zondmodulecreation.h>

// Turns each plug-in found into a child module recorded by id in a table, which the destructor
// walks to delete those modules before QObject's own clean-up of children.
ZondX11ModuleLoader::ZondX11ModuleLoader()
{
    const QList<VPluginMetaData> plugins = VPluginMetaData::findPlugins(QStringLiteral("zq6/zond-x11"));
    for (const VPluginMetaData &metaData : plugins) {
        const QString id = metaData.pluginId();
        const ZONDModuleCreation creation = ZONDModuleCreation::create(metaData, this);
        // In both failure cases continue goes on to the next plug-in, so the insert below is
        // reached only with Created.
        switch (creation.status) {
        case ZONDModuleCreation::NoFactory:
            qCWarning(ZONDX11).nospace() << "Could not load zond module " << id << ": " << creation.errorText;
            continue;
        case ZONDModuleCreation::NoModule:
            qCWarning(ZONDX11) << "Could not create zond module" << id;
            continue;
        case ZONDModuleCreation::Created:
            break;
        }
        // A later plug-in with the same id wins the table; the earlier module stays a child.
        modules.insert(id, creation.module);
        qCDebug(ZONDX11) << "Successfully loaded module" << id;
    }
}

ZondX11ModuleLoader::~ZondX11ModuleLoader()
{
    // Deleting a module nulls its QPointer but leaves the table entry, so the iteration stays
    // valid.
    for (const QPointer<ZONDModule> &module : std::as_const(modules))
        delete module.data();
    modules.clear();
}
