// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "asktest.h"
#include "asktestdialogs.h"
#include "fullqueuerequest.h"
#include "testruntimedir.h"

#include <askpassworddialog.h>
#include <vlocalizedstring.h>
#include <vpasswordlineedit.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

using AskTest::switchLanguage;

// Passed with every lookup in this file's helpers and tests, so the texts come from this catalogue
// whatever domain the test program itself uses.
constexpr const char *domain = "brisna_drevana";

// The one number both picks the plural form and fills in %1: in French, 1 gives "1 octet" and 2
// gives "2 octets". It appears as bare decimal digits, so 2048 has no padding and no group
// separator.
QString limitMessage(int bytes)
{
    return vi18ndcp(domain, "@info", "The password must not exceed %1 byte.",
                    "The password must not exceed %1 bytes.")
        .subs(bytes, 0, 10, u' ')
        .toString();
}

// The requester lines, by the kind of requester they name.
const char *requesterMessage(const QByteArray &kind)
{
    // Anything but "service" counts as a program, so a misspelt kind in a row is not reported as
    // such. Both texts use %1 for the name and %2 for the process, which lets callers fill either
    // one in the same way.
    return kind == "service" ? "Requested by the service %1 (process %2)"
                             : "Requested by the program %1 (process %2)";
}

// The first subs() fills %1 and the second %2, so their order must stay, even where a translation
// puts the process before the name. The process id is text, which lets callers pass a marker such
// as "<pid>" as well as "4242".
QString translatedRequesterLine(const QByteArray &kind, const QString &name, const QString &pid)
{
    return vi18ndc(domain, "@info", requesterMessage(kind)).subs(name).subs(pid).toString();
}

} // namespace

// Runs with the catalogues built from po/ and LANGUAGE=fr from the test's environment; rows switch to
// other languages.
class TestDrevanaTranslations : public QObject
{
    Q_OBJECT

public:
    // The toolkit looks up the runtime directory as it starts: a private one, never the user's.
    static void initMain() { useTemporaryRuntimeDir(); }

private Q_SLOTS:
    // Qt Test runs the slots in the order of their declaration. This one needs the language the
    // process was started with, and the later tests switch languages without switching back, so it
    // has to stay first.
    void dialogShowsTheLimitInFrench();
    void messages_data();
    void messages();
    // Qt Test finds a test's rows by the suffix _data. Forwarding the call gives both tests the
    // same rows, so a new language is checked in the catalogue and in the agent's dialog.
    void agentSpeaksTheLanguage_data() { messages_data(); }
    void agentSpeaksTheLanguage();
    void pluralFormFollowsTheNumber_data();
    void pluralFormFollowsTheNumber();
    void requesterLine_data();
    void requesterLine();
    void everyCatalogueNamesTheRequester();
};

void TestDrevanaTranslations::dialogShowsTheLimitInFrench()
{
    QCOMPARE(qgetenv("LANGUAGE"), "fr"_ba);

    AskPasswordDialog dialog;
    dialog.show();
    QVERIFY(AskTest::waitUntilConfirmable(&dialog));
    QLineEdit *line = dialog.findChild<VPasswordLineEdit *>()->lineEdit();
    // Filler, not a secret.
    line->insert(QString(2049, u'a'));
    QSignalSpy got(&dialog, &VPasswordDialog::gotPassword);
    QTest::keyClick(line, Qt::Key_Return);

    QCOMPARE(got.count(), 0);
    QCOMPARE(dialog.errorMessage(), u"Le mot de passe ne doit pas dépasser 2048\u00a0octets."_s);
}

