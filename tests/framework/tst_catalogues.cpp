// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include <vlocalizedstring.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <cstring>
#include <libintl.h>
#include <optional>

using namespace Qt::Literals::StringLiterals;

// The catalogues hold only the programs' own texts, so printing them in a failure shows no secret.
namespace {

// One message of a .po or .pot file.
struct PoMessage
{
    QString context;
    QString id;
    QString plural;
    QStringList translations;
    // The comments for translators (#.).
    QString notes;
    bool fuzzy = false;

    QString key() const { return context + u'\x04' + id + u'\x04' + plural; }
    QString name() const { return u'"' + id + u"\" ("_s + context + u')'; }
};

// A parsed .po or .pot file: its header (the translation of the empty id) and its live messages;
// obsolete ones (#~) are left out, as msgfmt leaves them out.
struct PoFile
{
    QString header;
    QList<PoMessage> messages;
};

QString unquote(QStringView quoted)
{
    QString text;
    for (qsizetype i = 1; i + 1 < quoted.size(); ++i) {
        QChar c = quoted[i];
        if (c == u'\\' && i + 2 < quoted.size()) {
            c = quoted[++i];
            c = c == u'n' ? u'\n' : c == u't' ? u'\t' : c;
        }
        text.append(c);
    }
    return text;
}

// Just enough of the PO syntax for the files that msgmerge and xgettext write.
std::optional<PoFile> readPo(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    PoFile po;
    PoMessage message;
    QString *field = nullptr;
    bool started = false;
    const auto finish = [&] {
        if (started && message.id.isEmpty() && message.context.isEmpty())
            po.header = message.translations.value(0);
        else if (started)
            po.messages.append(message);
        message = PoMessage();
        field = nullptr;
        started = false;
    };
    static const QRegularExpression keyword(
        uR"(^(msgctxt|msgid|msgid_plural|msgstr(?:\[(\d+)\])?) (".*")$)"_s);
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString &line : lines) {
        if (line.startsWith(u"#,"_s)) {
            if (started && !message.translations.isEmpty())
                finish();
            message.fuzzy = line.split(u',').contains(u" fuzzy"_s);
            continue;
        }
        if (line.isEmpty() || line.startsWith(u'#')) {
            if (line.isEmpty() || started)
                finish();
            if (line.startsWith(u"#."_s))
                message.notes += line.mid(2).trimmed() + u' ';
            continue;
        }
        if (line.startsWith(u'"')) {
            if (!field)
                return std::nullopt;
            field->append(unquote(line));
            continue;
        }
        const QRegularExpressionMatch match = keyword.match(line);
        if (!match.hasMatch())
            return std::nullopt;
        const QString name = match.captured(1);
        if ((name == u"msgctxt"_s || name == u"msgid"_s) && !message.translations.isEmpty())
            finish();
        started = true;
        if (name == u"msgctxt"_s) {
            field = &message.context;
        } else if (name == u"msgid"_s) {
            field = &message.id;
        } else if (name == u"msgid_plural"_s) {
            field = &message.plural;
        } else {
            const qsizetype index = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
            if (index != message.translations.size())
                return std::nullopt;
            message.translations.append(QString());
            field = &message.translations.last();
        }
        field->append(unquote(match.captured(3)));
    }
    finish();
    return po;
}

QSet<QString> placeholders(const QString &text)
{
    static const QRegularExpression placeholder(u"%[1-9][0-9]?"_s);
    QSet<QString> found;
    for (const QRegularExpressionMatch &match : placeholder.globalMatch(text))
        found.insert(match.captured());
    return found;
}

QString headerField(const QString &header, const QString &name)
{
    for (const QString &line : header.split(u'\n')) {
        if (line.startsWith(name + u": "_s))
            return line.mid(name.size() + 2);
    }
    return {};
}

struct Domain
{
    const char *name;
    const char *folder;
};

// Each domain's catalogues, po/<folder>/<language>.po, and its template beside them.
constexpr Domain domains[] = {{"brisna_drevana", ""}, {"brisna_widgets", "widgets"}};

