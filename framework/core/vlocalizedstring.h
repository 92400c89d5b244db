// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnacore_export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// A message of a gettext translation domain, with its context and placeholder values, translated
// when it is turned into a string.
class BRISNA_CORE_EXPORT VLocalizedString
{
public:
    VLocalizedString();

    // The message with the next placeholder (%1, then %2, ...) replaced by a; the first integer
    // substituted into a message with a plural form also selects that form.
    [[nodiscard]] VLocalizedString subs(int a, int fieldWidth = 0, int base = 10,
                                        QChar fillChar = u' ') const;
    [[nodiscard]] VLocalizedString subs(const QString &a, int fieldWidth = 0, QChar fillChar = u' ') const;

    // The message in the user's language, from the first catalogue of the domain along
    // VLanguageChain::languages() that translates it, or the English text (with English plural
    // rules) when none does.
    QString toString() const;
    bool isEmpty() const;

private:
    friend BRISNA_CORE_EXPORT VLocalizedString vi18ndc(const char *domain, const char *context,
                                                       const char *text);
    friend BRISNA_CORE_EXPORT VLocalizedString vi18ndcp(const char *domain, const char *context,
                                                        const char *singular, const char *plural);

    QByteArray domain;
    QByteArray context;
    QByteArray text;
    QByteArray plural;
    QStringList arguments;
    std::optional<long long> number;
};

// A message of domain with a translation context.
BRISNA_CORE_EXPORT VLocalizedString vi18ndc(const char *domain, const char *context, const char *text);
// A message of domain with a translation context and a plural form, chosen by the first integer
// substituted (by its magnitude; with no integer, the general plural form).
BRISNA_CORE_EXPORT VLocalizedString vi18ndcp(const char *domain, const char *context, const char *singular,
                                             const char *plural);
