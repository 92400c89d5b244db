// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class VPluginMetaData;
class ZONDModule;

// The module loader of zond: creates, and owns until it goes, the daemon module of every plug-in in
// the namespace "zq6/zond" whose metadata asks to be loaded automatically.
class ZondHost : public QObject
{
public:
    // The plug-in namespace searched below each library path.
    static QString pluginNamespace();
    // The file whose lock makes zond run once per runtime directory, and so once per user session.
    static QString instanceLockPath();

    // Loads the modules at once; a plug-in that fails costs a warning and is skipped, and the first
    // plug-in of an id wins over later ones of the same id.
    explicit ZondHost(QObject *parent = nullptr);
    // Deletes the modules, the last loaded first.
    ~ZondHost() override;

    // The modules alive, in load order.
    QList<ZONDModule *> modules() const;

private:
    void load(const VPluginMetaData &metaData);
    bool isLoaded(const QString &pluginId) const;

    std::vector<QPointer<ZONDModule>> loadedModules;
};