QString catalogueFolder(const Domain &domain)
{
    const QString po = QStringLiteral(BRISNA_PO_DIR);
    return *domain.folder ? po + u'/' + QLatin1String(domain.folder) : po;
}

// The plural rule that each language's translators follow, as "number:form" samples.
struct Language
{
    const char *name;
    int forms;
    const char *samples;
};

constexpr const char *one = "0:0 1:0 2:0 5:0 21:0";
constexpr const char *notOne = "0:1 1:0 2:1 5:1 11:1 21:1 101:1";
constexpr const char *aboveOne = "0:0 1:0 2:1 5:1 21:1";
constexpr const char *eastSlavic = "0:2 1:0 2:1 4:1 5:2 11:2 12:2 14:2 21:0 22:1 25:2 101:0 111:2 112:2";
constexpr const char *czechSlovak = "0:2 1:0 2:1 4:1 5:2 11:2 21:2 22:2";

constexpr Language languages[] = {
    {"ar", 6, "0:0 1:1 2:2 3:3 10:3 11:4 99:4 100:5 101:5 102:5 103:3 111:4"},
    {"bg", 2, notOne},
    {"ca", 2, notOne},
    {"ca@valencia", 2, notOne},
    {"cs", 3, czechSlovak},
    {"da", 2, notOne},
    {"de", 2, notOne},
    {"el", 2, notOne},
    {"es", 2, notOne},
    {"fi", 2, notOne},
    {"fr", 2, aboveOne},
    {"he", 2, notOne},
    {"hi", 2, notOne},
    {"hu", 2, notOne},
    {"id", 1, one},
    {"it", 2, notOne},
    {"ja", 1, one},
    {"ka", 2, notOne},
    {"ko", 1, one},
    {"lt", 3, "0:2 1:0 2:1 9:1 10:2 11:2 19:2 21:0 22:1 30:2 111:2"},
    {"lv", 3, "0:2 1:0 2:1 11:1 21:0 101:0 111:1"},
    {"nb", 2, notOne},
    {"nl", 2, notOne},
    {"nn", 2, notOne},
    {"pl", 3, "0:2 1:0 2:1 4:1 5:2 12:2 21:2 22:1 25:2 112:2"},
    {"pt", 2, notOne},
    {"pt_BR", 2, aboveOne},
    {"ro", 3, "0:1 1:0 2:1 19:1 20:2 99:2 100:2 101:1 119:1 120:2"},
    {"ru", 3, eastSlavic},
    {"sk", 3, czechSlovak},
    {"sl", 4, "0:3 1:0 2:1 3:2 4:2 5:3 101:0 102:1 103:2 105:3 111:3"},
    {"sr", 3, eastSlavic},
    {"sr@ijekavian", 3, eastSlavic},
    {"sr@ijekavianlatin", 3, eastSlavic},
    {"sr@latin", 3, eastSlavic},
    {"sv", 2, notOne},
    {"th", 1, one},
    {"tr", 2, notOne},
    {"uk", 3, eastSlavic},
    {"uz", 1, one},
    {"vi", 1, one},
    {"zh_CN", 1, one},
    {"zh_TW", 1, one},
};

QStringList languageNames()
{
    QStringList names;
    for (const Language &language : languages)
        names.append(QString::fromLatin1(language.name));
    return names;
}

QList<std::pair<int, int>> pluralSamples(const char *samples)
{
    QList<std::pair<int, int>> pairs;
    for (const QString &sample : QString::fromLatin1(samples).split(u' ')) {
        const QStringList parts = sample.split(u':');
        pairs.append({parts[0].toInt(), parts[1].toInt()});
    }
    return pairs;
}

// Makes gettext read LANGUAGE again: it keeps what it has found until the locale is set.
void switchLanguage(const QString &language)
{
    qputenv("LANGUAGE", language.toUtf8());
    (void)std::setlocale(LC_MESSAGES, "");
}

