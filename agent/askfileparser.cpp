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
#include <span>
#include <utility>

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
constexpr std::size_t keyCount = 7;

// The keys the agent reads; whatever else a requester writes is ignored.
constexpr std::array<QLatin1StringView, keyCount> keyNames = {
    "Socket"_L1, "Message"_L1, "Icon"_L1, "PID"_L1, "NotAfter"_L1, "Echo"_L1, "Silent"_L1,
};

const std::array<QLatin1StringView, keyCount> &acceptedKeys()
{
    return keyNames;
}

// How many different letters the keys begin with.
constexpr std::size_t distinctFirstLetters()
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < keyCount; ++i) {
        bool seen = false;
        for (std::size_t j = 0; j < i; ++j)
            seen = seen || keyNames[j].data()[0] == keyNames[i].data()[0];
        count += seen ? 0 : 1;
    }
    return count;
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
const std::array<quint64, keyCount> &packedKeys()
{
    static const std::array<quint64, keyCount> words = [] {
        std::array<quint64, keyCount> packed {};
        for (std::size_t i = 0; i < packed.size(); ++i)
            std::memcpy(&packed[i], acceptedKeys()[i].data(), acceptedKeys()[i].size());
        return packed;
    }();
    return words;
}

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

#if defined(__SSE2__)
__m128i load16(const char *from)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
}
#endif

// Bit i set where from[i] is byte, for the 16 bytes from from on.
quint32 byteMask16(const char *from, char byte)
{
#if defined(__SSE2__)
    return quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(from), _mm_set1_epi8(byte))));
#else
    quint32 mask = 0;
    for (int i = 0; i < 16; ++i)
        mask |= quint32(from[i] == byte) << i;
    return mask;
#endif
}

// The first byte in [from, end) equal to byte, or end. Most lines are short, and their first 32 bytes
// are looked at before a library call, which costs more on them.
const char *findByte(const char *from, const char *end, char byte)
{
    for (int i = 0; i < 2 && end - from >= 16; ++i, from += 16) {
        if (const quint32 found = byteMask16(from, byte))
            return from + std::countr_zero(found);
    }
    const void *found = std::memchr(from, byte, end - from);
    return found ? static_cast<const char *>(found) : end;
}

#if defined(__SSE2__)
// All ones in the lanes of the blanks: \t to \r lie at most 4 above \t, counting without sign.
__m128i blankLanes(__m128i bytes)
{
    const __m128i aboveTab = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));
    const __m128i tabToCr = _mm_cmpeq_epi8(_mm_min_epu8(aboveTab, _mm_set1_epi8(4)), aboveTab);
    const __m128i notLf = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), tabToCr);
    return _mm_or_si128(notLf, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')));
}
#endif

// The first byte in [from, end) that is not a blank, or end.
const char *skipBlanks(const char *from, const char *end)
{
    if (from == end || !isBlank(*from))
        return from; // most lines begin with something else
#if defined(__SSE2__)
    for (; end - from >= 16; from += 16) {
        const quint32 blanks = quint32(_mm_movemask_epi8(blankLanes(load16(from))));
        if (blanks != 0xffff)
            return from + std::countr_one(blanks);
    }
#endif
    while (from < end && isBlank(*from))
        ++from;
    return from;
}

// The lanes of word that hold byte get their high bit set; below the first such lane no bit is set.
quint64 lanesEqualTo(quint64 word, char byte)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    const quint64 x = word ^ (ones * static_cast<uchar>(byte));
    return (x - ones) & ~x & (ones << 7);
}

const char *trimEnd(const char *begin, const char *end)
{
    while (end > begin && isAsciiSpace(end[-1]))
        --end;
    return end;
}

// What a line says once decoded and trimmed, as far as the rules care.
struct LineMeaning
{
    enum Kind { Nothing, OtherHeader, AskHeader, AcceptedKey };
    Kind kind = Nothing;
    int key = notAccepted; // for AcceptedKey: the index of the key the line sets
};

LineMeaning header(bool isAsk)
{
    return {isAsk ? LineMeaning::AskHeader : LineMeaning::OtherHeader};
}

