// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnacore_export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The languages a program's messages are looked up in, in the order gettext tries them, so that
// every catalogue the program loads (gettext's, Qt's) speaks the language of the texts gettext shows.
class BRISNA_CORE_EXPORT VLanguageChain
{
public:
    // The catalogue names gettext tries for messages, most wanted first: under a C or POSIX message
    // locale none; otherwise each entry of LANGUAGE, or without it the message locale as set from
    // LC_ALL, LC_MESSAGES or LANG, each followed by its less specific forms ("pt_BR.UTF-8" gives
    // "pt_BR.UTF-8", "pt_BR.utf8", "pt_BR", "pt.UTF-8", "pt.utf8", "pt"). An entry "C" or "POSIX" in
    // LANGUAGE ends the chain, since gettext shows the untranslated text there.
    static QStringList languages();

    // languages() for a message locale and a value of LANGUAGE, as the process would compute them.
    static QStringList languagesFor(const QByteArray &messageLocale, const QByteArray &languageVariable);

    // The less specific forms of one locale name as gettext tries them, itself first.
    static QStringList variantsOf(const QString &localeName);

    // The first of languages() for which domain has a catalogue in the folder it is bound to (or
    // the framework's own folder), in the form found ("pt_BR"); empty when gettext shows the
    // domain's messages untranslated.
    static QString catalogueLanguage(const char *domain);

    // The folder of domain's catalogues: the one the program bound, else the one beside the
    // framework's library.
    static QString catalogueDirectory(const char *domain);

    // Binds domain once per process: its catalogues are decoded as UTF-8, and they are taken from the
    // folder beside this library unless the program bound the domain itself.
    static void bindDomain(const char *domain);
};
