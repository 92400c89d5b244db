// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "drevana_factory.h"

#include "drevanamodule.h"

namespace {

QObject *createDrevanaModule(QWidget *parentWidget, QObject *parent, const VPluginMetaData &metaData,
                             const QVariantList &args)
{
    Q_UNUSED(parentWidget);
    Q_UNUSED(metaData);
    QObject *parentObject = parent ? qobject_cast<QObject *>(parent) : nullptr;
    // Owned by the caller, normally through parentObject.
    return new DrevanaModule(parentObject, args);
}

} // namespace

drevana_factory::drevana_factory()
{
    registerPlugin(&DrevanaModule::staticMetaObject, createDrevanaModule);
}

drevana_factory::~drevana_factory() = default;
