// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "clientsideinputcontext.h"

#include <stdlib.h>

namespace {

constexpr char inputModuleVariable[] = "QT_IM_MODULE";

} // namespace

ClientSideInputContext::ClientSideInputContext()
{
    // Qt reads the variable while it sets up the platform, which happens in the application
    // object's constructor.
    if (!::getenv(inputModuleVariable))
        chosen = ::setenv(inputModuleVariable, "compose", 0) == 0;
}

ClientSideInputContext::~ClientSideInputContext()
{
    if (chosen)
        (void)::unsetenv(inputModuleVariable);
}