// Serves messages() and agentSpeaksTheLanguage(). The translations are written out here, so
// rewording one in a catalogue means changing its row too.
void TestDrevanaTranslations::messages_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("sendFailed");

    QTest::newRow("fr")
        << "fr"_ba << u"Mot de passe requis"_s << u"Mot de passe\u00a0:"_s
        << u"Impossible d'envoyer la réponse contenant le mot de passe. Veuillez réessayer."_s;
    QTest::newRow("ru") << "ru"_ba << u"Требуется пароль"_s << u"Пароль:"_s
                        << u"Не удалось отправить ответ с паролем. Повторите попытку."_s;
    // Only the last column tells this variant from plain Serbian: "успјело" is the ijekavian
    // spelling, where the ekavian one is "успело".
    QTest::newRow("sr@ijekavian") << "sr@ijekavian"_ba << u"Потребна лозинка"_s << u"Лозинка:"_s
                                  << u"Слање одговора са лозинком није успјело. Покушајте поново."_s;
    QTest::newRow("pt_BR") << "pt_BR"_ba << u"Senha necessária"_s << u"Senha:"_s
                           << u"Não foi possível enviar a resposta com a senha. Tente novamente."_s;
    QTest::newRow("zh_TW") << "zh_TW"_ba << u"需要密碼"_s << u"密碼："_s
                           << u"無法傳送密碼回應。請再試一次。"_s;
    QTest::newRow("de")
        << "de"_ba << u"Passwort erforderlich"_s << u"Passwort:"_s
        << u"Die Antwort mit dem Passwort konnte nicht gesendet werden. Bitte versuchen Sie es erneut."_s;
    QTest::newRow("ja") << "ja"_ba << u"パスワードが必要です"_s << u"パスワード:"_s
                        << u"パスワードの応答を送信できませんでした。もう一度お試しください。"_s;
    // No catalogue for Icelandic: the English texts, not the joined lookup keys.
    QTest::newRow("is falls back to English") << "is"_ba << u"Password Required"_s << u"Password:"_s
                                              << u"Could not send the password response. Please try again."_s;
}

void TestDrevanaTranslations::messages()
{
    QFETCH(QByteArray, language);
    QFETCH(QString, title);
    QFETCH(QString, label);
    QFETCH(QString, sendFailed);

    // Must come before the lookups, which resolve in the language that is current when toString()
    // runs.
    switchLanguage(language);
    // The context is part of the lookup key. With one that differs from the catalogue's, the
    // lookup would miss and give the English text.
    QCOMPARE(vi18ndc(domain, "@title:window", "Password Required").toString(), title);
    QCOMPARE(vi18ndc(domain, "@label", "Password:").toString(), label);
    QCOMPARE(vi18ndc(domain, "@info", "Could not send the password response. Please try again.").toString(),
             sendFailed);
}

// The same texts as the agent itself shows them, with its own contexts and domain: the title and
// the default prompt of a request without a message, and the error after a send that failed.
void TestDrevanaTranslations::agentSpeaksTheLanguage()
{
    QFETCH(QByteArray, language);
    QFETCH(QString, title);
    QFETCH(QString, label);
    QFETCH(QString, sendFailed);

    // The language is set before the request exists, so that the dialog's title and prompt are
    // created in it.
    switchLanguage(language);
    FullQueueRequest request(u"ask.translated"_s);
    QVERIFY2(request.dialog(), qPrintable(request.failure()));
    QCOMPARE(request.dialog()->windowTitle(), title);
    QCOMPARE(request.dialog()->prompt(), label);

    QVERIFY(request.confirmAndWaitForError());
    QCOMPARE(request.dialog()->errorMessage(), sendFailed);

    // Each row ends its own request, because the next row starts another under the same name,
    // ask.translated.
    QVERIFY(request.emptyQueue());
    QVERIFY(request.cancel());
}

