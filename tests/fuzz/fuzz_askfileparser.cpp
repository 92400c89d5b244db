// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Properties of the ask-file parser that must hold for any input.

#include "askfileparser.h"
#include "referenceaskparser.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Aborting instead of returning makes the fuzzer treat the input as a crash and keep it; the
// message names only the property, not the input.
void require(bool condition, const char *property)
{
    if (!condition) {
        std::fprintf(stderr, "property violated: %s\n", property);
        std::abort();
    }
}

const QSet<QString> &acceptedKeys()
{
    static const QSet<QString> keys {
        QStringLiteral("Socket"),   QStringLiteral("Message"), QStringLiteral("Icon"),  QStringLiteral("PID"),
        QStringLiteral("NotAfter"), QStringLiteral("Echo"),    QStringLiteral("Silent")};
    return keys;
}

void checkFields(const AskFields &fields)
{
    require(fields.size() <= acceptedKeys().size(), "at most the seven keys");
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        require(acceptedKeys().contains(it.key()), "only accepted keys");
        require(it.value() == it.value().trimmed(), "values are trimmed");
    }
}

// Every LF gains a CR, even one that already has it: "a\r\n" becomes "a\r\r\n", and the parser
// must still give the same fields.
QByteArray withCrLf(const QByteArray &content)
{
    QByteArray converted = content;
    converted.replace("\n", "\r\n");
    return converted;
}

void checkBoolean(const QString &value)
{
    // Case does not matter but spaces do: "YES" is expected true, " 1" and the empty string false.
    const QString lower = value.toLower();
    const bool expected = lower == u"1" || lower == u"yes" || lower == u"true" || lower == u"on";
    require(parseAskBoolean(value) == expected, "booleans are exactly 1/yes/true/on");
}

void checkRemaining(quint64 notAfter)
{
    const auto remaining = remainingUntil(notAfter);
    require(remaining.count() >= 0, "remaining time is never negative");
    // The count is in nanoseconds, and the limit is the largest multiple of 1000 that a signed
    // 64-bit count holds (its maximum ends in 775807).
    require(remaining.count() <= 9223372036854775000LL, "remaining time saturates");
    require(remaining.count() % 1000 == 0, "remaining time is whole microseconds");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    const AskFields fields = parseAskFile(content);
    checkFields(fields);
    require(fields == referenceParseAskFile(content), "agrees with the plain reading of the rules");
    require(parseAskFile(withCrLf(content)) == fields, "CRLF reads like LF");

    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        checkBoolean(it.value());
    // Field values are already trimmed, so the raw first bytes also try untrimmed and malformed
    // text, even when no field was parsed.
    checkBoolean(QString::fromUtf8(content.left(16)));

    if (size >= sizeof(quint64)) {
        quint64 notAfter;
        // Copied because the input need not be aligned for a quint64; this reaches deadlines over
        // the whole 64-bit range.
        std::memcpy(&notAfter, data, sizeof notAfter);
        checkRemaining(notAfter);
    }
    // A missing, non-numeric or overflowing value converts to 0, so that deadline is checked too.
    checkRemaining(fields.value(QStringLiteral("NotAfter")).toULongLong());
    return 0;
}
