// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vpluginfactory.h"

#include <QCoreApplication>
#include <QPluginLoader>

#include <cstring>

// Turns a plug-in file into its root factory object, and creates objects from that factory by
// class name. Loading starts from metadata that was read beforehand, opens the library, checks the
// kind of its root object and stores the metadata in it. Creation walks the registrations in the
// order they were made and hands the stored metadata to the function it picks, so the metadata has
// to be set before objects are created.
VPluginFactory::VPluginFactory(QObject *parent)
    : QObject(parent)
{ }

VPluginFactory::~VPluginFactory() = default;

static QString quotedFile(const VPluginMetaData &metaData)
{
    return u'"' + metaData.fileName() + u'"';
}

static VPluginFactory::Result failure(VPluginFactory::ResultErrorReason reason, QString errorString,
                                      QString errorText)
{
    // The plugin member keeps its null default, so the result tests false.
    VPluginFactory::Result result;
    result.errorReason = reason;
    result.errorString = std::move(errorString);
    result.errorText = std::move(errorText);
    return result;
}

// The plug-in's answer to the interface id when it declares it, else its meta-object's descent:
// a factory that leaves out Q_INTERFACES is a factory all the same.
static VPluginFactory *asFactory(QObject *instance)
{
    if (auto *factory = qobject_cast<VPluginFactory *>(instance))
        return factory;
    // inherits() also accepts the class itself. It has to hold before the cast below, since
    // static_cast checks nothing at run time.
    if (instance->metaObject()->inherits(&VPluginFactory::staticMetaObject))
        return static_cast<VPluginFactory *>(instance);
    return nullptr;
}

VPluginFactory::Result VPluginFactory::loadFactory(const VPluginMetaData &metaData)
{
    const QString file = quotedFile(metaData);
    // Tested before instance(), which would map the library and run its static initialisers even
    // for a file that declares another interface.
    if (!metaData.isValid()) {
        return failure(INVALID_PLUGIN,
                       QCoreApplication::translate("VPluginFactory", "%1 is not a plug-in.").arg(file),
                       QStringLiteral("The file %1 is not a plug-in of interface %2")
                           .arg(file, QLatin1String(VPluginFactory_iid)));
    }

    // Destroying this local loader does not unload the library, so the factory outlives the
    // function.
    QPluginLoader loader(metaData.fileName());
    QObject *instance = loader.instance();
    if (!instance) {
        return failure(
            INVALID_PLUGIN,
            QCoreApplication::translate("VPluginFactory", "Could not load the plug-in %1.").arg(file),
            QStringLiteral("The file %1 does not load: %2").arg(file, loader.errorString()));
    }

    VPluginFactory *factory = asFactory(instance);
    if (!factory) {
        return failure(
            INVALID_FACTORY,
            QCoreApplication::translate("VPluginFactory", "The plug-in %1 provides no factory.").arg(file),
            QStringLiteral("The instance of the plug-in %1 is not a VPluginFactory but a %2")
                .arg(file, QLatin1String(instance->metaObject()->className())));
    }

    // Qt hands out the same root object for a file that is already loaded, so a second load
    // replaces the metadata of the first.
    factory->setMetaData(metaData);
    Result result;
    result.plugin = factory;
    return result;
}

VPluginMetaData VPluginFactory::metaData() const
{
    return pluginMetaData;
}

void VPluginFactory::setMetaData(const VPluginMetaData &metaData)
{
    pluginMetaData = metaData;
}

static bool inheritsClassName(const QMetaObject *metaObject, const char *className)
{
    // Compares names, not meta-object addresses, from the class itself upwards; superClass() is
    // null above QObject, which ends the walk.
    for (; metaObject; metaObject = metaObject->superClass()) {
        if (std::strcmp(metaObject->className(), className) == 0)
            return true;
    }
    return false;
}

QObject *VPluginFactory::create(const char *iface, QWidget *parentWidget, QObject *parent,
                                const QVariantList &args)
{
    if (!iface)
        return nullptr;
    for (const Registration &registration : registrations) {
        // The first match ends the search, even when its function returns null. If B derives from
        // A and is registered before it, asking for "A" creates a B.
        if (inheritsClassName(registration.metaObject, iface))
            return registration.instanceFunction(parentWidget, parent, pluginMetaData, args);
    }
    return nullptr;
}

void VPluginFactory::registerPlugin(const QMetaObject *metaObject,
                                    CreateInstanceWithMetaDataFunction instanceFunction)
{
    if (!metaObject || !instanceFunction)
        return;
    registrations.push_back({metaObject, instanceFunction});
}
