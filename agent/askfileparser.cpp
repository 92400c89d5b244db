#include "askfileparser.h"

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QStringView>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace Qt::Literals::StringLiterals;

// Lines are read as bytes wherever the bytes alone settle what the decoded, trimmed text would say,
// and decoded otherwise. That rests on two properties of the lenient UTF-8 decoder: every ASCII byte
// becomes the same character and no other byte sequence becomes an ASCII character; and it decodes
// from left to right, so the text of a line begins with the characters of its leading ASCII bytes.
// Values are decoded once at the end, from the line that last set each key.

namespace {

constexpr int notAccepted = -1;

// The keys the agent reads; whatever else a requester writes is ignored.
const std::array<QLatin1StringView, 7> &acceptedKeys()
{
    static constexpr std::array<QLatin1StringView, 7> keys = {
        "Socket"_L1, "Message"_L1, "Icon"_L1, "PID"_L1, "NotAfter"_L1, "Echo"_L1, "Silent"_L1,
    };
    return keys;
}

int acceptedKeyIndex(QByteArrayView key)
{
    const auto &keys = acceptedKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].size() == key.size() && keys[i].front() == key.front()
            && std::memcmp(keys[i].data(), key.data(), key.size()) == 0)
            return int(i);
    }
    return notAccepted;
}

int acceptedKeyIndex(QStringView key)
{
    const auto &keys = acceptedKeys();
    const auto found = std::find(keys.begin(), keys.end(), key);
    return found == keys.end() ? notAccepted : int(found - keys.begin());
}

// The accepted keys packed into words as they lie in memory, zero-padded, to compare short keys with
// one load.
const std::array<quint64, 7> &packedKeys()
{
    static const std::array<quint64, 7> words = [] {
        std::array<quint64, 7> packed {};
        for (std::size_t i = 0; i < packed.size(); ++i)
            std::memcpy(&packed[i], acceptedKeys()[i].data(), acceptedKeys()[i].size());
        return packed;
    }();
    return words;
}

struct ParseState
{
    bool inAskSection = false;
    // The line that last gave each accepted key a value.
    std::array<std::optional<QByteArrayView>, 7> lastLines;
};

// The white space that QChar::isSpace() knows within ASCII.
bool isAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isAscii(const char *from, const char *end)
{
    for (; end - from >= 8; from += 8) {
        quint64 word;
        std::memcpy(&word, from, sizeof word);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; from < end; ++from) {
        if (static_cast<uchar>(*from) & 0x80)
            return false;
    }
    return true;
}

// The first byte in [from, end) equal to byte, or end. Most lines are short, and a plain loop beats a
// library call on them.
const char *findByte(const char *from, const char *end, char byte)
{
    const char *const shortEnd = from + std::min<qsizetype>(end - from, 32);
    for (; from < shortEnd; ++from) {
        if (*from == byte)
            return from;
    }
    if (from == end)
        return end;
    const void *found = std::memchr(from, byte, end - from);
    return found ? static_cast<const char *>(found) : end;
}

// Bit i set where from[i] is byte, for the 16 bytes from from on.
quint32 byteMask16(const char *from, char byte)
{
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    return quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte))));
#else
    quint32 mask = 0;
    for (int i = 0; i < 16; ++i)
        mask |= quint32(from[i] == byte) << i;
    return mask;
#endif
}

// The lanes of word that hold byte get their high bit set; below the first such lane no bit is set.
quint64 lanesEqualTo(quint64 word, char byte)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    const quint64 x = word ^ (ones * static_cast<uchar>(byte));
    return (x - ones) & ~x & (ones << 7);
}

// The key line of the open section that begins at begin, read from one eight-byte load when its "="
// comes within the first eight bytes, which covers most keys. False when the line needs the longer
// way; more than eight bytes must be readable at begin, and the line ends at end.
bool readShortKeyLine(const char *begin, const char *end, QByteArrayView line, ParseState &state)
{
    if constexpr (std::endian::native != std::endian::little)
        return false;
    quint64 word;
    std::memcpy(&word, begin, sizeof word);
    const quint64 equalsLanes = lanesEqualTo(word, '=');
    if (!equalsLanes)
        return false;
    const int equals = std::countr_zero(equalsLanes) / 8;
    if (begin + equals >= end)
        return true; // the line ends before its first "=": it has none
    if (equals == 0)
        return true;
    const quint64 key = word & ((quint64(1) << (8 * equals)) - 1);
    if ((key & 0x8080808080808080ULL) || isAsciiSpace(begin[equals - 1]))
        return false;
    const auto &keys = acceptedKeys();
    const auto &words = packedKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (words[i] == key && keys[i].size() == equals) {
            state.lastLines[i] = line;
            break;
        }
    }
    return true;
}