// Runs msgfmt --check with arguments; its diagnostics if it failed, empty if it succeeded.
QByteArray msgfmtCheck(const QStringList &arguments)
{
    QProcess msgfmt;
    msgfmt.setProcessChannelMode(QProcess::MergedChannels);
    // Its diagnostics in English, whatever language the row switched to.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"LANGUAGE"_s);
    msgfmt.setProcessEnvironment(environment);
    msgfmt.start(QStringLiteral(MSGFMT_EXECUTABLE), QStringList {u"--check"_s} + arguments);
    if (!msgfmt.waitForFinished())
        return "msgfmt did not run";
    const QByteArray output = msgfmt.readAll();
    if (msgfmt.exitStatus() == QProcess::NormalExit && msgfmt.exitCode() == 0)
        return {};
    return output.isEmpty() ? "msgfmt failed" : output;
}

QString replacePlaceholders(QString text, const QStringList &values)
{
    for (qsizetype i = values.size(); i > 0; --i)
        text.replace(u'%' + QString::number(i), values[i - 1]);
    return text;
}

} // namespace

// Every catalogue of both domains against its template and its language, and as gettext finds it
// in the build tree.
class TestCatalogues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyLanguageHasBothCatalogues();
    void templatesExplainTheirMessages_data();
    void templatesExplainTheirMessages();
    void catalogues_data();
    void complete_data() { catalogues_data(); }
    void complete();
    void placeholdersKept_data() { catalogues_data(); }
    void placeholdersKept();
    void acceptedByMsgfmt_data() { catalogues_data(); }
    void acceptedByMsgfmt();
    void pluralFormsOfTheLanguage_data() { catalogues_data(); }
    void pluralFormsOfTheLanguage();
    void foundInTheBuildTree_data() { catalogues_data(); }
    void foundInTheBuildTree();
};

// The build compiles and installs the languages it lists; each one needs its catalogue in both
// domains and its plural rule here.
void TestCatalogues::everyLanguageHasBothCatalogues()
{
    QStringList expected = languageNames();
    expected.sort();
    QStringList built = QStringLiteral(BRISNA_LANGUAGES).split(u' ');
    built.sort();
    QCOMPARE(built, expected);
    for (const Domain &domain : domains) {
        QStringList found = QDir(catalogueFolder(domain)).entryList({u"*.po"_s}, QDir::Files, QDir::Name);
        found.replaceInStrings(QRegularExpression(u"\\.po$"_s), QString());
        found.sort();
        QCOMPARE(found, expected);
        QVERIFY2(
            QFile::exists(QDir(catalogueFolder(domain)).filePath(QLatin1String(domain.name) + u".pot"_s)),
            domain.name);
    }
}

void TestCatalogues::templatesExplainTheirMessages_data()
{
    QTest::addColumn<QString>("templateFile");
    QTest::addColumn<bool>("everyMessage");

    for (const Domain &domain : domains) {
        QTest::newRow(domain.name)
            << QDir(catalogueFolder(domain)).filePath(QLatin1String(domain.name) + u".pot"_s)
            << (std::strcmp(domain.name, "brisna_widgets") == 0);
    }
}

// Translators see a note on where each of the framework's messages appears (its texts are short
// and out of context), and on what each placeholder stands for, in both domains.
void TestCatalogues::templatesExplainTheirMessages()
{
    QFETCH(QString, templateFile);
    QFETCH(bool, everyMessage);

    const std::optional<PoFile> pot = readPo(templateFile);
    QVERIFY2(pot && !pot->messages.isEmpty(), qPrintable(templateFile));
    for (const PoMessage &message : pot->messages) {
        const QSet<QString> wanted = placeholders(message.id);
        // The %1 of a plural message is the number that picks its form.
        if (!everyMessage && (wanted.isEmpty() || !message.plural.isEmpty()))
            continue;
        QVERIFY2(!message.notes.isEmpty(), qPrintable(message.name() + u" has no note for translators"_s));
        for (const QString &placeholder : wanted)
            QVERIFY2(message.notes.contains(placeholder), qPrintable(message.name() + u": "_s + placeholder));
    }
}

