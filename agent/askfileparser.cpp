#include "askfileparser.h"

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QStringView>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// The keys the agent reads; whatever else a requester writes is ignored.
const std::array<QLatin1StringView, 7> &acceptedKeys()
{
    static constexpr std::array<QLatin1StringView, 7> keys = {
        "Socket"_L1, "Message"_L1, "Icon"_L1, "PID"_L1, "NotAfter"_L1, "Echo"_L1, "Silent"_L1,
    };
    return keys;
}

// The last value seen for one accepted key. A value from a line of plain ASCII stays a view into the
// content and is converted only if no later line replaces it.
struct LastValue
{
    enum Kind { Absent, Ascii, Decoded };
    Kind kind = Absent;
    QByteArrayView ascii;
    QString decoded;
};

struct ParseState
{
    bool inAskSection = false;
    std::array<LastValue, 7> values;
};

// The two forms a trimmed line comes in: the raw bytes of an ASCII line, or a decoded line.
char16_t charAt(QByteArrayView line, qsizetype i)
{
    return static_cast<uchar>(line[i]);
}

char16_t charAt(QStringView line, qsizetype i)
{
    return line[i].unicode();
}

bool equals(QByteArrayView text, QLatin1StringView ascii)
{
    return text == QByteArrayView(ascii.data(), ascii.size());
}

bool equals(QStringView text, QLatin1StringView ascii)
{
    return text == ascii;
}

qsizetype indexOfEquals(QByteArrayView line)
{
    return line.indexOf('=');
}

qsizetype indexOfEquals(QStringView line)
{
    return line.indexOf(u'=');
}

void store(LastValue &slot, QByteArrayView value)
{
    slot.kind = LastValue::Ascii;
    slot.ascii = value;
    slot.decoded.clear();
}

void store(LastValue &slot, QStringView value)
{
    slot.kind = LastValue::Decoded;
    slot.decoded = value.toString();
}

template<typename View> int acceptedKeyIndex(View key)
{
    const auto &keys = acceptedKeys();
    const auto found = std::find_if(keys.begin(), keys.end(),
                                    [key](QLatin1StringView accepted) { return equals(key, accepted); });
    return found == keys.end() ? -1 : int(found - keys.begin());
}

// Applies the rules to one trimmed, non-empty line.
template<typename View> void readTrimmedLine(View line, ParseState &state)
{
    const char16_t first = charAt(line, 0);
    if (first == u'#' || first == u';')
        return;
    if (first == u'[') {
        state.inAskSection = equals(line, "[Ask]"_L1);
        return;
    }
    if (!state.inAskSection)
        return;
    const qsizetype equalsSign = indexOfEquals(line);
    if (equalsSign <= 0)
        return;
    const int key = acceptedKeyIndex(line.first(equalsSign).trimmed());
    if (key < 0)
        return;
    store(state.values[key], line.sliced(equalsSign + 1).trimmed());
}

// The white space that QChar::isSpace() knows within ASCII.
bool isAsciiSpace(uchar c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isAscii(QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    for (; left >= 8; data += 8, left -= 8) {
        quint64 word;
        std::memcpy(&word, data, sizeof word);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; left > 0; ++data, --left) {
        if (static_cast<uchar>(*data) & 0x80)
            return false;
    }
    return true;
}

// Reads one line as its decoded, trimmed text would read. The lenient UTF-8 decoder turns every ASCII
// byte into the same character and no other byte into an ASCII character, so an ASCII line reads the
// same as bytes, and a line whose trimmed text is proved a comment, or skipped outside the section, by
// its first bytes needs no decoding at all. Everything else is decoded.
void readLine(QByteArrayView line, ParseState &state)
{
    qsizetype start = 0;
    while (start < line.size() && isAsciiSpace(static_cast<uchar>(line[start])))
        ++start;
    if (start == line.size())
        return;

    const uchar first = static_cast<uchar>(line[start]);
    if (first < 0x80) {
        if (first == '#' || first == ';')
            return;
        if (first != '[' && !state.inAskSection)
            return;
        const QByteArrayView rest = line.sliced(start);
        if (isAscii(rest)) {
            readTrimmedLine(rest.trimmed(), state);
            return;
        }
    }

    const QString decoded = QString::fromUtf8(line).trimmed();
    if (!decoded.isEmpty())
        readTrimmedLine(QStringView(decoded), state);
}

} // namespace

AskFields parseAskFile(const QByteArray &content)
{
    ParseState state;
    const char *lineStart = content.constData();
    const char *const end = lineStart + content.size();
    for (;;) {
        const auto *lf = static_cast<const char *>(std::memchr(lineStart, '\n', end - lineStart));
        readLine(QByteArrayView(lineStart, lf ? lf : end), state);
        if (!lf)
            break;
        lineStart = lf + 1;
    }

    AskFields fields;
    for (std::size_t i = 0; i < state.values.size(); ++i) {
        const LastValue &value = state.values[i];
        if (value.kind == LastValue::Absent)
            continue;
        const QString key = acceptedKeys()[i];
        fields.insert(key, value.kind == LastValue::Ascii ? QString::fromLatin1(value.ascii) : value.decoded);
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
