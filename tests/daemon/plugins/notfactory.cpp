// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// A plug-in that declares the factory interface but whose instance is a plain QObject.
#include <QObject>
#include <QtPlugin>

class NotAFactory : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.orv.VPluginFactory" FILE "testplugin.json")
};

#include "notfactory.moc"
