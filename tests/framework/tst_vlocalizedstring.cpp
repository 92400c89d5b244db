// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include <vlocalizedstring.h>

#include <QDir>
#include <QTest>

#include <libintl.h>

// The catalogues under test hold only harmless sample texts, so comparing them prints no secret.
namespace {

// Bound to VTEST_LOCALE_DIR by initTestCase() before the first test runs. The last test checks
// that this binding is still in place after lookups by the library.
constexpr const char *domain = "brisna_test";

// Makes gettext read LANGUAGE again: it caches lookups until the text domain is set.
void useLanguage(const QByteArray &language)
{
    // LANGUAGE may be a colon-separated list that gettext tries from left to right. gettext
    // ignores it while the message locale is C, so the translated rows need another locale in
    // effect.
    qputenv("LANGUAGE", language);
    (void)textdomain(textdomain(nullptr));
}

} // namespace

// Runs lookups against the compiled test catalogues and compares the finished strings. The
// language, the domain binding and gettext's cache belong to the whole process, so a test that
// depends on a language calls useLanguage() before it builds its message. Data rows do the same,
// which keeps them independent of their order.
class tst_VLocalizedString : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void translate_data();
    void translate();
    void plural_data();
    void plural();
    void pluralNumberIsFirstInteger();
    void placeholders_data();
    void placeholders();
    void subsInteger_data();
    void subsInteger();
    void subsString();
    void emptyMessage();
    void bindsUnboundDomainBesideLibrary();
};

void tst_VLocalizedString::initTestCase()
{
    // A null result means that the binding itself failed. A folder that does not exist is not
    // noticed here; it would show later as untranslated text in the French and Russian rows.
    QVERIFY(bindtextdomain(domain, VTEST_LOCALE_DIR));
}

// Runs after every test function and every data row, so a language chosen by one row does not
// reach a test that sets none.
void tst_VLocalizedString::cleanup()
{
    useLanguage("fr");
}

// The context is part of the lookup key: the same English text has one French translation as a
// window title and another under @info. Where a lookup finds nothing, the source text is expected
// back.
void tst_VLocalizedString::translate_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("fr, context") << QByteArray("fr") << QByteArray("@title:window")
                                 << QByteArray("Password Required") << "Mot de passe requis";
    QTest::newRow("fr, other context") << QByteArray("fr") << QByteArray("@info")
                                       << QByteArray("Password Required") << "Un mot de passe est demandé";
    // The text has French entries under two other contexts. Neither may be borrowed for a context
    // that the catalogue does not know.
    QTest::newRow("fr, unknown context")
        << QByteArray("fr") << QByteArray("@label") << QByteArray("Password Required") << "Password Required";
    QTest::newRow("fr, no context") << QByteArray("fr") << QByteArray("") << QByteArray("Without context")
                                    << "Sans contexte";
    QTest::newRow("fr, untranslated") << QByteArray("fr") << QByteArray("@info")
                                      << QByteArray("Not in the catalogue") << "Not in the catalogue";
    QTest::newRow("ru, context") << QByteArray("ru") << QByteArray("@title:window")
                                 << QByteArray("Password Required") << "Требуется пароль";
    // Russian has a catalogue but lacks this message, unlike the next row, where the language has
    // no catalogue at all. Both end in the source text.
    QTest::newRow("ru, missing message")
        << QByteArray("ru") << QByteArray("") << QByteArray("Without context") << "Without context";
    QTest::newRow("no catalogue") << QByteArray("de") << QByteArray("@title:window")
                                  << QByteArray("Password Required") << "Password Required";
    // German has no catalogue here, so the lookup moves on to Russian, the second language of the
    // list.
    QTest::newRow("fallback list") << QByteArray("de:ru") << QByteArray("@title:window")
                                   << QByteArray("Password Required") << "Требуется пароль";
}

void tst_VLocalizedString::translate()
{
    QFETCH(QByteArray, language);
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    // The language is set before the message is built, so the lookup sees it whether it happens on
    // construction or in toString().
    useLanguage(language);
    QCOMPARE(vi18ndc(domain, context.constData(), text.constData()).toString(), expected);
}

