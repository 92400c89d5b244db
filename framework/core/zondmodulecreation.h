// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnacore_export.h"
#include "vpluginmetadata.h"

#include <QString>

class QObject;
class ZONDModule;

// The outcome of making the daemon module of one plug-in, shared by the module hosts.
struct BRISNA_CORE_EXPORT ZONDModuleCreation {
    enum Status {
        Created,
        NoFactory,  // the plug-in's factory could not be loaded; errorText says why
        NoModule,   // the factory made no ZONDModule
    };

    Status status = NoModule;
    ZONDModule *module = nullptr;  // a child of the parent given, named after the plug-in id
    QString errorText;

    // Loads the factory of metaData and asks it for a "ZONDModule" with no parent widget, parent as
    // parent object and no arguments; an object of another class is deleted at once. The module is
    // named after metaData's plug-in id.
    static ZONDModuleCreation create(const VPluginMetaData &metaData, QObject *parent);
};
