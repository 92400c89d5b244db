// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "processstatus.h"
#include "testruntimedir.h"

#include <requesticons.h>

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <iterator>

namespace {

// An image of a theme: a fixed-size one, or one of a directory declared fit for every size from
// minimumSize up to its own.
struct ThemeImage
{
    QString icon;
    int size = 0;
    int minimumSize = 0;
};

// Larger than twice any kept size: what the icons must not be made from while the theme has smaller
// images. Such images are red, all others blue.
constexpr int largeImageSize = 2 * RequestIcons::sizes[std::size(RequestIcons::sizes) - 1];

QColor imageColor(int size)
{
    return size > largeImageSize ? Qt::red : Qt::blue;
}

// Writes a theme named name under root with the images given.
bool writeTheme(const QString &root, const QString &name, const QList<ThemeImage> &images)
{
    QStringList directories;
    QByteArray sections;
    for (const ThemeImage &themeImage : images) {
        const QString directory
            = (themeImage.minimumSize > 0 ? QStringLiteral("%1x%1/scalable") : QStringLiteral("%1x%1/apps"))
                  .arg(themeImage.size);
        if (!directories.contains(directory)) {
            directories.append(directory);
            const QByteArray size = QByteArray::number(themeImage.size);
            sections += "\n[" + directory.toUtf8() + "]\nSize=" + size
                + (themeImage.minimumSize > 0 ? "\nType=Scalable\nMinSize="
                           + QByteArray::number(themeImage.minimumSize) + "\nMaxSize=" + size
                                              : QByteArray("\nType=Fixed"))
                + "\n";
        }
        const QString folder = QDir(root).filePath(name + u'/' + directory);
        QImage image(themeImage.size, themeImage.size, QImage::Format_ARGB32);
        image.fill(imageColor(themeImage.size));
        if (!QDir().mkpath(folder) || !image.save(folder + u'/' + themeImage.icon + QStringLiteral(".png")))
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
    void largeImageNotKept();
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
    QList<ThemeImage> images = {{QStringLiteral("only-large"), 512}, {QStringLiteral("only-small"), 16},
                                {QStringLiteral("many"), 16},        {QStringLiteral("many"), 32},
                                {QStringLiteral("many"), 64},        {QStringLiteral("many"), 256}};
    // As the default theme of Debian 12 has its disk icon; the second is looked up only by the memory
    // test, so that no earlier test has left its images decoded.
    for (const QString &name :
         {QStringLiteral("small-and-scalable-large"), QStringLiteral("unseen-small-and-scalable-large")}) {
        for (const int size : {16, 22, 24, 32, 48})
            images.append({name, size});
        images.append({name, 512, 56});
    }
    QVERIFY(writeTheme(themes.path(), QStringLiteral("brisna-sizes"), images));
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
    QTest::addColumn<bool>("fromLargeImage");

    // Scaled down from the large image to each kept size: nothing of 512 pixels reaches the window.
    QTest::newRow("only a 512-pixel image")
        << QStringLiteral("only-large") << QList<int> {16, 22, 32, 48, 64} << true;
    // Never scaled up.
    QTest::newRow("only a 16-pixel image") << QStringLiteral("only-small") << QList<int> {16} << false;
    // A missing size gives the nearest one that the theme has, here the one below.
    QTest::newRow("several sizes") << QStringLiteral("many") << QList<int> {16, 32, 48, 64} << false;
    // The dialog's size falls in the range of the large images: the nearest smaller image is shown at
    // its own size instead of decoding one of 512 pixels.
    QTest::newRow("smaller images and a scalable large one")
        << QStringLiteral("small-and-scalable-large") << QList<int> {16, 22, 32, 48} << false;
}

void tst_RequestIcons::keptAtDialogSizes()
{
    QFETCH(QString, name);
    QFETCH(QList<int>, expectedWidths);
    QFETCH(bool, fromLargeImage);

    RequestIcons icons;
    const QIcon icon = icons.icon(name);
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.name(), name);
    QCOMPARE(widths(icon.availableSizes()), expectedWidths);
    const QPixmap dialogPixmap = icon.pixmap(QSize(64, 64));
    QCOMPARE(dialogPixmap.width(), expectedWidths.last());
    for (const QSize &size : icon.availableSizes())
        QCOMPARE(icon.pixmap(size).toImage().pixelColor(size.width() / 2, size.height() / 2),
                 fromLargeImage ? imageColor(512) : imageColor(size.width()));
}

// The toolkit keeps every image file it decoded in its pixmap cache: the large image of a theme that
// has smaller ones must not be decoded at all.
void tst_RequestIcons::largeImageNotKept()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's allocator does not report the process's allocations to mallinfo2");
#endif
    RequestIcons icons;
    // Reads the theme's index, which stays for every later lookup.
    QVERIFY(!icons.icon(QStringLiteral("only-small")).isNull());
    const size_t before = heapInUseBytes();
    QVERIFY(!icons.icon(QStringLiteral("unseen-small-and-scalable-large")).isNull());
    const size_t grown = heapInUseBytes() - before;
    // The 512-pixel image is 1 MiB; what is kept at the dialog's sizes is about 16 KiB.
    QVERIFY2(grown < 256 * 1024, qPrintable(QStringLiteral("%1 bytes kept").arg(grown)));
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