// The rows pin the choice of the plural form by the rule of the catalogue's language, and by the
// English rule where there is no catalogue.
void tst_VLocalizedString::plural_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");

    // French uses the singular for 0 as well as for 1, while the English row for 0 expects the
    // plural.
    QTest::newRow("fr 0") << QByteArray("fr") << 0 << "0 demande en attente";
    QTest::newRow("fr 1") << QByteArray("fr") << 1 << "1 demande en attente";
    QTest::newRow("fr 2") << QByteArray("fr") << 2 << "2 demandes en attente";
    // Russian has three forms. 1 and 21 take the first, 2 and 22 the second, 5 and 11 the third;
    // 11 shows that the last digit alone does not decide.
    QTest::newRow("ru 1") << QByteArray("ru") << 1 << "1 запрос ожидает";
    QTest::newRow("ru 2") << QByteArray("ru") << 2 << "2 запроса ожидают";
    QTest::newRow("ru 5") << QByteArray("ru") << 5 << "5 запросов ожидают";
    QTest::newRow("ru 11") << QByteArray("ru") << 11 << "11 запросов ожидают";
    QTest::newRow("ru 21") << QByteArray("ru") << 21 << "21 запрос ожидает";
    QTest::newRow("ru 22") << QByteArray("ru") << 22 << "22 запроса ожидают";
    // The form follows the absolute value while the printed number keeps its sign. Converted
    // directly to a 64-bit unsigned number, -1 would end in 15 and select the third form, the one
    // of 5 and 11.
    QTest::newRow("ru -1") << QByteArray("ru") << -1 << "-1 запрос ожидает";
    QTest::newRow("English 0") << QByteArray("de") << 0 << "0 requests waiting";
    // The singular source text has no %1, so the number picks the form and does not appear in the
    // result.
    QTest::newRow("English 1") << QByteArray("de") << 1 << "One request waiting";
    QTest::newRow("English 2") << QByteArray("de") << 2 << "2 requests waiting";
    QTest::newRow("English 21") << QByteArray("de") << 21 << "21 requests waiting";
}

void tst_VLocalizedString::plural()
{
    QFETCH(QByteArray, language);
    QFETCH(int, n);
    QFETCH(QString, expected);
    useLanguage(language);
    // One call to subs() does two things here: the number selects the form and also fills %1.
    const VLocalizedString message = vi18ndcp(domain, "@info", "One request waiting", "%1 requests waiting");
    QCOMPARE(message.subs(n).toString(), expected);
}

// The number that decides the plural is the first integer argument, wherever it stands among the
// arguments. Strings before it are skipped and integers after it are plain values.
void tst_VLocalizedString::pluralNumberIsFirstInteger()
{
    useLanguage("de");
    const VLocalizedString message = vi18ndcp(domain, "@info", "%1: one file of %3", "%1: %2 files of %3");
    // "dir" is a string, so the 1 decides and selects the singular. That text has no %2, hence the
    // 1 is not printed, and %3 still receives the third argument, 7.
    QCOMPARE(message.subs(QStringLiteral("dir")).subs(1).subs(7).toString(),
             QStringLiteral("dir: one file of 7"));
    // 3 selects the plural, and the 1 that follows does not turn it back. Starting from the same
    // message again also shows that subs() leaves its object unchanged.
    QCOMPARE(message.subs(QStringLiteral("dir")).subs(3).subs(1).toString(),
             QStringLiteral("dir: 3 files of 1"));
    // With no integer at all the general plural applies.
    QCOMPARE(vi18ndcp(domain, "@info", "a file", "files").toString(), QStringLiteral("files"));
}

// Placeholders are matched by number, not by position, and anything that is not a placeholder with
// an argument stays in the text as written.
void tst_VLocalizedString::placeholders_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("in order") << QByteArray("de") << QByteArray("%1 of %2") << QStringList {"3", "9"}
                              << "3 of 9";
    // The French text names %2 before %1, so 9 comes first although it was passed second.
    QTest::newRow("reordered by the translation")
        << QByteArray("fr") << QByteArray("%1 of %2") << QStringList {"3", "9"} << "9 : 3";
    QTest::newRow("repeated") << QByteArray("de") << QByteArray("%1, %1 and %2") << QStringList {"a", "b"}
                              << "a, a and b";
    QTest::newRow("unused number stays")
        << QByteArray("de") << QByteArray("%1 and %3") << QStringList {"a"} << "a and %3";
    QTest::newRow("percent sign stays")
        << QByteArray("de") << QByteArray("100% of %1") << QStringList {"x"} << "100% of x";
    QTest::newRow("trailing percent") << QByteArray("de") << QByteArray("%1%") << QStringList {"5"} << "5%";
    QTest::newRow("zero is no placeholder")
        << QByteArray("de") << QByteArray("%0 %1") << QStringList {"a"} << "%0 a";
    // The first argument itself reads "%2". Replacing one argument after the other in the growing
    // text would give "b b"; inserted text must not be searched again.
    QTest::newRow("argument not rescanned")
        << QByteArray("de") << QByteArray("%1 %2") << QStringList {"%2", "b"} << "%2 b";
    // Two digits are read as one number. Taking %1 followed by a plain 0 would give "10-1" instead
    // of "ten-1".
    QTest::newRow("two digits") << QByteArray("de") << QByteArray("%10-%1")
                                << QStringList {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}
                                << "ten-1";
    // With one argument, %12 has no value and stays whole; it must not be read as %1 followed by a
    // 2, which would give "a2".
    QTest::newRow("two digits, unused")
        << QByteArray("de") << QByteArray("%12") << QStringList {"a"} << "%12";
    QTest::newRow("UTF-8 text") << QByteArray("de") << QByteArray("Grüße, %1") << QStringList {"Zoë"}
                                << "Grüße, Zoë";
}

