#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>

// The accepted keys of an ask file's "[Ask]" section with their trimmed values; a repeated key holds
// its last value, an absent key is absent.
using AskFields = QHash<QString, QString>;

// Parses ask-file content in one pass; never fails, content without a usable "[Ask]" section gives an
// empty result.
AskFields parseAskFile(const QByteArray &content);

// True exactly for "1", "yes", "true" and "on", in any letter case; no trimming.
bool parseAskBoolean(const QString &value);

// Time left until notAfter (microseconds of the monotonic clock), zero once it has come; saturates at
// the largest nanosecond count instead of overflowing.
std::chrono::nanoseconds remainingUntil(quint64 notAfter);
