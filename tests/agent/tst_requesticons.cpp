#include "testruntimedir.h"

#include <requesticons.h>

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Writes a theme named name under root with one icon per (icon name, size) pair.
bool writeTheme(const QString &root, const QString &name, const QList<std::pair<QString, int>> &icons)
{
    QStringList directories;
    QByteArray sections;
    for (const auto &[icon, size] : icons) {
        const QString directory = QStringLiteral("%1x%1/apps").arg(size);
        if (!directories.contains(directory)) {
            directories.append(directory);
            sections += "\n[" + directory.toUtf8() + "]\nSize=" + QByteArray::number(size) + "\nType=Fixed\n";
        }
        const QString folder = QDir(root).filePath(name + u'/' + directory);
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        if (!QDir().mkpath(folder) || !image.save(folder + u'/' + icon + QStringLiteral(".png")))
            return false;
    }
    QFile index(QDir(root).filePath(name + QStringLiteral("/index.theme")));
    return index.open(QIODevice::WriteOnly)
        && index.write("[Icon Theme]\nName=" + name.toUtf8()
                       + "\nDirectories=" + directories.join(u',').toUtf8() + "\n" + sections)
        > 0;
}

QList<int> widths(const QList<QSize> &sizes)
{
    QList<int> result;
    for (const QSize &size : sizes)
        result.append(size.width());
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace

class tst_RequestIcons : public QObject
{
    Q_OBJECT

public:
    static void initMain() { useTemporaryRuntimeDir(); }

private Q_SLOTS:
    void initTestCase();
    void init();

    void keptAtDialogSizes_data();
    void keptAtDialogSizes();
    void unknownNameIsNull();
    void lookedUpOncePerName();
    void lookedUpAgainForAnotherTheme();
    void oldestNameGoesFirst();

private:
    QTemporaryDir themes;
};

void tst_RequestIcons::initTestCase()
{
    QVERIFY(themes.isValid());
    QVERIFY(writeTheme(themes.path(), QStringLiteral("brisna-sizes"),
                       {{QStringLiteral("only-large"), 512},
                        {QStringLiteral("only-small"), 16},
                        {QStringLiteral("many"), 16},
                        {QStringLiteral("many"), 32},
                        {QStringLiteral("many"), 64},
                        {QStringLiteral("many"), 256}}));
    QVERIFY(writeTheme(themes.path(), QStringLiteral("brisna-other"), {{QStringLiteral("only-small"), 16}}));
    QIcon::setThemeSearchPaths({themes.path()});
}

void tst_RequestIcons::init()
{
    QIcon::setThemeName(QStringLiteral("brisna-sizes"));
}

void tst_RequestIcons::keptAtDialogSizes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<int>>("expectedWidths");

    // Scaled down from the large image to each kept size: nothing of 512 pixels reaches the window.
    QTest::newRow("only a 512-pixel image")
        << QStringLiteral("only-large") << QList<int> {16, 22, 32, 48, 64};
    // Never scaled up.
    QTest::newRow("only a 16-pixel image") << QStringLiteral("only-small") << QList<int> {16};
    // A missing size gives the nearest one that the theme has, here the one below.
    QTest::newRow("several sizes") << QStringLiteral("many") << QList<int> {16, 32, 48, 64};
}

void tst_RequestIcons::keptAtDialogSizes()
{
    QFETCH(QString, name);
    QFETCH(QList<int>, expectedWidths);

    RequestIcons icons;
    const QIcon icon = icons.icon(name);
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.name(), name);
    QCOMPARE(widths(icon.availableSizes()), expectedWidths);
    const QPixmap dialogPixmap = icon.pixmap(QSize(64, 64));
    QCOMPARE(dialogPixmap.width(), expectedWidths.last());
}

void tst_RequestIcons::unknownNameIsNull()
{
    RequestIcons icons;
    QVERIFY(icons.icon(QStringLiteral("no-such-icon")).isNull());
}

void tst_RequestIcons::lookedUpOncePerName()
{
    RequestIcons icons;
    const QIcon first = icons.icon(QStringLiteral("many"));
    QCOMPARE(icons.icon(QStringLiteral("many")).cacheKey(), first.cacheKey());
    QVERIFY(icons.icon(QStringLiteral("only-small")).cacheKey() != first.cacheKey());
}

void tst_RequestIcons::lookedUpAgainForAnotherTheme()
{
    RequestIcons icons;
    QVERIFY(!icons.icon(QStringLiteral("many")).isNull());
    QIcon::setThemeName(QStringLiteral("brisna-other"));
    QVERIFY(icons.icon(QStringLiteral("many")).isNull());
}

void tst_RequestIcons::oldestNameGoesFirst()
{
    RequestIcons icons;
    const qint64 oldest = icons.icon(QStringLiteral("many")).cacheKey();
    const qint64 newer = icons.icon(QStringLiteral("only-small")).cacheKey();
    // Unknown names take room too, so that a requester cannot make the list grow.
    for (qsizetype i = 2; i < RequestIcons::capacity; ++i)
        QVERIFY(icons.icon(QStringLiteral("unknown-%1").arg(i)).isNull());
    QCOMPARE(icons.icon(QStringLiteral("many")).cacheKey(), oldest);
    QVERIFY(icons.icon(QStringLiteral("unknown-last")).isNull());
    QCOMPARE(icons.icon(QStringLiteral("only-small")).cacheKey(), newer);
    QVERIFY(icons.icon(QStringLiteral("many")).cacheKey() != oldest);
}

QTEST_MAIN(tst_RequestIcons)
#include "tst_requesticons.moc"
