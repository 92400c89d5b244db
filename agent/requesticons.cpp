// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "requesticons.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>

namespace {

// A theme icon's pixmaps at the kept sizes, under the theme icon's name.
class SizedIconEngine : public QIconEngine
{
public:
    SizedIconEngine(const QString &name, const QIcon &sized)
        : name(name)
        , sized(sized)
    { }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return sized.pixmap(size, mode, state);
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        sized.paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return sized.actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return sized.availableSizes(mode, state);
    }
    QString iconName() override { return name; }
    QString key() const override { return QStringLiteral("RequestIcons"); }
    QIconEngine *clone() const override { return new SizedIconEngine(name, sized); }

private:
    QString name;
    QIcon sized;
};

// The size to ask the theme for when an icon is kept at size. The theme's own lookup may take an image
// far larger than that, such as one of a directory of 512-pixel images declared fit for every size
// from 56 up; the toolkit then decodes it whole and keeps it in its pixmap cache. Where the theme has
// no image a little larger than the size but one of at least half of it, that one is taken instead,
// at its own size.
int sourceSize(int size, const QList<QSize> &listed)
{
    bool nearAbove = false;
    bool large = false;
    int below = 0;
    for (const QSize &listedSize : listed) {
        const int side = qMin(listedSize.width(), listedSize.height());
        if (side == size)
            return size;
        if (side > 2 * size)
            large = true;
        else if (side > size)
            nearAbove = true;
        else if (2 * side >= size)
            below = qMax(below, side);
    }
    return large && !nearAbove && below > 0 ? below : size;
}

QIcon sizedThemeIcon(const QString &name)
{
    const QIcon theme = QIcon::fromTheme(name);
    if (theme.isNull())
        return QIcon();
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QList<QSize> listed = theme.availableSizes();
    QIcon sized;
    QList<QSize> added;
    for (const int size : RequestIcons::sizes) {
        const int source = sourceSize(size, listed);
        // A theme without the size gives its nearest smaller one, maybe once more.
        const QPixmap pixmap = theme.pixmap(QSize(source, source), ratio);
        if (!pixmap.isNull() && !added.contains(pixmap.deviceIndependentSize().toSize())) {
            added.append(pixmap.deviceIndependentSize().toSize());
            sized.addPixmap(pixmap);
        }
    }
    return sized.isNull() ? QIcon() : QIcon(new SizedIconEngine(name, sized));
}

} // namespace

QIcon RequestIcons::icon(const QString &name)
{
    if (themeName != QIcon::themeName()) {
        icons.clear();
        order.clear();
        themeName = QIcon::themeName();
    }
    if (const auto kept = icons.constFind(name); kept != icons.constEnd())
        return *kept;
    if (order.size() >= capacity)
        icons.remove(order.takeFirst());
    const QIcon icon = sizedThemeIcon(name);
    icons.insert(name, icon);
    order.append(name);
    return icon;
}
