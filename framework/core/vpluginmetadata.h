// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnacore_export.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

// The metadata of one plug-in file, read from the file without loading it.
class BRISNA_CORE_EXPORT VPluginMetaData
{
public:
    enum SearchOption {
        NoOptions = 0x0,
    };
    Q_DECLARE_FLAGS(SearchOptions, SearchOption)

    // An invalid record: no file, no metadata.
    VPluginMetaData();
    // Reads the Qt plug-in metadata of the file at fileName; invalid when it is no plug-in of ours.
    explicit VPluginMetaData(const QString &fileName);

    // Every plug-in below the subfolder pluginNamespace of each of QCoreApplication::libraryPaths()
    // whose metadata declares the interface "org.orv.VPluginFactory", then those of the plug-in folder
    // installed beside this library, in a stable order (search path order, then file name); a file
    // reached twice (through a link or a repeated folder) is listed once, but different files with
    // the same plug-in id are all listed. An empty filter accepts everything.
    static QList<VPluginMetaData> findPlugins(const QString &pluginNamespace,
                                              std::function<bool(const VPluginMetaData &)> filter = {},
                                              SearchOptions options = NoOptions);

    // True for a file whose metadata declares "org.orv.VPluginFactory".
    bool isValid() const;
    // Absolute path of the plug-in file.
    QString fileName() const;
    // The "Id" of the "VPlugin" object when present and not empty, else the file name without its
    // library suffix (".so", with any version numbers after it).
    QString pluginId() const;
    // The plug-in's own metadata object (the JSON embedded with the plug-in declaration).
    QJsonObject rawData() const;
    // A value of the "VPlugin" object, translated for the user's locale when a translation exists.
    QString name() const;
    QString description() const;
    // A top-level boolean of the metadata object, such as "X-ORV-Zond-autoload".
    bool value(const QString &key, bool defaultValue) const;
    QString value(const QString &key, const QString &defaultValue = QString()) const;

    friend bool operator==(const VPluginMetaData &a, const VPluginMetaData &b) { return a.file == b.file; }

private:
    QString translatedValue(const QString &key) const;

    QString file;
    QJsonObject metaData;
    bool valid = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(VPluginMetaData::SearchOptions)
