// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Declares the factory interface, but its instance is a plain QObject.
#include <QObject>

class NotAFactory : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.orv.VPluginFactory" FILE "empty.json")
};

#include "notfactoryplugin.moc"
