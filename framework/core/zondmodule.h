// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnacore_export.h"

#include <QObject>
#include <QString>

// Base class of the daemon modules that a module host loads from plug-ins.
class BRISNA_CORE_EXPORT ZONDModule : public QObject
{
    Q_OBJECT

public:
    explicit ZONDModule(QObject *parent);
    ~ZONDModule() override;

    // The host names each module after its plug-in id.
    void setModuleName(const QString &name);
    QString moduleName() const;

private:
    QString name;
};
