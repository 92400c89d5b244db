// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

// Qt on Wayland types through the compositor's text-input protocol wherever the compositor offers one
// and the user chose no input method (QT_IM_MODULE). Qt 6.4's client of that protocol reaches for the
// first seat on every focus change and every empty line it paints, and crashes where the compositor
// has announced none (a headless compositor, a kiosk before its devices come). While an object of this
// class lives, an application object constructed takes Qt's own composing input context instead, as
// it does on X11, which reads the keys of whatever keyboard the compositor gives later.
class ClientSideInputContext
{
public:
    // Chooses the composing context where QT_IM_MODULE is unset.
    ClientSideInputContext();
    // Leaves the environment as it was before, so that no child of zond inherits the choice.
    ~ClientSideInputContext();
    ClientSideInputContext(const ClientSideInputContext &) = delete;
    ClientSideInputContext &operator=(const ClientSideInputContext &) = delete;

private:
    bool chosen = false;
};
