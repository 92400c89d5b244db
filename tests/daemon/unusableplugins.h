// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>
#include <QStringList>

// A plug-in folder of files that a host finds but cannot use, one of each kind: a text file, a
// plug-in cut short, one built for another processor, a library without plug-in metadata, a plug-in
// whose metadata file moc rejected, and a plug-in of another interface.
namespace UnusablePlugins {

// Fills folder from the working plug-in at plugin, the plug-in built from a rejected metadata file
// at rejectedMetaData, and the library without metadata at plainLibrary; returns the warnings the
// host gives for them, in the order it finds them (by file name), or nothing when a file could not
// be made.
QStringList make(const QString &folder, const QString &plugin, const QString &rejectedMetaData,
                 const QString &plainLibrary);

} // namespace UnusablePlugins
