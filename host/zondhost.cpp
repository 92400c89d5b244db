// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "zondhost.h"

#include "zondhostlogging.h"

#include <vpluginmetadata.h>
#include <zondmodule.h>
#include <zondmodulecreation.h>

#include <QCoreApplication>
#include <QDebug>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

QString ZondHost::pluginNamespace()
{
    return u"zq6/zond"_s;
}

// Empty without a runtime directory. InstanceLock::acquire() then cannot open the file and reports
// Failed, on which main() warns and goes on without the lock.
QString ZondHost::instanceLockPath()
{
    // Where drevana finds the ask directory: one zond per runtime directory serves it.
    const QString runtimeDir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtimeDir.isEmpty() ? QString() : runtimeDir + u"/zond.lock"_s;
}

// Loads the modules synchronously, in the order findPlugins() lists them, so they exist before
// main() enters the event loop. Finding none is only a warning; the host runs on empty.
ZondHost::ZondHost(QObject *parent)
    : QObject(parent)
{
    const QList<VPluginMetaData> plugins = VPluginMetaData::findPlugins(pluginNamespace());
    if (plugins.isEmpty()) {
        qCWarning(ZOND_HOST) << "No module plug-ins in" << pluginNamespace() << "below"
                             << QCoreApplication::libraryPaths();
    }
    for (const VPluginMetaData &metaData : plugins)
        load(metaData);
}

// An entry is null when its module was deleted earlier, and deleting null does nothing. This body
// runs before QObject's destructor deletes remaining children, which would not go in reverse.
ZondHost::~ZondHost()
{
    // Modules may rely on those loaded before them, so they go in reverse order.
    for (auto module = loadedModules.rbegin(); module != loadedModules.rend(); ++module)
        delete module->data();
}

QList<ZONDModule *> ZondHost::modules() const
{
    QList<ZONDModule *> alive;
    for (const QPointer<ZONDModule> &module : loadedModules) {
        if (module)
            alive.append(module.data());
    }
    return alive;
}

void ZondHost::load(const VPluginMetaData &metaData)
{
    const QString id = metaData.pluginId();
    // A plug-in whose metadata lacks the key counts as not asking, since the default is false.
    if (!metaData.value(u"X-ORV-Zond-autoload"_s, false)) {
        qCDebug(ZOND_HOST) << "Not loading module" << id << "from" << metaData.fileName()
                           << "as it does not ask to be loaded automatically";
        return;
    }
    // The same module found twice (a build tree before an installation, say) would run twice.
    if (isLoaded(id)) {
        qCInfo(ZOND_HOST) << "Not loading module" << id << "from" << metaData.fileName()
                          << "as a module of that id is loaded already";
        return;
    }

    // Only a created module is recorded, so after a failure another plug-in with the same id
    // further down the list is still tried.
    const ZONDModuleCreation creation = ZONDModuleCreation::create(metaData, this);
    switch (creation.status) {
    case ZONDModuleCreation::Created:
        loadedModules.emplace_back(creation.module);
        qCInfo(ZOND_HOST) << "Loaded module" << id << "from" << metaData.fileName();
        break;
    case ZONDModuleCreation::NoFactory:
        qCWarning(ZOND_HOST).nospace().noquote()
            << "Could not load module " << QDebug::toString(id) << ": " << creation.errorText;
        break;
    case ZONDModuleCreation::NoModule:
        qCWarning(ZOND_HOST) << "Could not create module" << id << "from" << metaData.fileName();
        break;
    }
}

// Compares the plug-in id with the name the live module reports, so the check for duplicates works
// only where the two are equal. A module deleted meanwhile no longer blocks its id.
bool ZondHost::isLoaded(const QString &pluginId) const
{
    for (const QPointer<ZONDModule> &module : loadedModules) {
        if (module && module->moduleName() == pluginId)
            return true;
    }
    return false;
}