void TestCatalogues::catalogues_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QString>("templateFile");
    QTest::addColumn<int>("forms");
    QTest::addColumn<QString>("samples");

    for (const Domain &domain : domains) {
        const QDir folder(catalogueFolder(domain));
        for (const Language &language : languages) {
            QTest::addRow("%s %s", domain.name, language.name)
                << QString::fromLatin1(domain.name) << QString::fromLatin1(language.name)
                << folder.filePath(QLatin1String(language.name) + u".po"_s)
                << folder.filePath(QLatin1String(domain.name) + u".pot"_s) << language.forms
                << QString::fromLatin1(language.samples);
        }
    }
}

// Every message of the template translated, none fuzzy, every plural form filled in, and nothing
// that the template no longer has.
void TestCatalogues::complete()
{
    QFETCH(QString, catalogue);
    QFETCH(QString, templateFile);
    QFETCH(int, forms);

    const std::optional<PoFile> po = readPo(catalogue);
    QVERIFY2(po, qPrintable(catalogue));
    const std::optional<PoFile> pot = readPo(templateFile);
    QVERIFY2(pot && !pot->messages.isEmpty(), qPrintable(templateFile));

    QHash<QString, PoMessage> translated;
    for (const PoMessage &message : po->messages)
        translated.insert(message.key(), message);
    for (const PoMessage &wanted : pot->messages) {
        const auto found = translated.constFind(wanted.key());
        QVERIFY2(found != translated.cend(), qPrintable(wanted.name() + u" is missing"_s));
        QVERIFY2(!found->fuzzy, qPrintable(wanted.name() + u" is fuzzy"_s));
        QCOMPARE(found->translations.size(), wanted.plural.isEmpty() ? 1 : forms);
        for (const QString &translation : found->translations)
            QVERIFY2(!translation.isEmpty(), qPrintable(wanted.name() + u" is untranslated"_s));
        translated.remove(wanted.key());
    }
    if (!translated.isEmpty())
        QFAIL(qPrintable(u"not in the template: "_s + translated.cbegin()->name()));
}

// The same %1, %2... in every translation (and every plural form) as in the English text: a lost
// placeholder drops the requester's name or the number, a new one shows "%3" to the user.
void TestCatalogues::placeholdersKept()
{
    QFETCH(QString, catalogue);

    const std::optional<PoFile> po = readPo(catalogue);
    QVERIFY2(po, qPrintable(catalogue));
    for (const PoMessage &message : po->messages) {
        const QSet<QString> english = placeholders(message.id) | placeholders(message.plural);
        if (!message.plural.isEmpty())
            QCOMPARE(placeholders(message.plural), placeholders(message.id));
        for (const QString &translation : message.translations)
            QVERIFY2(placeholders(translation) == english,
                     qPrintable(message.name() + u": "_s + translation));
    }
}

void TestCatalogues::acceptedByMsgfmt()
{
    QFETCH(QString, catalogue);

    const QByteArray failure = msgfmtCheck({u"--output-file=/dev/null"_s, catalogue});
    QVERIFY2(failure.isEmpty(), failure.constData());
}