LineMeaning keyLine(int key)
{
    return key == notAccepted ? LineMeaning() : LineMeaning {LineMeaning::AcceptedKey, key};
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

// The rules applied to the decoded text of line.
LineMeaning meaningOfDecoded(QByteArrayView line)
{
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.isEmpty() || text.startsWith(u'#') || text.startsWith(u';'))
        return {};
    if (text.startsWith(u'['))
        return header(text == "[Ask]"_L1);
    const qsizetype equals = text.indexOf(u'=');
    if (equals <= 0)
        return {};
    return keyLine(acceptedKeyIndex(QStringView(text).first(equals).trimmed()));
}

// The meaning of the key line that begins at begin, read from one eight-byte load when its "=" comes
// within the first eight bytes, which covers most keys; nothing when the line needs the longer way.
// More than eight bytes must be readable at begin, and the line ends at end.
std::optional<LineMeaning> meaningOfShortKeyLine(const char *begin, const char *end)
{
    if constexpr (std::endian::native != std::endian::little)
        return std::nullopt;
    quint64 word;
    std::memcpy(&word, begin, sizeof word);
    const quint64 equalsLanes = lanesEqualTo(word, '=');
    if (!equalsLanes)
        return std::nullopt;
    const int equals = std::countr_zero(equalsLanes) / 8;
    if (begin + equals >= end || equals == 0)
        return LineMeaning(); // no "=" before the line ends, or nothing in front of it
    const quint64 key = word & ((quint64(1) << (8 * equals)) - 1);
    if ((key & 0x8080808080808080ULL) || isAsciiSpace(begin[equals - 1]))
        return std::nullopt;
    const auto &keys = acceptedKeys();
    const auto &words = packedKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (words[i] == key && keys[i].size() == equals)
            return keyLine(int(i));
    }
    return LineMeaning();
}

// The meaning of one line, from its bytes where they settle it. begin is the line's first byte after
// its leading ASCII white space, and limit is the end of the whole content, which may be read up to.
LineMeaning meaningOf(QByteArrayView line, const char *begin, const char *limit)
{
    const char *const end = line.data() + line.size();
    if (begin == end)
        return {};

    const char first = *begin;
    if (static_cast<uchar>(first) & 0x80)
        return meaningOfDecoded(line);
    if (first == '#' || first == ';')
        return {};
    if (first == '[') {
        const std::optional<bool> opens = isAskHeader(begin, end);
        return opens ? header(*opens) : meaningOfDecoded(line);
    }

    if (limit - begin > 8) {
        if (const std::optional<LineMeaning> meaning = meaningOfShortKeyLine(begin, end))
            return *meaning;
    }
    // No other bytes decode to "=", so the first "=" byte is the text's first "=".
    const char *const equals = findByte(begin, end, '=');
    if (equals == end || equals == begin)
        return {};
    if (!isAscii(begin, equals))
        return meaningOfDecoded(line);
    return keyLine(acceptedKeyIndex(QByteArrayView(begin, trimEnd(begin, equals))));
}

// The bytes that, first in a line after its blanks, may let the line change the result: non-ASCII
// bytes (which may decode to white space), and some ASCII bytes: first letters of keys and "[".
class FirstBytes
{
public:
    // The ASCII bytes of the set all lie from "@" on; bit c - "@" of ascii() stands for byte c.
    static constexpr uchar asciiBase = '@';

    // Keeps of the ASCII bytes the first letters of the keys whose bits are set in open, and "[" if
    // headers is true.
    void set(quint32 open, bool headers) { m_ascii = firstLetters()[open] | (headers ? bit('[') : 0); }

    bool contains(char c) const
    {
        const auto byte = static_cast<uchar>(c);
        return (byte & 0x80) || (byte >= asciiBase && (m_ascii >> (byte - asciiBase) & 1));
    }

    quint64 ascii() const { return m_ascii; }

private:
    static quint64 bit(char c) { return quint64(1) << (static_cast<uchar>(c) - asciiBase); }

    // The first letters of the keys for each set of keys, the bits of their indexes.
    static const std::array<quint64, 1 << keyCount> &firstLetters()
    {
        static const std::array<quint64, 1 << keyCount> letters = [] {
            std::array<quint64, 1 << keyCount> table {};
            for (std::size_t keys = 0; keys < table.size(); ++keys) {
                for (std::size_t i = 0; i < keyCount; ++i) {
                    if (keys >> i & 1)
                        table[keys] |= bit(acceptedKeys()[i].front().toLatin1());
                }
            }
            return table;
        }();
        return letters;
    }

    quint64 m_ascii = 0;
};

