// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Qt's own catalogue and layout direction follow the language of a domain's catalogue, from the test
// catalogues of the domain "brisna_test" (French, Russian, Urdu) and Debian's Qt catalogues.
#include <vqttranslation.h>

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTest>

#include <clocale>
#include <libintl.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr const char *domain = "brisna_test";

void switchLanguage(const QByteArray &language)
{
    qputenv("LANGUAGE", language);
    (void)std::setlocale(LC_MESSAGES, "");
}

QString qtCancel()
{
    return QCoreApplication::translate("QPlatformTheme", "Cancel");
}

} // namespace

class TestVQtTranslation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void followsTheDomain_data();
    void followsTheDomain();
    void replacesTheLanguageBefore();
    void catalogueFile_data();
    void catalogueFile();
};

void TestVQtTranslation::initTestCase()
{
    QVERIFY(bindtextdomain(domain, VTEST_LOCALE_DIR));
}

void TestVQtTranslation::cleanup()
{
    switchLanguage("");
    VQtTranslation::install(domain);
}

void TestVQtTranslation::followsTheDomain_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<bool>("rightToLeft");

    QTest::newRow("fr: Qt's catalogue") << "fr"_ba << u"fr"_s << u"Annuler"_s << false;
    QTest::newRow("ru: Qt's catalogue") << "ru"_ba << u"ru"_s << u"Отмена"_s << false;
    // Qt has no Urdu: its buttons stay in English, but it learns the direction.
    QTest::newRow("ur: direction only") << "ur"_ba << u"ur"_s << u"Cancel"_s << true;
    // Qt has a German catalogue, the domain none: the texts are English, and so is Qt.
    QTest::newRow("de: nothing") << "de"_ba << QString() << u"Cancel"_s << false;
    QTest::newRow("de:ru: the domain's language") << "de:ru"_ba << u"ru"_s << u"Отмена"_s << false;
    QTest::newRow("eo: nothing") << "eo"_ba << QString() << u"Cancel"_s << false;
}

void TestVQtTranslation::followsTheDomain()
{
    QFETCH(QByteArray, language);
    QFETCH(QString, installed);
    QFETCH(QString, cancel);
    QFETCH(bool, rightToLeft);

    switchLanguage(language);
    QCOMPARE(VQtTranslation::install(domain), installed);
    QCOMPARE(qtCancel(), cancel);
    QCOMPARE(QGuiApplication::layoutDirection(), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
}

// A second call takes the first one's catalogue away.
void TestVQtTranslation::replacesTheLanguageBefore()
{
    switchLanguage("ur");
    QCOMPARE(VQtTranslation::install(domain), u"ur"_s);
    QCOMPARE(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    switchLanguage("fr");
    QCOMPARE(VQtTranslation::install(domain), u"fr"_s);
    QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    QCOMPARE(qtCancel(), u"Annuler"_s);
    switchLanguage("eo");
    QCOMPARE(VQtTranslation::install(domain), QString());
    QCOMPARE(qtCancel(), u"Cancel"_s);
}

void TestVQtTranslation::catalogueFile_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("file");

    QTest::newRow("language") << u"he"_s << u"qtbase_he.qm"_s;
    QTest::newRow("territory") << u"pt_BR"_s << u"qtbase_pt_BR.qm"_s;
    QTest::newRow("codeset dropped") << u"pt_BR.UTF-8"_s << u"qtbase_pt_BR.qm"_s;
    // Never a less specific file: that is a language of the chain of its own.
    QTest::newRow("no Portuguese of Portugal") << u"pt_PT"_s << QString();
    QTest::newRow("no Valencian") << u"ca@valencia"_s << QString();
    QTest::newRow("no Swedish") << u"sv"_s << QString();
}

void TestVQtTranslation::catalogueFile()
{
    QFETCH(QString, language);
    QFETCH(QString, file);

    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QCOMPARE(VQtTranslation::catalogueFile(folder, language),
             file.isEmpty() ? QString() : folder + u'/' + file);
}

QTEST_MAIN(TestVQtTranslation)
#include "tst_vqttranslation.moc"
