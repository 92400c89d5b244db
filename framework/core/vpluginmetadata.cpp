// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vpluginmetadata.h"

#include "brisnapaths.h"
#include "vpluginfactory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QLibrary>
#include <QLocale>
#include <QLoggingCategory>
#include <QPluginLoader>
#include <QSet>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(PLUGINS, "org.orv.brisna.plugins", QtInfoMsg)

} // namespace

// Finds plug-in files and answers questions about them from the JSON embedded in them. A record is
// filled once, by the constructor that takes a file name; the getters then work from what was
// stored and do not read the file again. The search builds a record for each distinct library file
// and keeps those that are valid and pass the filter. Names and descriptions come from the nested
// "VPlugin" object, while both value() overloads read top-level keys.
VPluginMetaData::VPluginMetaData() = default;

VPluginMetaData::VPluginMetaData(const QString &fileName)
    : file(QFileInfo(fileName).absoluteFilePath())
{
    // QPluginLoader reads the metadata note of the file without loading the library.
    const QJsonObject qtMetaData = QPluginLoader(fileName).metaData();
    // A missing "IID" reads as an empty string, so a file without Qt metadata fails this
    // comparison. Such a record keeps its path, but its JSON object stays empty.
    valid = qtMetaData.value(QLatin1String("IID")).toString() == QLatin1String(VPluginFactory_iid);
    if (valid)
        metaData = qtMetaData.value(QLatin1String("MetaData")).toObject();
}

// Why the file is no plug-in of ours: Qt's reason when it has no plug-in metadata (not a library,
// truncated, for another processor, a library without a plug-in declaration, such as one whose
// metadata file moc rejected), else the interface it declares.
static QString whyNoPlugin(const QString &fileName)
{
    QPluginLoader loader(fileName);
    const QJsonObject qtMetaData = loader.metaData();
    if (qtMetaData.isEmpty())
        return loader.errorString();
    return QStringLiteral("its interface is \"%1\", not \"%2\"")
        .arg(qtMetaData.value(QLatin1String("IID")).toString(), QLatin1String(VPluginFactory_iid));
}

// "org.orv.a.so" and "org.orv.a.so.1.2" give "org.orv.a": only the library suffix goes, not everything
// after the first dot, so that dotted names stay apart.
// Plain string work, not a regular expression: that would map the expression engine into every host
// process only for this.
static QString fileNameWithoutLibrarySuffix(const QString &fileName)
{
    const auto isVersionNumber = [](QStringView text) {
        return !text.isEmpty()
            && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    QStringView name = fileName;
    // "a.so.1.2" loses ".2", then ".1", and the loop stops at "so". Text after a trailing dot is
    // empty, which does not count as a number either.
    for (qsizetype dot = name.lastIndexOf(u'.'); dot >= 0 && isVersionNumber(name.sliced(dot + 1));
         dot = name.lastIndexOf(u'.'))
        name = name.first(dot);
    // Without ".so" at the end the untouched name is returned, so "a.1" stays "a.1" although the
    // loop cut it to "a".
    return name.endsWith(u".so") ? name.chopped(3).toString() : fileName;
}

static QStringList pluginSearchPaths()
{
    QStringList paths = QCoreApplication::libraryPaths();
    const QString besideLibrary = BrisnaPaths::pluginDir();
    // An empty folder would turn into "/" plus the namespace in the search, a folder at the file
    // system's root.
    if (!besideLibrary.isEmpty())
        paths.append(besideLibrary);
    return paths;
}

QList<VPluginMetaData> VPluginMetaData::findPlugins(const QString &pluginNamespace,
                                                    std::function<bool(const VPluginMetaData &)> filter,
                                                    SearchOptions options)
{
    (void)options;
    QList<VPluginMetaData> plugins;
    QSet<QString> seenFiles;
    for (const QString &searchPath : pluginSearchPaths()) {
        const QDir dir(searchPath + u'/' + pluginNamespace);
        const QFileInfoList entries = dir.entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (!QLibrary::isLibrary(entry.fileName()))
                continue;
            const QString canonical = entry.canonicalFilePath();
            if (canonical.isEmpty() || seenFiles.contains(canonical))
                continue;
            seenFiles.insert(canonical);
            VPluginMetaData metaData(entry.absoluteFilePath());
            if (!metaData.isValid()) {
                // A library in a plug-in folder is meant to be a plug-in; its author or packager wants
                // to know. Asking again costs nothing where every file is a plug-in.
                qCWarning(PLUGINS).nospace().noquote()
                    << "Skipping the plug-in file " << QDebug::toString(metaData.fileName()) << ": "
                    << whyNoPlugin(metaData.fileName());
                continue;
            }
            if (!filter || filter(metaData))
                plugins.append(std::move(metaData));
        }
    }
    return plugins;
}

bool VPluginMetaData::isValid() const
{
    return valid;
}

QString VPluginMetaData::fileName() const
{
    return file;
}

QString VPluginMetaData::pluginId() const
{
    // A missing object, a missing key or an "Id" that is not a string all read as empty and lead
    // to the file name.
    const QString id
        = metaData.value(QLatin1String("VPlugin")).toObject().value(QLatin1String("Id")).toString();
    if (!id.isEmpty())
        return id;
    return fileNameWithoutLibrarySuffix(QFileInfo(file).fileName());
}

QJsonObject VPluginMetaData::rawData() const
{
    return metaData;
}

QString VPluginMetaData::name() const
{
    return translatedValue(QStringLiteral("Name"));
}

QString VPluginMetaData::description() const
{
    return translatedValue(QStringLiteral("Description"));
}

bool VPluginMetaData::value(const QString &key, bool defaultValue) const
{
    const QJsonValue value = metaData.value(key);
    if (value.isBool())
        return value.toBool();
    // Hand-written metadata sometimes quotes its booleans.
    if (value.isString()) {
        const QString text = value.toString();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    // Reached for a missing key, other text and numbers too, so a 1 does not count as true.
    return defaultValue;
}

QString VPluginMetaData::value(const QString &key, const QString &defaultValue) const
{
    const QJsonValue value = metaData.value(key);
    if (value.isString())
        return value.toString();
    // A JSON true becomes the text "true"; null, arrays, objects and missing keys give the
    // default.
    if (value.isBool() || value.isDouble())
        return value.toVariant().toString();
    return defaultValue;
}

QString VPluginMetaData::translatedValue(const QString &key) const
{
    const QJsonObject plugin = metaData.value(QLatin1String("VPlugin")).toObject();
    const QString locale = QLocale().name();
    // For the key "Name" and the locale "pt_BR" this tries "Name[pt_BR]", then "Name[pt]", and at
    // the end plain "Name".
    const QString candidates[] = {locale, locale.section(u'_', 0, 0)};
    for (const QString &candidate : candidates) {
        // "C" is the name of the locale without a language, so it goes straight to the
        // untranslated value.
        if (candidate.isEmpty() || candidate == QLatin1String("C"))
            continue;
        const QString translated = plugin.value(key + u'[' + candidate + u']').toString();
        if (!translated.isEmpty())
            return translated;
    }
    return plugin.value(key).toString();
}
