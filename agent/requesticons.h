// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QHash>
#include <QIcon>
#include <QString>

// The icons of password requests by theme name, each looked up once and kept at the sizes a dialog and
// its window show. A theme may have a name only in large sizes: scaling its 512-pixel image down and
// handing all its sizes to the window system for every request would cost more than the dialog.
class RequestIcons
{
public:
    // The sizes, in device-independent pixels, that an icon is kept at: the dialog's own icon is the
    // largest, the others are for the window's icon in panels and task switchers.
    static constexpr int sizes[] = {16, 22, 32, 48, 64};
    // How many names are kept; the oldest goes first.
    static constexpr qsizetype capacity = 8;

    // The theme icon of that name at the kept sizes, carrying the name; a null icon when the current
    // theme has no such icon. A size that the theme has only in an image more than twice as large is
    // filled by a smaller image of at least half the size, where there is one, at its own size. Looked
    // up again after the theme changes.
    QIcon icon(const QString &name);

private:
    QHash<QString, QIcon> icons;
    QStringList order;
    QString themeName;
};
