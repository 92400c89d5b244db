// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <zondmodule.h>

#include <QVariantList>

// The daemon module drevana: it runs the password agent for the user's ask directory.
class DrevanaModule : public ZONDModule
{
    Q_OBJECT

public:
    // Creates the agent for the runtime location followed by "/systemd/ask-password" as a child;
    // args are not used.
    DrevanaModule(QObject *parent, const QVariantList &args);
    ~DrevanaModule() override;
};