void tst_VLocalizedString::placeholders()
{
    QFETCH(QByteArray, language);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    useLanguage(language);
    VLocalizedString message = vi18ndc(domain, "@info", text.constData());
    // subs() returns a new message, so the result has to be assigned back for the next argument to
    // be added to it.
    for (const QString &argument : arguments)
        message = message.subs(argument);
    QCOMPARE(message.toString(), expected);
}

// The parameters are those of QString::arg(), whose result is the expected value, so no row spells
// out its text.
void tst_VLocalizedString::subsInteger_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("fieldWidth");
    QTest::addColumn<int>("base");
    QTest::addColumn<QChar>("fill");

    QTest::newRow("plain") << 42 << 0 << 10 << QChar(u' ');
    QTest::newRow("width") << 42 << 5 << 10 << QChar(u' ');
    // A negative width aligns to the left: 42 in width -5 with a dot as fill gives "42...".
    QTest::newRow("left aligned") << 42 << -5 << 10 << QChar(u'.');
    QTest::newRow("zero fill") << 7 << 3 << 10 << QChar(u'0');
    QTest::newRow("negative") << -7 << 4 << 10 << QChar(u' ');
    QTest::newRow("hexadecimal") << 255 << 0 << 16 << QChar(u' ');
    // 5 is 101 in base 2, and the fill brings it to eight digits, 00000101.
    QTest::newRow("binary") << 5 << 8 << 2 << QChar(u'0');
}

void tst_VLocalizedString::subsInteger()
{
    QFETCH(int, value);
    QFETCH(int, fieldWidth);
    QFETCH(int, base);
    QFETCH(QChar, fill);
    useLanguage("de");
    const QString formatted = vi18ndc(domain, "@info", "[%1]").subs(value, fieldWidth, base, fill).toString();
    QCOMPARE(formatted, QStringLiteral("[%1]").arg(value, fieldWidth, base, fill));
}

void tst_VLocalizedString::subsString()
{
    useLanguage("de");
    // Width 4 leaves two places beside "ab". A positive width puts the fill on the left; the
    // negative one below puts it on the right, with a space as the default fill.
    QCOMPARE(vi18ndc(domain, "@info", "[%1]").subs(QStringLiteral("ab"), 4, u'*').toString(),
             QStringLiteral("[**ab]"));
    QCOMPARE(vi18ndc(domain, "@info", "[%1]").subs(QStringLiteral("ab"), -4).toString(),
             QStringLiteral("[ab  ]"));
}

// Runs in French because a catalogue must be found: without one there is no header that an empty
// id could return, and the first check would prove nothing.
void tst_VLocalizedString::emptyMessage()
{
    // gettext would answer an empty id with the catalogue header.
    useLanguage("fr");
    QVERIFY(vi18ndc(domain, "", "").toString().isEmpty());
    QVERIFY(vi18ndc(domain, "", "").isEmpty());
    QVERIFY(VLocalizedString().toString().isEmpty());
    QVERIFY(VLocalizedString().isEmpty());
    // Text alone makes a message non-empty, even with an empty context.
    QVERIFY(!vi18ndc(domain, "", "x").isEmpty());
}

void tst_VLocalizedString::bindsUnboundDomainBesideLibrary()
{
    // A domain that the program did not bind is looked up beside the library, in UTF-8.
    const char *unbound = "brisna_test_unbound";
    // This lookup has to come first, since the checks below read the binding that it causes.
    QCOMPARE(vi18ndc(unbound, "@info", "Nothing here").toString(), QStringLiteral("Nothing here"));
    // A null folder asks for the current binding without changing it. The expected path is cleaned
    // because the comparison is by text, where a "/../" would count as a difference.
    QCOMPARE(QString::fromLocal8Bit(bindtextdomain(unbound, nullptr)),
             QDir::cleanPath(QStringLiteral(VTEST_LIBRARY_LOCALE_DIR)));
    QCOMPARE(QByteArray(bind_textdomain_codeset(unbound, nullptr)), QByteArray("UTF-8"));
    // A domain the program bound keeps its folder.
    QCOMPARE(QByteArray(bindtextdomain(domain, nullptr)), QByteArray(VTEST_LOCALE_DIR));
    // initTestCase() set the folder and no code set, so UTF-8 here is the library's doing, while
    // the folder above is still the program's.
    QCOMPARE(QByteArray(bind_textdomain_codeset(domain, nullptr)), QByteArray("UTF-8"));
}

// Builds a QCoreApplication, which on Unix adopts the locale of the environment; gettext needs
// that before it looks at LANGUAGE.
QTEST_GUILESS_MAIN(tst_VLocalizedString)
#include "tst_vlocalizedstring.moc"
