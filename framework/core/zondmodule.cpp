// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "zondmodule.h"

ZONDModule::ZONDModule(QObject *parent)
    : QObject(parent)
{ }

ZONDModule::~ZONDModule() = default;

void ZONDModule::setModuleName(const QString &name)
{
    // The parameter hides the field of the same name, so only this-> reaches the field.
    this->name = name;
}

QString ZONDModule::moduleName() const
{
    return name;
}