// The numbers are picked for the plural rules of each language, which often look at the last
// digits rather than at the size of the number.
void TestDrevanaTranslations::pluralFormFollowsTheNumber_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("expected");

    // French uses the singular for 0 as well as for 1, unlike English.
    QTest::newRow("fr 0") << "fr"_ba << 0 << u"Le mot de passe ne doit pas dépasser 0\u00a0octet."_s;
    QTest::newRow("fr 1") << "fr"_ba << 1 << u"Le mot de passe ne doit pas dépasser 1\u00a0octet."_s;
    QTest::newRow("fr 2") << "fr"_ba << 2 << u"Le mot de passe ne doit pas dépasser 2\u00a0octets."_s;
    // The forms for 1 and for 11 are both spelt "байт", so the row with 3 is the one that shows a
    // separate form being chosen. 2048 ends in 8 and takes the same form as 11.
    QTest::newRow("ru 1") << "ru"_ba << 1 << u"Пароль не должен превышать 1 байт."_s;
    QTest::newRow("ru 3") << "ru"_ba << 3 << u"Пароль не должен превышать 3 байта."_s;
    QTest::newRow("ru 11") << "ru"_ba << 11 << u"Пароль не должен превышать 11 байт."_s;
    QTest::newRow("ru 2048") << "ru"_ba << 2048 << u"Пароль не должен превышать 2048 байт."_s;
    QTest::newRow("pl 1") << "pl"_ba << 1 << u"Hasło może mieć najwyżej 1 bajt."_s;
    // 22 ends in 2 and takes "bajty", but 12 is one of the teens and takes "bajtów", as 2048 does.
    QTest::newRow("pl 22") << "pl"_ba << 22 << u"Hasło może mieć najwyżej 22 bajty."_s;
    QTest::newRow("pl 12") << "pl"_ba << 12 << u"Hasło może mieć najwyżej 12 bajtów."_s;
    QTest::newRow("pl 2048") << "pl"_ba << 2048 << u"Hasło może mieć najwyżej 2048 bajtów."_s;
    // Slovenian has a dual that goes by the last two digits: 102 ends in 02 and takes it, 2048
    // ends in 48 and does not.
    QTest::newRow("sl 102") << "sl"_ba << 102 << u"Geslo je lahko dolgo največ 102 bajta."_s;
    QTest::newRow("sl 2048") << "sl"_ba << 2048 << u"Geslo je lahko dolgo največ 2048 bajtov."_s;
    QTest::newRow("ar 2") << "ar"_ba << 2 << u"يجب ألا تتجاوز كلمة السر 2 بايتين."_s;
    QTest::newRow("ar 2048") << "ar"_ba << 2048 << u"يجب ألا تتجاوز كلمة السر 2048 بايتًا."_s;
    QTest::newRow("ro 1") << "ro"_ba << 1 << u"Parola nu poate depăși 1 octet."_s;
    // Romanian adds "de" from 20 on, judged by the last two digits: 19 goes without it, 2048 ends
    // in 48 and needs it.
    QTest::newRow("ro 19") << "ro"_ba << 19 << u"Parola nu poate depăși 19 octeți."_s;
    QTest::newRow("ro 2048") << "ro"_ba << 2048 << u"Parola nu poate depăși 2048 de octeți."_s;
    QTest::newRow("fi 1") << "fi"_ba << 1 << u"Salasana saa olla enintään 1 tavu."_s;
    QTest::newRow("fi 2048") << "fi"_ba << 2048 << u"Salasana saa olla enintään 2048 tavua."_s;
    QTest::newRow("ja 2048") << "ja"_ba << 2048 << u"パスワードは 2048 バイト以内にしてください。"_s;
    // The tag says "en" but the language is Icelandic, which has no catalogue. This checks that
    // the fallback still tells the English singular from the plural.
    QTest::newRow("en 1") << "is"_ba << 1 << u"The password must not exceed 1 byte."_s;
    QTest::newRow("en 2048") << "is"_ba << 2048 << u"The password must not exceed 2048 bytes."_s;
}

void TestDrevanaTranslations::pluralFormFollowsTheNumber()
{
    QFETCH(QByteArray, language);
    QFETCH(int, bytes);
    QFETCH(QString, expected);

    switchLanguage(language);
    QCOMPARE(limitMessage(bytes), expected);
}

