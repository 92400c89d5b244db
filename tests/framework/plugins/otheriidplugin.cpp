// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// A Qt plug-in of another interface.
#include <QObject>

class OtherInterface : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.orv.OtherInterface" FILE "empty.json")
};

#include "otheriidplugin.moc"
