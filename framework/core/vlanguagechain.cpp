// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vlanguagechain.h"

#include "brisnapaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <libintl.h>
#include <locale.h>

namespace {

// The parts of a locale name, language[_territory][.codeset][@modifier], as gettext splits it.
struct LocaleName
{
    QString language;
    QString territory;
    QString codeset;
    // Empty without a codeset; equal to codeset when that is in normal form already.
    QString normalizedCodeset;
    QString modifier;
};

// gettext's normal form of a codeset: letters and digits only, in lower case, "iso" before a number.
QString normalizedCodeset(const QString &codeset)
{
    QString result;
    // Punctuation is dropped without clearing this: "8859-1" becomes "iso88591", while "UTF-8"
    // becomes "utf8".
    bool onlyDigits = true;
    for (const QChar c : codeset) {
        if (c.isLetter()) {
            result.append(c.toLower());
            onlyDigits = false;
        } else if (c.isDigit()) {
            result.append(c);
        }
    }
    return onlyDigits && !result.isEmpty() ? QStringLiteral("iso") + result : result;
}

LocaleName split(const QString &name)
{
    LocaleName parts;
    qsizetype i = 0;
    // Stops on the separator without consuming it, or at the end of the name; each step below
    // checks for its separator and skips it.
    const auto takeUntil = [&](QStringView stops) {
        const qsizetype start = i;
        while (i < name.size() && !stops.contains(name.at(i)))
            ++i;
        return name.mid(start, i - start);
    };
    // "de_DE.UTF-8@euro" gives de, DE, UTF-8 with the normal form utf8, and euro.
    parts.language = takeUntil(u"_.@");
    if (i < name.size() && name.at(i) == u'_') {
        ++i;
        parts.territory = takeUntil(u".@");
    }
    if (i < name.size() && name.at(i) == u'.') {
        ++i;
        parts.codeset = takeUntil(u"@");
        parts.normalizedCodeset = normalizedCodeset(parts.codeset);
    }
    if (i < name.size() && name.at(i) == u'@')
        parts.modifier = name.mid(i + 1);
    return parts;
}

bool isUntranslatedLocale(QByteArrayView name)
{
    return name == "C" || name == "POSIX";
}

} // namespace

QStringList VLanguageChain::variantsOf(const QString &localeName)
{
    // The parts gettext drops, least important first; a combination of both codeset forms is none.
    enum Part { NormalizedCodeset = 1, Codeset = 2, Territory = 4, Modifier = 8 };
    const LocaleName parts = split(localeName);
    int present = 0;
    if (!parts.territory.isEmpty())
        present |= Territory;
    if (!parts.codeset.isEmpty())
        present |= Codeset;
    // Counted only when it differs from the codeset as written; "de.utf8" would otherwise yield
    // the same variant twice.
    if (!parts.normalizedCodeset.isEmpty() && parts.normalizedCodeset != parts.codeset)
        present |= NormalizedCodeset;
    if (!parts.modifier.isEmpty())
        present |= Modifier;

    QStringList variants;
    // Counting down visits the fullest name first and the bare language, mask 0, last. For
    // "de_DE.UTF-8" present is 7: 7 and 3 are skipped for holding both codeset forms, leaving
    // de_DE.UTF-8, de_DE.utf8, de_DE, de.UTF-8, de.utf8 and de.
    for (int mask = present; mask >= 0; --mask) {
        if ((mask & ~present) != 0 || ((mask & Codeset) && (mask & NormalizedCodeset)))
            continue;
        QString variant = parts.language;
        if (mask & Territory)
            variant += u'_' + parts.territory;
        if (mask & Codeset)
            variant += u'.' + parts.codeset;
        if (mask & NormalizedCodeset)
            variant += u'.' + parts.normalizedCodeset;
        // Appended last because the name's syntax wants it there, although its bit is the highest:
        // "sr_RS@latin" gives sr_RS@latin, sr@latin, sr_RS, sr.
        if (mask & Modifier)
            variant += u'@' + parts.modifier;
        variants.append(variant);
    }
    return variants;
}

QStringList VLanguageChain::languagesFor(const QByteArray &messageLocale, const QByteArray &languageVariable)
{
    // Checked before LANGUAGE is looked at: in the C locale that variable has no effect.
    if (messageLocale.isEmpty() || isUntranslatedLocale(messageLocale))
        return {};
    // LANGUAGE replaces the locale rather than adding to it, so the locale's own language is not
    // appended as a last resort.
    const QByteArray &list = languageVariable.isEmpty() ? messageLocale : languageVariable;

    QStringList chain;
    for (const QByteArray &entry : list.split(':')) {
        if (entry.isEmpty())
            continue;
        // Ends the whole list, not just this entry: "de:C:fr" yields de alone, as messages stay
        // untranslated from there on.
        if (isUntranslatedLocale(entry))
            break;
        for (const QString &variant : variantsOf(QString::fromUtf8(entry))) {
            // A repeated variant keeps its earliest place: "de_DE:de_AT" gives de_DE, de, de_AT.
            if (!chain.contains(variant))
                chain.append(variant);
        }
    }
    return chain;
}

QStringList VLanguageChain::languages()
{
    // gettext reads the locale the program set (Qt sets it from the environment as it starts), not
    // the environment: a locale that is not installed leaves the program, and gettext, in C.
    const char *messageLocale = setlocale(LC_MESSAGES, nullptr);
    // Copied at once, because a later setlocale() call may overwrite the string it returned.
    return languagesFor(QByteArray(messageLocale ? messageLocale : "C"), qgetenv("LANGUAGE"));
}

QString VLanguageChain::catalogueDirectory(const char *domain)
{
    // Binding comes first, so that the query below answers with the folder finally in use.
    bindDomain(domain);
    const char *dir = bindtextdomain(domain, nullptr);
    return dir ? QFile::decodeName(dir) : QString();
}

QString VLanguageChain::catalogueLanguage(const char *domain)
{
    const QString dir = catalogueDirectory(domain);
    if (dir.isEmpty())
        return {};
    const QString file = QStringLiteral("/LC_MESSAGES/") + QFile::decodeName(domain) + QStringLiteral(".mo");
    // The first language in the chain with a catalogue file wins, as in
    // dir/de/LC_MESSAGES/domain.mo; the result is the variant's name as it appears on disk.
    for (const QString &language : languages()) {
        if (QFileInfo(dir + u'/' + language + file).isFile())
            return language;
    }
    return {};
}

void VLanguageChain::bindDomain(const char *domain)
{
    static QMutex mutex;
    static QSet<QByteArray> boundDomains;
    // Held until the function returns, so a second thread asking for the same domain waits until
    // the binding is finished, not merely recorded.
    const QMutexLocker locker(&mutex);
    if (boundDomains.contains(domain))
        return;
    // Recorded before the outcome is known: each domain is tried once per process, even if no
    // folder is found for it.
    boundDomains.insert(domain);

    (void)bind_textdomain_codeset(domain, "UTF-8");
    // glibc answers a domain nobody bound with its built-in folder.
    const char *builtIn = bindtextdomain("brisna-never-bound-domain", nullptr);
    const char *current = bindtextdomain(domain, nullptr);
    // A folder other than the built-in one means the domain was bound elsewhere already, and that
    // choice stands.
    if (current && (!builtIn || qstrcmp(current, builtIn) != 0))
        return;
    const QString localeDir = BrisnaPaths::localeDir();
    // A missing folder leaves the domain on the one it had.
    if (!localeDir.isEmpty() && QDir(localeDir).exists())
        (void)bindtextdomain(domain, QFile::encodeName(localeDir).constData());
}
