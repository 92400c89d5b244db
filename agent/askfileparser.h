// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QHash>
#include <QLatin1StringView>
#include <QString>

#include <array>
#include <chrono>

// The keys of an ask file's "[Ask]" section that the agent reads; whatever else a requester writes is
// ignored.
namespace AskKey {
inline constexpr QLatin1StringView socket("Socket");
inline constexpr QLatin1StringView message("Message");
inline constexpr QLatin1StringView icon("Icon");
inline constexpr QLatin1StringView pid("PID");
inline constexpr QLatin1StringView notAfter("NotAfter");
inline constexpr QLatin1StringView echo("Echo");
inline constexpr QLatin1StringView silent("Silent");
// Every key above.
inline constexpr std::array all = {socket, message, icon, pid, notAfter, echo, silent};
} // namespace AskKey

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