// The expected lines contain 4242 because requesterLine() passes that as the process id; the two
// must change together.
void TestDrevanaTranslations::requesterLine_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // The name is the unit's for a service and the program's for a program.
    const auto row
        = [](const char *tag, const QByteArray &language, const QByteArray &kind, const QString &expected) {
              const QString name = kind == "service" ? u"backup-disk.service"_s : u"cryptsetup"_s;
              QTest::newRow(tag) << language << kind << name << expected;
          };
    row("fr service", "fr", "service", u"Demandé par le service backup-disk.service (processus 4242)"_s);
    row("fr program", "fr", "program", u"Demandé par le programme cryptsetup (processus 4242)"_s);
    // In the right-to-left rows an editor may show the parts in another order. What is compared is
    // the stored order of the characters, not their order on screen.
    row("he service", "he", "service", u"מבוקש על ידי השירות backup-disk.service (תהליך 4242)"_s);
    row("ar service", "ar", "service", u"بطلب من الخدمة backup-disk.service (العملية 4242)"_s);
    row("ar program", "ar", "program", u"بطلب من البرنامج cryptsetup (العملية 4242)"_s);
    row("ru service", "ru", "service", u"Запрашивает служба backup-disk.service (процесс 4242)"_s);
    row("ru program", "ru", "program", u"Запрашивает программа cryptsetup (процесс 4242)"_s);
    row("zh_CN service", "zh_CN", "service", u"请求者：服务 backup-disk.service（进程 4242）"_s);
    row("de program", "de", "program", u"Angefordert vom Programm cryptsetup (Prozess 4242)"_s);
    row("hi service", "hi", "service", u"सेवा backup-disk.service द्वारा अनुरोधित (प्रक्रिया 4242)"_s);
    row("service falls back to English", "is", "service",
        u"Requested by the service backup-disk.service (process 4242)"_s);
    row("program falls back to English", "is", "program",
        u"Requested by the program cryptsetup (process 4242)"_s);
}

void TestDrevanaTranslations::requesterLine()
{
    QFETCH(QByteArray, language);
    QFETCH(QByteArray, kind);
    QFETCH(QString, name);
    QFETCH(QString, expected);

    switchLanguage(language);
    QCOMPARE(translatedRequesterLine(kind, name, u"4242"_s), expected);
}

// Each catalogue translates both lines and keeps both the name and the process id in them.
void TestDrevanaTranslations::everyCatalogueNamesTheRequester()
{
    // The names of the subdirectories are used as language codes, so the directory may hold
    // nothing but one folder for each language.
    const QStringList languages
        = QDir(QStringLiteral(BRISNA_LOCALE_DIR)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Adding or removing a language means changing this number. It also catches a wrong or empty
    // directory, for which the loops below would pass without checking anything.
    QCOMPARE(languages.size(), 43);
    for (const QByteArray &kind : {"service"_ba, "program"_ba}) {
        // Built without any catalogue, so that a language that falls back to English gives exactly
        // this text and is caught below.
        const QString english = QString::fromLatin1(requesterMessage(kind)).arg(u"<name>"_s, u"<pid>"_s);
        for (const QString &language : languages) {
            switchLanguage(language.toUtf8());
            const QString line = translatedRequesterLine(kind, u"<name>"_s, u"<pid>"_s);
            QVERIFY2(line != english, qPrintable(language + u": "_s + line));
            // Exactly once each: a translation that drops a placeholder fails, and so does one
            // that repeats it.
            QVERIFY2(line.count(u"<name>"_s) == 1 && line.count(u"<pid>"_s) == 1,
                     qPrintable(language + u": "_s + line));
        }
    }
}

// Creates the application object that the dialogs need, after calling initMain().
QTEST_MAIN(TestDrevanaTranslations)
#include "tst_drevanatranslations.moc"
