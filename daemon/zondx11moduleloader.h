// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class ZONDModule;

// The module loader of zond-x11: creates every module of the plug-in namespace "zq6/zond-x11" at
// construction and owns them until it is destroyed.
class ZondX11ModuleLoader : public QObject
{
public:
    // Loads every plug-in of the namespace and creates its module as a child of this loader; a plug-in
    // that fails costs a warning and is skipped, the loader itself never fails.
    ZondX11ModuleLoader();
    // Deletes the modules of the table first, then (through QObject) any other remaining child.
    ~ZondX11ModuleLoader() override;

private:
    // Guarded, so that a module that deleted itself is skipped rather than deleted twice.
    QHash<QString, QPointer<ZONDModule>> modules;
};
