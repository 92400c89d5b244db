// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include <vlanguagechain.h>
#include <vlocalizedstring.h>

#include <QTest>

#include <clocale>
#include <libintl.h>

using namespace Qt::Literals::StringLiterals;

// The catalogues under test hold only harmless sample texts.
namespace {

// The gettext domain, used both for binding the catalogue directory and for the lookups in
// agreesWithGettext.
constexpr const char *domain = "brisna_test";

} // namespace

class tst_VLanguageChain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void variants_data();
    void variants();
    void chain_data();
    void chain();
    void agreesWithGettext_data();
    void agreesWithGettext();
};

void tst_VLanguageChain::initTestCase()
{
    // The binding holds for the whole process and has to exist before the first lookup. A null
    // result means that it failed.
    QVERIFY(bindtextdomain(domain, VTEST_LOCALE_DIR));
}

// Runs after each data row, also after a failed one, so that the LANGUAGE value and locale set by
// agreesWithGettext do not leak into the next row.
void tst_VLanguageChain::cleanup()
{
    qunsetenv("LANGUAGE");
    (void)std::setlocale(LC_ALL, "");
}

void tst_VLanguageChain::variants_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("language") << u"de"_s << QStringList {u"de"_s};
    QTest::newRow("territory") << u"pt_BR"_s << QStringList {u"pt_BR"_s, u"pt"_s};
    // The codeset comes first as written, then in lower case without punctuation (UTF-8 becomes
    // utf8), then not at all. The same three forms follow without the territory.
    QTest::newRow("codeset") << u"pt_BR.UTF-8"_s
                             << QStringList {u"pt_BR.UTF-8"_s, u"pt_BR.utf8"_s, u"pt_BR"_s,
                                             u"pt.UTF-8"_s,    u"pt.utf8"_s,    u"pt"_s};
    // The codeset is already in its normal form, so there is no second spelling and four names
    // remain instead of six.
    QTest::newRow("normal codeset") << u"de_DE.utf8"_s
                                    << QStringList {u"de_DE.utf8"_s, u"de_DE"_s, u"de.utf8"_s, u"de"_s};
    QTest::newRow("numeric codeset") << u"de.ISO-8859-1"_s
                                     << QStringList {u"de.ISO-8859-1"_s, u"de.iso88591"_s, u"de"_s};
    QTest::newRow("modifier") << u"ca@valencia"_s << QStringList {u"ca@valencia"_s, u"ca"_s};
    // Two choices for the modifier, two for the territory and three for the codeset give 2 * 2 * 3
    // = 12 names. The codeset changes fastest and the modifier is given up last.
    QTest::newRow("everything") << u"sr_RS.UTF-8@latin"_s
                                << QStringList {
                                       u"sr_RS.UTF-8@latin"_s, u"sr_RS.utf8@latin"_s, u"sr_RS@latin"_s,
                                       u"sr.UTF-8@latin"_s,    u"sr.utf8@latin"_s,    u"sr@latin"_s,
                                       u"sr_RS.UTF-8"_s,       u"sr_RS.utf8"_s,       u"sr_RS"_s,
                                       u"sr.UTF-8"_s,          u"sr.utf8"_s,          u"sr"_s};
}

void tst_VLanguageChain::variants()
{
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    // Comparing the lists checks the order too, which matters because an earlier name takes
    // precedence over a later one.
    QCOMPARE(VLanguageChain::variantsOf(name), expected);
}

