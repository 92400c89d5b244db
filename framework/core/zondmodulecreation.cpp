// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "zondmodulecreation.h"

#include "vpluginfactory.h"
#include "zondmodule.h"

ZONDModuleCreation ZONDModuleCreation::create(const VPluginMetaData &metaData, QObject *parent)
{
    // Starts as NoModule with a null module, so a failing return sets only its status and error
    // text.
    ZONDModuleCreation creation;
    const VPluginFactory::Result loaded = VPluginFactory::loadFactory(metaData);
    if (!loaded.plugin) {
        creation.status = NoFactory;
        creation.errorText = loaded.errorText;
        return creation;
    }

    // The wanted class travels as text, so the compiler cannot vouch for the result; the cast
    // below does.
    QObject *object = loaded.plugin->create(ZONDModule::staticMetaObject.className(), nullptr, parent, {});
    auto *module = qobject_cast<ZONDModule *>(object);
    // A null object ends here too, and deleting null does nothing.
    if (!module) {
        // Of another class: nobody would own it.
        delete object;
        creation.status = NoModule;
        return creation;
    }

    module->setModuleName(metaData.pluginId());
    creation.status = Created;
    creation.module = module;
    return creation;
}
