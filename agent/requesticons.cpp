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

QIcon sizedThemeIcon(const QString &name)
{
    const QIcon theme = QIcon::fromTheme(name);
    if (theme.isNull())
        return QIcon();
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QIcon sized;
    QList<QSize> added;
    for (const int size : RequestIcons::sizes) {
        // A theme without the size gives its nearest smaller one, maybe once more.
        const QPixmap pixmap = theme.pixmap(QSize(size, size), ratio);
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