void tst_VLanguageChain::chain_data()
{
    QTest::addColumn<QByteArray>("messageLocale");
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("C ignores LANGUAGE") << "C"_ba
                                        << "fr"_ba << QStringList();
    QTest::newRow("POSIX ignores LANGUAGE") << "POSIX"_ba
                                            << "fr"_ba << QStringList();
    // Only the plain C and POSIX locales switch LANGUAGE off; with a codeset added, the list is
    // used.
    QTest::newRow("C.UTF-8 honours LANGUAGE") << "C.UTF-8"_ba
                                              << "fr"_ba << QStringList {u"fr"_s};
    QTest::newRow("locale without LANGUAGE")
        << "pt_BR.UTF-8"_ba
        << ""_ba
        << QStringList {u"pt_BR.UTF-8"_s, u"pt_BR.utf8"_s, u"pt_BR"_s, u"pt.UTF-8"_s, u"pt.utf8"_s, u"pt"_s};
    // Once LANGUAGE names languages, the locale adds nothing: neither de_DE nor de is in the
    // expected list. Each entry is expanded in turn, so fr comes before ru.
    QTest::newRow("LANGUAGE before the locale")
        << "de_DE.UTF-8"_ba
        << "fr_CA:ru"_ba << QStringList {u"fr_CA"_s, u"fr"_s, u"ru"_s};
    QTest::newRow("empty entries") << "C.UTF-8"_ba
                                   << "::he:"_ba << QStringList {u"he"_s};
    // The C entry itself is left out, and so is everything after it, here de.
    QTest::newRow("C entry ends the list") << "C.UTF-8"_ba
                                           << "fr:C:de"_ba << QStringList {u"fr"_s};
    // pt_BR already expands to pt_BR and pt, so the second entry adds nothing and the first
    // position is kept.
    QTest::newRow("each name once") << "C.UTF-8"_ba
                                    << "pt_BR:pt"_ba << QStringList {u"pt_BR"_s, u"pt"_s};
}

void tst_VLanguageChain::chain()
{
    QFETCH(QByteArray, messageLocale);
    QFETCH(QByteArray, language);
    QFETCH(QStringList, expected);
    QCOMPARE(VLanguageChain::languagesFor(messageLocale, language), expected);
}

// The language the chain finds a catalogue in is the one gettext shows the message in.
void tst_VLanguageChain::agreesWithGettext_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("expectedLanguage");
    QTest::addColumn<QString>("expectedText");

    const QString french = u"Mot de passe requis"_s;
    const QString russian = u"Требуется пароль"_s;
    const QString english = u"Password Required"_s;
    QTest::newRow("fr") << "C.UTF-8"_ba
                        << "fr"_ba << u"fr"_s << french;
    // The name with a catalogue, fr, is the last of the variants of fr_CA.UTF-8, so the whole
    // expansion has to be tried.
    QTest::newRow("territory falls back") << "C.UTF-8"_ba
                                          << "fr_CA.UTF-8"_ba << u"fr"_s << french;
    // There is no German catalogue, so Russian is chosen because it stands before French in the
    // list.
    QTest::newRow("first with a catalogue") << "C.UTF-8"_ba
                                            << "de:ru:fr"_ba << u"ru"_s << russian;
    // French has a catalogue but stands behind the C entry, so no language is found and the
    // message stays in English.
    QTest::newRow("C entry stops") << "C.UTF-8"_ba
                                   << "de:C:fr"_ba << QString() << english;
    QTest::newRow("C locale ignores LANGUAGE") << "C"_ba
                                               << "fr"_ba << QString() << english;
    QTest::newRow("none") << "C.UTF-8"_ba
                          << "de:eo"_ba << QString() << english;
}

void tst_VLanguageChain::agreesWithGettext()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, language);
    QFETCH(QString, expectedLanguage);
    QFETCH(QString, expectedText);

    qputenv("LANGUAGE", language);
    // Fails here when the system lacks the locale, instead of as a puzzling mismatch below.
    QVERIFY(std::setlocale(LC_ALL, locale.constData()));
    QCOMPARE(VLanguageChain::catalogueLanguage(domain), expectedLanguage);
    // Both lookups run under the same environment and locale, so they must agree. Without a
    // catalogue the source text itself comes back, which is why those rows expect English.
    QCOMPARE(vi18ndc(domain, "@title:window", "Password Required").toString(), expectedText);
}

QTEST_GUILESS_MAIN(tst_VLanguageChain)
#include "tst_vlanguagechain.moc"