// Finds where the bytes of a FirstBytes, which may change between calls, or bytes below "!" lie in a
// block, 16 bytes at a time: where a line beginning there may matter, as the blanks that may lead to
// one are below "!" too.
class CandidateFinder
{
public:
    explicit CandidateFinder(const FirstBytes &firstBytes)
        : m_firstBytes(firstBytes)
    { }

    // Bit i set where block[i] is a candidate, for the 64 bytes from block on.
    quint64 candidates64(const char *block)
    {
        if (m_ascii != m_firstBytes.ascii())
            takeAscii();
#if defined(__SSE2__)
        // One loop for each number of bytes to compare with, each unrolled with its lanes in registers.
        static_assert(maximumLanes == 7, "one case for each number of lanes");
        switch (m_laneCount) {
        case 0:
            return candidates64<0>(block);
        case 1:
            return candidates64<1>(block);
        case 2:
            return candidates64<2>(block);
        case 3:
            return candidates64<3>(block);
        case 4:
            return candidates64<4>(block);
        case 5:
            return candidates64<5>(block);
        case 6:
            return candidates64<6>(block);
        default:
            return candidates64<7>(block);
        }
#else
        quint64 candidates = 0;
        for (int i = 0; i < 64; ++i)
            candidates |= quint64(static_cast<uchar>(block[i]) < '!' || m_firstBytes.contains(block[i])) << i;
        return candidates;
#endif
    }

private:
    void takeAscii()
    {
        m_ascii = m_firstBytes.ascii();
#if defined(__SSE2__)
        m_laneCount = 0;
        for (quint64 rest = m_ascii; rest; rest &= rest - 1)
            m_lanes[m_laneCount++] = _mm_set1_epi8(char(FirstBytes::asciiBase + std::countr_zero(rest)));
#endif
    }

#if defined(__SSE2__)
    template<std::size_t laneCount> quint64 candidates64(const char *block) const
    {
        quint64 candidates = 0;
#pragma GCC unroll 4
        for (int i = 0; i < 64; i += 16) {
            const __m128i bytes = load16(block + i);
            // Compared with sign, the bytes from 0x80 on are below "!" as well.
            __m128i found = _mm_cmpgt_epi8(_mm_set1_epi8('!'), bytes);
            for (std::size_t lane = 0; lane < laneCount; ++lane)
                found = _mm_or_si128(found, _mm_cmpeq_epi8(bytes, m_lanes[lane]));
            candidates |= quint64(quint32(_mm_movemask_epi8(found))) << i;
        }
        return candidates;
    }

    // The first letters of the keys and "[".
    static constexpr std::size_t maximumLanes = distinctFirstLetters() + 1;
#endif

    const FirstBytes &m_firstBytes;
    quint64 m_ascii = ~quint64(0); // the ASCII bytes taken from m_firstBytes, none yet
#if defined(__SSE2__)
    // Each of those bytes in all lanes.
    __m128i m_lanes[maximumLanes] {};
    std::size_t m_laneCount = 0;
#endif
};

// What reading a line leaves to do: go on with the lines above, go on with more of them possibly
// mattering than before, or stop, as no line above can change the result.
enum class Progress { GoOn, MoreMatter, Done };

// Reads an ask file from its last line to its first. Only a key's last line in the last "[Ask]"
// section that sets it counts, so going upwards:
// - within a section, a key's line nearest to the end is pending until the section's header is met;
// - an "[Ask]" header settles what is pending; any other header, or the start of the file, drops it;
// - a settled key never changes again.
// Hence a line can only change the result if it sets an open key, neither settled nor pending, or is a
// header while some key is pending. A line whose first byte after its blanks is ASCII is neither
// unless that byte is the first letter of an open key, or "[" while a key is pending. firstBytes()
// holds the first bytes of the lines that can still matter; no other line needs reading.
class UpwardReader
{
public:
    explicit UpwardReader(const char *end)
        : m_end(end)
    {
        updateFirstBytes(false);
    }

    // Reads the line that begins at start, the one above those read so far apart from lines that
    // cannot matter.
    Progress readLineAt(const char *start)
    {
        const char *const first = skipBlanks(start, m_end);
        if (first == m_end || !m_firstBytes.contains(*first))
            return Progress::GoOn; // also an empty or blank line, as LF is none of the bytes
        const QByteArrayView line(start, findByte(first, m_end, '\n'));
        return apply(meaningOf(line, first, m_end), line);
    }

