// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "hello_factory.h"

#include "hellomodule.h"

namespace {

QObject *createHelloModule(QWidget *parentWidget, QObject *parent, const VPluginMetaData &metaData,
                           const QVariantList &args)
{
    Q_UNUSED(parentWidget);
    Q_UNUSED(metaData);
    Q_UNUSED(args);
    // Owned by the caller, normally through parent.
    return new HelloModule(parent);
}

} // namespace

hello_factory::hello_factory()
{
    registerPlugin(&HelloModule::staticMetaObject, createHelloModule);
}

hello_factory::~hello_factory() = default;
