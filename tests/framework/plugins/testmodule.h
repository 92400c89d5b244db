// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <zondmodule.h>

#include <QVariantList>

// The module class of the test plug-ins.
class TestModule : public ZONDModule
{
    Q_OBJECT

public:
    explicit TestModule(QObject *parent)
        : ZONDModule(parent)
    { }
};
