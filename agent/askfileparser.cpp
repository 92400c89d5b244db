// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "askfileparser.h"

#include <QByteArrayView>
#include <QStringView>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

// The file is read once, from its first byte to its last. A line is looked at as bytes where its bytes
// alone settle what its decoded and trimmed text says, and is decoded otherwise. Bytes are enough
// because of how the lenient UTF-8 decoder works: it turns each ASCII byte into the same character,
// turns no other bytes into an ASCII character, and decodes from left to right. So a line whose first
// bytes are ASCII has a text that begins with those characters, and its first "=" byte is its text's
// first "=". The bytes after that "=" decode as they would within the whole line, as the "=" ends any
// sequence before it: a value is decoded once, at the end, from the line that last set its key.

namespace {

constexpr int notAccepted = -1;

// The white space that QChar::isSpace() knows within ASCII.
bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// ASCII white space other than LF, which ends a line.
bool isBlank(char c)
{
    return c != '\n' && isAsciiSpace(c);
}

bool isAscii(char c)
{
    return (static_cast<uchar>(c) & 0x80) == 0;
}

// Whether some accepted key's name begins another's, which would make the first of them hide the other.
constexpr bool someNameBeginsAnother()
{
    for (const QLatin1StringView first : AskKey::all) {
        for (const QLatin1StringView second : AskKey::all) {
            if (first.size() < second.size()
                && std::string_view(second.data(), first.size())
                    == std::string_view(first.data(), first.size()))
                return true;
        }
    }
    return false;
}
static_assert(!someNameBeginsAnother(), "keyNamedAt() takes the first name that matches");

// The accepted key whose name the bytes from at on begin with, or notAccepted. Each name is compared
// at its own length, known when compiling, so that the comparison is a load or two rather than a loop.
template<std::size_t... Index> int keyNamedAt(const char *at, const char *end, std::index_sequence<Index...>)
{
    int found = notAccepted;
    (void)((end - at >= AskKey::all[Index].size()
            && std::memcmp(at, AskKey::all[Index].data(), AskKey::all[Index].size()) == 0
            && (found = int(Index), true))
           || ...);
    return found;
}

int acceptedKeyIndex(QStringView key)
{
    const auto found = std::find(AskKey::all.begin(), AskKey::all.end(), key);
    return found == AskKey::all.end() ? notAccepted : int(found - AskKey::all.begin());
}

// Applies the rules to the bytes of a file from the first to the last, each line read only as far as
// it can matter.
class AskFileReader
{
public:
    explicit AskFileReader(QByteArrayView content)
        : at(content.begin())
        , end(content.end())
    { }

    AskFields read()
    {
        while (at < end)
            readLine();
        AskFields fields;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i])
                fields.insert(AskKey::all[i], QString::fromUtf8(*values[i]).trimmed());
        }
        return fields;
    }

private:
    // Reads the line that begins at at, and moves at past its LF.
    void readLine()
    {
        const char *const lineStart = at;
        while (at < end && isBlank(*at))
            ++at;
        if (at == end || *at == '\n')
            return skipLine();
        const char first = *at;
        if (!isAscii(first))
            return readDecodedLine(lineStart);
        if (first == '#' || first == ';')
            return skipLine();
        if (first == '[')
            return readHeader(lineStart);
        if (!inAskSection)
            return skipLine();
        readKeyLine(lineStart);
    }

    // A line whose first byte after its blanks is "[": a section header, which opens the "[Ask]"
    // section exactly when it reads "[Ask]" but for white space around it. A line that does not begin
    // with those five bytes cannot read so, whatever its other bytes decode to: no byte but an ASCII
    // one decodes to an ASCII character.
    void readHeader(const char *lineStart)
    {
        constexpr QByteArrayView askHeader("[Ask]");
        if (end - at < askHeader.size() || std::memcmp(at, askHeader.data(), askHeader.size()) != 0) {
            inAskSection = false;
            return skipLine();
        }
        at += askHeader.size();
        while (at < end && isBlank(*at))
            ++at;
        if (at < end && !isAscii(*at))
            return readDecodedLine(lineStart);
        inAskSection = at == end || *at == '\n';
        skipLine();
    }

    // A line of the "[Ask]" section whose first byte after its blanks is ASCII. Its key is what stands
    // before its first "=", trimmed: an accepted key when the line begins with the key's name, followed
    // by nothing but blanks before an "=". Other ASCII bytes after the name rule the key out; a
    // non-ASCII byte may decode to white space, and only decoding can tell.
    void readKeyLine(const char *lineStart)
    {
        const int index = keyNamedAt(at, end, std::make_index_sequence<AskKey::all.size()>());
        if (index == notAccepted)
            return skipLine();
        const char *afterName = at + AskKey::all[index].size();
        while (afterName < end && isBlank(*afterName))
            ++afterName;
        if (afterName < end && !isAscii(*afterName))
            return readDecodedLine(lineStart);
        if (afterName == end || *afterName != '=')
            return skipLine();
        at = afterName + 1;
        const char *const value = at;
        skipLine();
        values[index] = QByteArrayView(value, lineEnd);
    }

    // The rules applied to the decoded, trimmed text of the line that begins at lineStart, for a line
    // that its bytes do not settle.
    void readDecodedLine(const char *lineStart)
    {
        skipLine();
        const QByteArrayView line(lineStart, lineEnd);
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.isEmpty() || text.startsWith(u'#') || text.startsWith(u';'))
            return;
        if (text.startsWith(u'[')) {
            inAskSection = text == u"[Ask]";
            return;
        }
        const qsizetype equals = text.indexOf(u'=');
        if (!inAskSection || equals <= 0)
            return;
        const int index = acceptedKeyIndex(QStringView(text).first(equals).trimmed());
        if (index != notAccepted)
            values[index] = line.sliced(line.indexOf('=') + 1);
    }

    // Moves at past the next LF, or to the end, and sets lineEnd to where the line ends. Most lines
    // are short, and a plain loop finds their end sooner than a library call; memchr takes the rest.
    void skipLine()
    {
        const char *const shortEnd = at + std::min<qsizetype>(end - at, 16);
        while (at < shortEnd && *at != '\n')
            ++at;
        if (at == shortEnd && at < end) {
            const void *lf = std::memchr(at, '\n', end - at);
            at = lf ? static_cast<const char *>(lf) : end;
        }
        lineEnd = at;
        if (at < end)
            ++at;
    }

    const char *at;
    const char *const end;
    const char *lineEnd = nullptr;
    bool inAskSection = false;
    // The bytes after the first "=" of the line that last set each accepted key, in the order of
    // AskKey::all.
    std::array<std::optional<QByteArrayView>, AskKey::all.size()> values;
};

} // namespace

AskFields parseAskFile(const QByteArray &content)
{
    return AskFileReader(content).read();
}

bool parseAskBoolean(const QString &value)
{
    const QString lower = value.toLower();
    return lower == u"1" || lower == u"yes" || lower == u"true" || lower == u"on";
}

std::chrono::nanoseconds remainingUntil(quint64 notAfter)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch());
    const quint64 now = static_cast<quint64>(sinceEpoch.count()) / 1000;
    if (notAfter <= now)
        return nanoseconds::zero();

    // The largest count of microseconds whose nanoseconds still fit the signed 64-bit result.
    constexpr quint64 maximumMicroseconds = quint64(std::numeric_limits<qint64>::max()) / 1000;
    return nanoseconds(static_cast<qint64>(std::min(notAfter - now, maximumMicroseconds)) * 1000);
}
