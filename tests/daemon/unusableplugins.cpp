// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "unusableplugins.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>

namespace {

bool write(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QStringList UnusablePlugins::make(const QString &folder, const QString &plugin,
                                  const QString &rejectedMetaData, const QString &plainLibrary)
{
    const QByteArray library = read(plugin);
    if (library.size() < 4096 || !QDir().mkpath(folder))
        return {};
    QByteArray foreign = library;
    // e_machine: AArch64.
    foreign[18] = char(0xb7);
    foreign[19] = 0;
    const QString otherInterface
        = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqoffscreen.so");
    if (!write(folder + QStringLiteral("/a-text.so"), "not a library\n")
        || !write(folder + QStringLiteral("/b-truncated.so"), library.left(200))
        || !write(folder + QStringLiteral("/c-foreign.so"), foreign)
        || !QFile::copy(plainLibrary, folder + QStringLiteral("/d-plain.so"))
        || !QFile::copy(rejectedMetaData, folder + QStringLiteral("/e-rejected.so"))
        || !QFile::copy(otherInterface, folder + QStringLiteral("/f-other.so")))
        return {};

    const auto skipped = [&folder](const char *file, const char *reason) {
        const QString path = folder + u'/' + QLatin1String(file);
        return QStringLiteral("org.orv.brisna.plugins: Skipping the plug-in file \"%1\": %2")
            .arg(path, QString::fromLatin1(reason).replace(QStringLiteral("%1"), path));
    };
    return {
        skipped(
            "a-text.so",
            "Failed to extract plugin meta data from '%1': '%1' is not a valid ELF object (file too small)"),
        skipped(
            "b-truncated.so",
            "Failed to extract plugin meta data from '%1': '%1' is not a valid ELF object (program header "
            "table extends past the end of the file)"),
        skipped("c-foreign.so",
                "Failed to extract plugin meta data from '%1': '%1' is not a valid ELF object (file is for a "
                "different processor)"),
        skipped("d-plain.so",
                "Failed to extract plugin meta data from '%1': '%1' is not a Qt plugin (metadata "
                "not found)"),
        skipped("e-rejected.so",
                "Failed to extract plugin meta data from '%1': '%1' is not a Qt plugin "
                "(metadata not found)"),
        skipped("f-other.so",
                "its interface is \"org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3\", "
                "not \"org.orv.VPluginFactory\""),
    };
}
