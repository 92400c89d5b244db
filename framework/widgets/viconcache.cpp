// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "viconcache.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>

namespace {

// A few icons for each style; more than this means the style keeps changing.
constexpr qsizetype maximumIcons = 64;

// Owned by the application, so that the icons go before the toolkit does.
class IconHolder : public QObject
{
public:
    IconHolder()
        : QObject(qApp)
    { }

    // The icons made under the icon theme of now.
    QHash<QString, QIcon> &current()
    {
        const QString theme = QIcon::themeName();
        if (theme != iconTheme || icons.size() >= maximumIcons) {
            icons.clear();
            iconTheme = theme;
        }
        return icons;
    }

private:
    QString iconTheme;
    QHash<QString, QIcon> icons;
};

QPointer<IconHolder> holder;

} // namespace

QIcon VIconCache::standardIcon(const QStyle *style, QStyle::StandardPixmap which)
{
    if (!qApp)
        return style->standardIcon(which);
    if (!holder)
        holder = new IconHolder;
    QHash<QString, QIcon> &icons = holder->current();
    const QString key = style->name() + u'/' + QString::number(int(which));
    auto found = icons.constFind(key);
    if (found == icons.constEnd())
        found = icons.insert(key, style->standardIcon(which));
    return *found;
}
