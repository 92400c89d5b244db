// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QIcon>
#include <QStyle>

// The style's standard icons, each made once and shared by every dialog of the process for as long as
// the style and the icon theme stay the same. The style makes a new icon each time it is asked, and the
// toolkit's pixmap cache keeps the image of every icon it has drawn, and for the life of the process
// (Qt 6.4) its name: dialogs that each asked for their own icons would leave some 4 KiB behind apiece.
class VIconCache
{
public:
    static QIcon standardIcon(const QStyle *style, QStyle::StandardPixmap which);
};