const char *trimEnd(const char *begin, const char *end)
{
    while (end > begin && isAsciiSpace(end[-1]))
        --end;
    return end;
}

// Whether the line from its "[" on reads as exactly "[Ask]" once decoded and trimmed, or nothing when
// only decoding can tell.
std::optional<bool> isAskHeader(const char *begin, const char *end)
{
    constexpr QByteArrayView header("[Ask]");
    qsizetype i = 0;
    for (; i < header.size(); ++i) {
        if (begin + i == end)
            return false;
        const char c = begin[i];
        if (static_cast<uchar>(c) & 0x80)
            return std::nullopt;
        if (c != header[i])
            return false;
    }
    for (const char *rest = begin + i; rest < end; ++rest) {
        if (static_cast<uchar>(*rest) & 0x80)
            return std::nullopt;
        if (!isAsciiSpace(*rest))
            return false;
    }
    return true;
}

// Applies the rules to the decoded text of line.
void readDecodedLine(QByteArrayView line, ParseState &state)
{
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.isEmpty() || text.startsWith(u'#') || text.startsWith(u';'))
        return;
    if (text.startsWith(u'[')) {
        state.inAskSection = text == "[Ask]"_L1;
        return;
    }
    if (!state.inAskSection)
        return;
    const qsizetype equals = text.indexOf(u'=');
    if (equals <= 0)
        return;
    const int key = acceptedKeyIndex(QStringView(text).first(equals).trimmed());
    if (key != notAccepted)
        state.lastLines[key] = line;
}

// Reads one line; limit is the end of the whole content, which later lines may be read up to.
void readLine(QByteArrayView line, const char *limit, ParseState &state)
{
    const char *begin = line.data();
    const char *const end = begin + line.size();
    while (begin < end && isAsciiSpace(*begin))
        ++begin;
    if (begin == end)
        return;

    const char first = *begin;
    if (static_cast<uchar>(first) & 0x80)
        return readDecodedLine(line, state);
    if (first == '#' || first == ';')
        return;
    if (first == '[') {
        const std::optional<bool> opens = isAskHeader(begin, end);
        if (!opens)
            return readDecodedLine(line, state);
        state.inAskSection = *opens;
        return;
    }
    if (!state.inAskSection)
        return;

    if (limit - begin > 8 && readShortKeyLine(begin, end, line, state))
        return;
    // No other bytes decode to "=", so the first "=" byte is the text's first "=".
    const char *const equals = findByte(begin, end, '=');
    if (equals == end || equals == begin)
        return;
    if (!isAscii(begin, equals))
        return readDecodedLine(line, state);
    const int key = acceptedKeyIndex(QByteArrayView(begin, trimEnd(begin, equals)));
    if (key != notAccepted)
        state.lastLines[key] = line;
}

// The value of a line known to be a key line: everything after the first "=", trimmed.
QString valueOf(QByteArrayView line)
{
    QString text = QString::fromUtf8(line);
    text.remove(0, text.indexOf(u'=') + 1);
    return std::move(text).trimmed();
}

} // namespace

AskFields parseAskFile(const QByteArray &content)
{
    ParseState state;
    const char *const end = content.constData() + content.size();
    const char *lineStart = content.constData();
    const char *block = lineStart;
    // Sixteen bytes at a time, each LF in them ending a line; short lines are the common case.
    for (; end - block >= 16; block += 16) {
        for (quint32 lfs = byteMask16(block, '\n'); lfs; lfs &= lfs - 1) {
            const char *const lf = block + std::countr_zero(lfs);
            readLine(QByteArrayView(lineStart, lf), end, state);
            lineStart = lf + 1;
        }
    }
    for (; block < end; ++block) {
        if (*block == '\n') {
            readLine(QByteArrayView(lineStart, block), end, state);
            lineStart = block + 1;
        }
    }
    readLine(QByteArrayView(lineStart, end), end, state);

    AskFields fields;
    for (std::size_t i = 0; i < state.lastLines.size(); ++i) {
        if (state.lastLines[i])
            fields.insert(acceptedKeys()[i], valueOf(*state.lastLines[i]));
    }
    return fields;
}

bool parseAskBoolean(const QString &value)
{
    const QString lower = value.toLower();
    return lower == "1"_L1 || lower == "yes"_L1 || lower == "true"_L1 || lower == "on"_L1;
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