    const FirstBytes &firstBytes() const { return m_firstBytes; }

    // Each settled key with the value of its line.
    AskFields fields() const
    {
        AskFields fields;
        for (std::size_t i = 0; i < keyCount; ++i) {
            if (m_settled >> i & 1)
                fields.insert(acceptedKeys()[i], valueOf(m_lines[i]));
        }
        return fields;
    }

private:
    static constexpr quint32 allKeys = (1u << keyCount) - 1;

    Progress apply(LineMeaning meaning, QByteArrayView line)
    {
        switch (meaning.kind) {
        case LineMeaning::Nothing:
            return Progress::GoOn;
        case LineMeaning::AcceptedKey:
            if ((m_settled | m_pending) >> meaning.key & 1)
                return Progress::GoOn;
            m_lines[meaning.key] = line;
            // The first pending key makes headers matter.
            return updateFirstBytes(std::exchange(m_pending, m_pending | 1u << meaning.key) == 0);
        case LineMeaning::AskHeader:
            if (!m_pending)
                return Progress::GoOn;
            m_settled |= std::exchange(m_pending, 0);
            return m_settled == allKeys ? Progress::Done : updateFirstBytes(false);
        case LineMeaning::OtherHeader:
            if (!m_pending)
                return Progress::GoOn;
            m_pending = 0; // which opens their keys again
            return updateFirstBytes(true);
        }
        return Progress::GoOn;
    }

    // Brings firstBytes() in line with the keys; widened tells whether more lines may matter now.
    Progress updateFirstBytes(bool widened)
    {
        m_firstBytes.set(allKeys & ~m_settled & ~m_pending, m_pending != 0);
        return widened ? Progress::MoreMatter : Progress::GoOn;
    }

    // The value of a line known to be a key line: everything after the first "=", trimmed.
    static QString valueOf(QByteArrayView line)
    {
        QString text = QString::fromUtf8(line);
        text.remove(0, text.indexOf(u'=') + 1);
        return std::move(text).trimmed();
    }

    const char *const m_end;
    // The line of each pending or settled key; bit i of the masks stands for key i.
    std::array<QByteArrayView, keyCount> m_lines;
    quint32 m_pending = 0;
    quint32 m_settled = 0;
    FirstBytes m_firstBytes;
};

// Bit i set where a line begins at block[i], as block[i - 1] is a LF, and is not empty.
quint64 lineStarts64(const char *block)
{
    quint64 lfs = 0;
    // Unrolled: this runs for every 64 bytes of the file.
#pragma GCC unroll 4
    for (int i = 0; i < 64; i += 16)
        lfs |= quint64(byteMask16(block + i, '\n')) << i;
    return (lfs << 1 | quint64(block[-1] == '\n')) & ~lfs;
}

// Calls visit(start) with the start of each line of content from the last line to the first, until it
// returns Progress::Done; it skips lines that firstBytes rules out, and may skip none.
template<typename Visit>
void forEachLineUpwards(const QByteArray &content, const FirstBytes &firstBytes, Visit visit)
{
    const char *const begin = content.constData();
    CandidateFinder finder(firstBytes);
    // Sixty-four bytes at a time; most lines begin with a byte that rules them out.
    const char *block = begin + content.size();
    while (block - begin > 64) {
        block -= 64;
        const quint64 lineStarts = lineStarts64(block);
        if (!lineStarts)
            continue; // within one long line
        for (quint64 starts = lineStarts & finder.candidates64(block); starts;) {
            const int last = std::bit_width(starts) - 1;
            const quint64 below = (quint64(1) << last) - 1;
            starts &= below;
            switch (visit(block + last)) {
            case Progress::GoOn:
                break;
            case Progress::MoreMatter:
                starts = lineStarts & below; // the lines left in the block, which visit rules on itself
                break;
            case Progress::Done:
                return;
            }
        }
    }
    while (block - begin > 1) {
        --block;
        if (block[-1] == '\n' && visit(block) == Progress::Done)
            return;
    }
    visit(begin);
}

} // namespace

AskFields parseAskFile(const QByteArray &content)
{
    UpwardReader reader(content.constData() + content.size());
    forEachLineUpwards(content, reader.firstBytes(),
                       [&reader](const char *start) { return reader.readLineAt(start); });
    return reader.fields();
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
