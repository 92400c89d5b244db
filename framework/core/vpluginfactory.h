// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnacore_export.h"
#include "vpluginmetadata.h"

#include <QObject>
#include <QVariantList>

#include <vector>

class QWidget;

#define VPluginFactory_iid "org.orv.VPluginFactory"

// The object a plug-in exports: it knows how to create the plug-in's classes by interface name.
class BRISNA_CORE_EXPORT VPluginFactory : public QObject
{
    Q_OBJECT

public:
    using CreateInstanceWithMetaDataFunction = QObject *(*)(QWidget *parentWidget, QObject *parent,
                                                            const VPluginMetaData &metaData,
                                                            const QVariantList &args);

    enum ResultErrorReason {
        NO_PLUGIN_ERROR = 0,
        INVALID_PLUGIN,   // the file does not load as a plug-in
        INVALID_FACTORY,  // the plug-in's instance is not a VPluginFactory
    };

    // What loadFactory found: the factory, or null with the reason and two texts.
    struct Result {
        VPluginFactory *plugin = nullptr;
        QString errorString;  // for the user
        QString errorText;    // for the log: what failed, and on which file
        ResultErrorReason errorReason = NO_PLUGIN_ERROR;

        explicit operator bool() const { return plugin != nullptr; }
    };

    explicit VPluginFactory(QObject *parent = nullptr);
    ~VPluginFactory() override;

    // Loads the plug-in library of metaData and returns its factory, which stays owned by the
    // plug-in's instance holder; never throws, reports failures in the result.
    static Result loadFactory(const VPluginMetaData &metaData);

    // The metadata this factory was loaded with (invalid when created otherwise).
    VPluginMetaData metaData() const;
    void setMetaData(const VPluginMetaData &metaData);

    // Creates an object through the first registration whose meta-object, or any class in its base
    // chain, has the class name iface; null when there is none or the creation function gives null.
    virtual QObject *create(const char *iface, QWidget *parentWidget, QObject *parent,
                            const QVariantList &args);

    // Convenience: create(T's class name, no parent widget, parent, args), cast to T.
    template<typename T>
    T *create(QObject *parent, const QVariantList &args = {})
    {
        QObject *object = create(T::staticMetaObject.className(), nullptr, parent, args);
        T *typed = qobject_cast<T *>(object);
        if (object && !typed)
            delete object;
        return typed;
    }

protected:
    // Makes create() answer for metaObject and every class in its base chain.
    void registerPlugin(const QMetaObject *metaObject, CreateInstanceWithMetaDataFunction instanceFunction);

private:
    struct Registration {
        const QMetaObject *metaObject;
        CreateInstanceWithMetaDataFunction instanceFunction;
    };

    std::vector<Registration> registrations;
    VPluginMetaData pluginMetaData;
};

Q_DECLARE_INTERFACE(VPluginFactory, VPluginFactory_iid)
