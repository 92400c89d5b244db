// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "iconthemefallback.h"

#include <QIcon>
#include <QStandardPaths>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

constexpr auto fallbackTheme = "Adwaita"_L1;
constexpr auto baseTheme = "hicolor"_L1;

// Platforms without a desktop theme (offscreen, minimal) search only the resources; the XDG icon
// folders are where installed themes live.
void addSystemIconFolders()
{
    QStringList paths = QIcon::themeSearchPaths();
    const QStringList system = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, u"icons"_s,
                                                         QStandardPaths::LocateDirectory);
    bool changed = false;
    for (const QString &folder : system) {
        if (!paths.contains(folder)) {
            paths.append(folder);
            changed = true;
        }
    }
    if (changed)
        QIcon::setThemeSearchPaths(paths);
}

} // namespace

void applyIconThemeFallback()
{
    const QString theme = QIcon::themeName();
    if (!theme.isEmpty() && theme != baseTheme)
        return;

    addSystemIconFolders();
    if (theme.isEmpty()) {
        QIcon::setThemeName(fallbackTheme);
        return;
    }
    const QString fallback = QIcon::fallbackThemeName();
    if (fallback.isEmpty() || fallback == baseTheme)
        QIcon::setFallbackThemeName(fallbackTheme);
}