// The catalogue's Plural-Forms as gettext evaluates it: a probe catalogue with the same header and
// a plural message whose forms name their index.
void TestCatalogues::pluralFormsOfTheLanguage()
{
    QFETCH(QString, domain);
    QFETCH(QString, language);
    QFETCH(QString, catalogue);
    QFETCH(int, forms);
    QFETCH(QString, samples);

    const std::optional<PoFile> po = readPo(catalogue);
    QVERIFY2(po, qPrintable(catalogue));
    QCOMPARE(headerField(po->header, u"Language"_s), language);
    const QString rule = headerField(po->header, u"Plural-Forms"_s);
    QVERIFY2(rule.startsWith(u"nplurals=%1;"_s.arg(forms)), qPrintable(rule));

    // A domain of its own for each row: gettext keeps what it has loaded for a domain.
    const QString probeDomain = u"brisna_probe_"_s + domain + u'_' + language;
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString messages = root.filePath(language + u"/LC_MESSAGES"_s);
    QVERIFY(QDir().mkpath(messages));
    QString probe = u"msgid \"\"\nmsgstr \"\"\n"_s;
    for (const char *field : {"Project-Id-Version: probe", "PO-Revision-Date: 2026-01-01 00:00+0000",
                              "Last-Translator: probe", "Language-Team: probe", "MIME-Version: 1.0",
                              "Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: 8bit"})
        probe += u'"' + QLatin1String(field) + u"\\n\"\n"_s;
    probe += u"\"Language: "_s + language + u"\\n\"\n\"Plural-Forms: "_s + rule
        + u"\\n\"\n\nmsgid \"form\"\nmsgid_plural \"forms\"\n"_s;
    for (int form = 0; form < forms; ++form)
        probe += u"msgstr[%1] \"%1\"\n"_s.arg(form);
    const QString source = root.filePath(u"probe.po"_s);
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(probe.toUtf8());
    file.close();
    const QByteArray failure
        = msgfmtCheck({u"--output-file="_s + messages + u'/' + probeDomain + u".mo"_s, source});
    QVERIFY2(failure.isEmpty(), failure.constData());

    const QByteArray domainName = probeDomain.toUtf8();
    QVERIFY(bindtextdomain(domainName.constData(), QFile::encodeName(root.path()).constData()));
    switchLanguage(language);
    const auto formOf = [&](unsigned long n) {
        return QString::fromUtf8(dngettext(domainName.constData(), "form", "forms", n));
    };
    for (const auto &[n, form] : pluralSamples(samples.toLatin1().constData()))
        QVERIFY2(formOf(n) == QString::number(form), qPrintable(u"%1 takes form %2"_s.arg(n).arg(formOf(n))));
    QSet<QString> used;
    for (unsigned long n = 0; n <= 1000; ++n)
        used.insert(formOf(n));
    QCOMPARE(used.size(), forms);
}

// What the framework's lookup finds in the catalogues that the build compiled: every translation of
// the file, the plural form the language's rule picks for each sample.
void TestCatalogues::foundInTheBuildTree()
{
    QFETCH(QString, domain);
    QFETCH(QString, language);
    QFETCH(QString, catalogue);
    QFETCH(QString, samples);

    QVERIFY(QFile::exists(QStringLiteral(BRISNA_LOCALE_DIR) + u'/' + language + u"/LC_MESSAGES/"_s + domain
                          + u".mo"_s));
    const std::optional<PoFile> po = readPo(catalogue);
    QVERIFY2(po, qPrintable(catalogue));
    switchLanguage(language);
    const QByteArray domainName = domain.toUtf8();
    for (const PoMessage &message : po->messages) {
        const QByteArray context = message.context.toUtf8();
        const QByteArray id = message.id.toUtf8();
        if (message.plural.isEmpty()) {
            VLocalizedString found = vi18ndc(domainName.constData(), context.constData(), id.constData());
            QStringList values;
            for (qsizetype i = 1; i <= placeholders(message.id).size(); ++i) {
                values.append(u"<%1>"_s.arg(i));
                found = found.subs(values.last());
            }
            QCOMPARE(found.toString(), replacePlaceholders(message.translations[0], values));
            continue;
        }
        const QByteArray plural = message.plural.toUtf8();
        for (const auto &[n, form] : pluralSamples(samples.toLatin1().constData())) {
            const QString found
                = vi18ndcp(domainName.constData(), context.constData(), id.constData(), plural.constData())
                      .subs(n)
                      .toString();
            QCOMPARE(found, replacePlaceholders(message.translations.value(form), {QString::number(n)}));
        }
    }
}

QTEST_GUILESS_MAIN(TestCatalogues)
#include "tst_catalogues.moc"
