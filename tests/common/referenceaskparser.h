// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "askfileparser.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The ask-file rules applied literally: every line decoded, trimmed and looked at as text. The real
// parser takes byte-level shortcuts for speed and must read every file exactly like this.
inline AskFields referenceParseAskFile(const QByteArray &content)
{
    static const QStringList keys = {
        QStringLiteral("Socket"),   QStringLiteral("Message"), QStringLiteral("Icon"),  QStringLiteral("PID"),
        QStringLiteral("NotAfter"), QStringLiteral("Echo"),    QStringLiteral("Silent")};
    AskFields fields;
    bool inAsk = false;
    for (const QByteArray &piece : content.split('\n')) {
        const QString line = QString::fromUtf8(piece).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            inAsk = line == u"[Ask]";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inAsk || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (keys.contains(key))
            fields.insert(key, line.mid(equals + 1).trimmed());
    }
    return fields;
}
