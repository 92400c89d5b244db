// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vlocalizedstring.h"

#include "vlanguagechain.h"

#include <cstdlib>
#include <cstring>
#include <libintl.h>
#include <locale.h>

namespace {

// A plural message given no integer is looked up as for several items, which picks the general
// plural form in English and in the languages with more than two forms.
constexpr unsigned long numberOfSeveral = 5;

// Replaces %1..%99 by the arguments of those numbers in one pass, so that a translation may reorder
// them and an argument's own text is never scanned; any other "%" stays as written.
QString substitute(const QString &message, const QStringList &arguments)
{
    QString result;
    result.reserve(message.size());
    for (qsizetype i = 0; i < message.size(); ++i) {
        const QChar c = message.at(i);
        if (c != u'%' || i + 1 >= message.size() || !message.at(i + 1).isDigit()) {
            result.append(c);
            continue;
        }
        qsizetype end = i + 1;
        int number = 0;
        while (end < message.size() && end < i + 3 && message.at(end).isDigit())
            number = number * 10 + message.at(end++).digitValue();
        if (number >= 1 && number <= arguments.size()) {
            result.append(arguments.at(number - 1));
            i = end - 1;
        } else {
            result.append(c);
        }
    }
    return result;
}

} // namespace

VLocalizedString::VLocalizedString() = default;

VLocalizedString vi18ndc(const char *domain, const char *context, const char *text)
{
    VLocalizedString message;
    message.domain = domain;
    message.context = context;
    message.text = text;
    return message;
}

VLocalizedString vi18ndcp(const char *domain, const char *context, const char *singular, const char *plural)
{
    VLocalizedString message = vi18ndc(domain, context, singular);
    message.plural = plural;
    return message;
}

VLocalizedString VLocalizedString::subs(int a, int fieldWidth, int base, QChar fillChar) const
{
    VLocalizedString message = *this;
    message.arguments.append(QStringLiteral("%1").arg(a, fieldWidth, base, fillChar));
    if (!message.number)
        message.number = a;
    return message;
}

VLocalizedString VLocalizedString::subs(const QString &a, int fieldWidth, QChar fillChar) const
{
    VLocalizedString message = *this;
    message.arguments.append(QStringLiteral("%1").arg(a, fieldWidth, fillChar));
    return message;
}

QString VLocalizedString::toString() const
{
    // gettext answers an empty message id with the catalogue's header.
    if (text.isEmpty())
        return substitute(QString(), arguments);

    const bool hasPlural = !plural.isEmpty();
    const unsigned long n = number ? static_cast<unsigned long>(std::llabs(*number)) : numberOfSeveral;
    const QByteArray english = hasPlural && n != 1 ? plural : text;
    if (domain.isEmpty())
        return substitute(QString::fromUtf8(english), arguments);

    VLanguageChain::bindDomain(domain.constData());
    // gettext's convention for a message with a context: the context and the text joined by EOT.
    const QByteArray key = context.isEmpty() ? text : context + '\004' + text;
    const char *found = hasPlural
        ? dcngettext(domain.constData(), key.constData(), plural.constData(), n, LC_MESSAGES)
        : dcgettext(domain.constData(), key.constData(), LC_MESSAGES);
    // Untranslated, gettext hands back one of the ids it was given.
    const bool untranslated = !found || found == key.constData() || found == plural.constData()
        || std::strcmp(found, key.constData()) == 0;
    return substitute(QString::fromUtf8(untranslated ? english.constData() : found), arguments);
}

bool VLocalizedString::isEmpty() const
{
    return text.isEmpty();
}
