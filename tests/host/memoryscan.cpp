// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "memoryscan.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qsizetype runCharacters = 8;
// Larger mappings are reserved address space (a sanitizer's shadow memory), never data.
constexpr quint64 largestMapping = quint64(1) << 32;
constexpr qsizetype chunkSize = 4 << 20;
// 16 bytes is the size of the toolkit's undo record; the others are records from 4 to 64 bytes.
constexpr std::array<int, 9> recordStrides {4, 6, 8, 12, 16, 24, 32, 48, 64};

struct Mapping
{
    quint64 begin;
    quint64 end;
    bool writable;
    QByteArray name;
};

QList<Mapping> readableMappings(pid_t pid, bool *ok)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    *ok = maps.open(QIODevice::ReadOnly);
    QList<Mapping> mappings;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || !fields.at(1).startsWith('r'))
            continue;
        const QList<QByteArray> range = fields.at(0).split('-');
        mappings.append({range.at(0).toULongLong(nullptr, 16), range.at(1).toULongLong(nullptr, 16),
                         fields.at(1).size() > 1 && fields.at(1).at(1) == 'w',
                         fields.size() > 5 ? fields.at(5) : QByteArray("[anonymous]")});
    }
    return mappings;
}

// A pattern to find: the first eight bytes select candidates, the whole bytes confirm them.
struct Pattern
{
    QByteArray bytes;
    bool whole;
    const char *encoding;
};

QByteArray utf16(QStringView text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

std::vector<Pattern> patternsOf(const QList<QString> &secrets)
{
    std::vector<Pattern> patterns;
    for (const QString &secret : secrets) {
        patterns.push_back({secret.toUtf8(), true, "UTF-8"});
        patterns.push_back({utf16(secret), true, "UTF-16"});
        for (qsizetype start = 0; start + runCharacters <= secret.size(); ++start) {
            const QStringView run = QStringView(secret).mid(start, runCharacters);
            patterns.push_back({run.toUtf8(), false, "UTF-8"});
            patterns.push_back({utf16(run), false, "UTF-16"});
        }
    }
    return patterns;
}

quint64 keyAt(const char *data)
{
    quint64 key;
    std::memcpy(&key, data, sizeof key);
    return key;
}

QString placeName(const QByteArray &mapping, quint64 offset)
{
    return QStringLiteral("%1 +0x%2").arg(QString::fromLocal8Bit(mapping)).arg(offset, 0, 16);
}

// Whether the value of length bytes at address is that of an X GetProperty reply in the buffer the X
// library read it into: behind the reply's 32-byte header, either still whole (the value's length,
// then 12 bytes of padding) or overwritten by the allocator once the reply was freed, in an allocation
// of just the size of header and value (glibc's chunk size, 8 bytes in front of it).
bool followsPropertyReplyHeader(int memory, quint64 address, qsizetype length)
{
    std::array<char, 48> before;
    if (address < before.size()
        || ::pread(memory, before.data(), before.size(), off_t(address - before.size()))
            != ssize_t(before.size()))
        return false;
    quint32 valueLength;
    std::memcpy(&valueLength, before.data() + 32, sizeof valueLength);
    if (valueLength == quint32(length)
        && std::all_of(before.begin() + 36, before.end(), [](char byte) { return byte == 0; }))
        return true;
    quint64 chunkSize;
    std::memcpy(&chunkSize, before.data() + 8, sizeof chunkSize);
    const quint64 replySize = (32 + quint64(length) + 8 + 15) & ~quint64(15);
    return (chunkSize & ~quint64(7)) == std::max<quint64>(replySize, 32);
}

// A place that holds consecutive characters of a secret, or the whole of it.
struct ContiguousRun
{
    QByteArray mapping;
    quint64 offset;
    quint64 address;
    quint64 end;
    const char *encoding;
    bool whole;
    bool inReply;
};

// Eight characters, 16 bits each, the first in the highest bits.
using Window = unsigned __int128;

// A digest of a window, so that the tables of windows hold no characters the scan could find later.
quint64 digestOf(Window window)
{
    quint64 digest = quint64(window) * 0x9E3779B97F4A7C15ull ^ quint64(window >> 64) * 0xC2B2AE3D27D4EB4Full;
    digest ^= digest >> 33;
    digest *= 0xFF51AFD7ED558CCDull;
    return digest ^ digest >> 33;
}

// The windows of eight consecutive code units of the secrets in one code, in their order and
// reversed, and which code units occur at all.
struct Windows
{
    explicit Windows(qsizetype unitBytes)
        : unitBytes(unitBytes)
        , occurs(size_t(1) << (8 * unitBytes))
    { }

    void add(const std::vector<quint16> &units)
    {
        for (const quint16 unit : units)
            occurs[unit] = true;
        for (size_t start = 0; start + runCharacters <= units.size(); ++start) {
            Window forwards = 0;
            Window backwards = 0;
            for (size_t k = 0; k < size_t(runCharacters); ++k) {
                forwards = forwards << 16 | units[start + k];
                backwards = backwards << 16 | units[start + runCharacters - 1 - k];
            }
            directions[digestOf(forwards)] |= 1;
            directions[digestOf(backwards)] |= 2;
        }
    }

    qsizetype unitBytes;
    std::vector<bool> occurs;
    // 1: the characters run in the secret's order, 2: reversed.
    std::unordered_map<quint64, quint8> directions;
};

// Finds characters of the secrets that lie a fixed stride apart. Each position holding a character
// extends the run that ends one stride before it; a ring of the latest positions keeps those runs.
class StridedSearch
{
public:
    struct Run
    {
        QByteArray mapping;
        quint64 offset;
        int stride;
        const char *encoding;
        quint8 directions;
        int characters;
    };

    explicit StridedSearch(const QList<QString> &secrets)
        : codes {Windows(2), Windows(1)}
    {
        for (const QString &secret : secrets) {
            codes[0].add(std::vector<quint16>(secret.utf16(), secret.utf16() + secret.size()));
            const QByteArray utf8 = secret.toUtf8();
            codes[1].add(std::vector<quint16>(utf8.begin(), utf8.end()));
        }
        for (Cell &cell : cells)
            cell.position = ~quint64(0);
    }

    // Looks at the first limit bytes of data, count bytes read at address in mapping.
    void feed(const char *data, qsizetype count, qsizetype limit, quint64 address, const Mapping &mapping)
    {
        const auto *bytes = reinterpret_cast<const uchar *>(data);
        for (qsizetype offset = 0; offset < limit; ++offset) {
            const quint16 unit16 = offset + 1 < count ? quint16(bytes[offset] | bytes[offset + 1] << 8) : 0;
            const bool isUnit16 = offset + 1 < count && codes[0].occurs[unit16];
            const bool isByte = codes[1].occurs[bytes[offset]];
            if (!isUnit16 && !isByte)
                continue;
            const quint64 position = address + quint64(offset);
            for (int s = 0; s < strideCount; ++s) {
                bool found = isUnit16 && step(0, s, position, unit16, false, mapping);
                if (isByte)
                    (void)step(1, s, position, bytes[offset], found, mapping);
            }
        }
    }

    const std::vector<Run> &runs() const { return found; }

private:
    struct Cell
    {
        quint64 position;
        Window window;
        int count;
        int run;
    };
    static constexpr quint64 ringSize = 128;
    static constexpr int codeCount = 2;
    static constexpr int strideCount = int(recordStrides.size());

    // Extends the run of code code at stride s ending one stride before position with unit; true
    // when the last eight characters are a window of a secret. A run that another code found at the
    // same place is not counted again.
    bool step(int code, int s, quint64 position, quint16 unit, bool counted, const Mapping &mapping)
    {
        const int stride = recordStrides[size_t(s)];
        Cell *ring = cells.data() + (code * strideCount + s) * ringSize;
        const Cell &previous = ring[(position - quint64(stride)) % ringSize];
        const bool continues = previous.position == position - quint64(stride);
        Cell &cell = ring[position % ringSize];
        cell.window = (continues ? previous.window << 16 : Window(0)) | unit;
        cell.count = continues ? previous.count + 1 : 1;
        cell.run = -1;
        const int previousRun = continues ? previous.run : -1;
        cell.position = position;
        if (cell.count < runCharacters)
            return false;
        const auto match = codes[code].directions.find(digestOf(cell.window));
        if (match == codes[code].directions.end())
            return false;
        if (counted)
            return true;
        if (previousRun >= 0) {
            cell.run = previousRun;
            ++found[size_t(previousRun)].characters;
            found[size_t(previousRun)].directions &= match->second;
        } else {
            cell.run = int(found.size());
            const quint64 start = position - quint64(stride) * (runCharacters - 1);
            found.push_back({mapping.name, start - mapping.begin, stride, code == 0 ? "UTF-16" : "bytes",
                             match->second, int(runCharacters)});
        }
        return true;
    }

    std::array<Windows, codeCount> codes;
    std::vector<Cell> cells = std::vector<Cell>(codeCount * strideCount * ringSize);
    std::vector<Run> found;
};

} // namespace

const QList<int> &MemoryScan::strides()
{
    static const QList<int> list(recordStrides.begin(), recordStrides.end());
    return list;
}

MemoryScan::MemoryScan(pid_t pid, const QList<QString> &secrets)
{
    bool mapsOpened = false;
    const QList<Mapping> mappings = readableMappings(pid, &mapsOpened);
    const int memory = ::open(QStringLiteral("/proc/%1/mem").arg(pid).toLocal8Bit().constData(), O_RDONLY);
    valid = mapsOpened && memory >= 0 && !mappings.isEmpty();
    if (!valid) {
        places.append(
            QStringLiteral("cannot read the memory of process %1: %2").arg(pid).arg(std::strerror(errno)));
        if (memory >= 0)
            (void)::close(memory);
        return;
    }

    const std::vector<Pattern> patterns = patternsOf(secrets);
    std::unordered_multimap<quint64, const Pattern *> byKey;
    qsizetype longest = 8;
    for (const Pattern &pattern : patterns) {
        if (pattern.bytes.size() >= 8)
            byKey.emplace(keyAt(pattern.bytes.constData()), &pattern);
        longest = std::max(longest, pattern.bytes.size());
    }
    // A bitmap of key hashes rules out nearly every offset with one lookup.
    std::vector<bool> maybe(1 << 22);
    const auto hashOf = [](quint64 key) { return (key * 0x9E3779B97F4A7C15ull) >> 42; };
    for (const auto &entry : byKey)
        maybe[hashOf(entry.first)] = true;
    StridedSearch stridedSearch(secrets);
    std::vector<ContiguousRun> found;

    QByteArray buffer(chunkSize + longest, Qt::Uninitialized);
    for (const Mapping &mapping : mappings) {
        if (mapping.end - mapping.begin > largestMapping)
            continue;
        // The end of the last run found, so that one copy counts once.
        quint64 coveredUntil = 0;
        for (quint64 at = mapping.begin; at < mapping.end; at += chunkSize) {
            const qsizetype wanted = qsizetype(std::min<quint64>(mapping.end - at, chunkSize + longest - 1));
            const ssize_t count = ::pread(memory, buffer.data(), size_t(wanted), off_t(at));
            if (count <= 0)
                break;
            scanned += std::min<qint64>(count, chunkSize);
            const char *data = buffer.constData();
            // Records are written, so read-only mappings (code, constants) hold none.
            if (mapping.writable)
                stridedSearch.feed(data, count, std::min<qsizetype>(count, chunkSize), at, mapping);
            for (qsizetype offset = 0; offset + 8 <= count && offset < chunkSize; ++offset) {
                const quint64 key = keyAt(data + offset);
                if (!maybe[hashOf(key)])
                    continue;
                const auto [first, last] = byKey.equal_range(key);
                for (auto candidate = first; candidate != last; ++candidate) {
                    const Pattern &pattern = *candidate->second;
                    const quint64 address = at + quint64(offset);
                    if (offset + pattern.bytes.size() > count
                        || std::memcmp(data + offset, pattern.bytes.constData(), pattern.bytes.size()) != 0)
                        continue;
                    const bool inReply = pattern.whole && std::strcmp(pattern.encoding, "UTF-8") == 0
                        && followsPropertyReplyHeader(memory, address, pattern.bytes.size());
                    if (pattern.whole)
                        ++whole;
                    if (inReply)
                        ++inPropertyReplies;
                    const quint64 end = address + quint64(pattern.bytes.size());
                    if (address < coveredUntil && !pattern.whole) {
                        // A run that overlaps the last one lengthens it.
                        if (!found.empty() && !found.back().whole
                            && found.back().encoding == pattern.encoding)
                            found.back().end = std::max(found.back().end, end);
                        coveredUntil = std::max(coveredUntil, end);
                        continue;
                    }
                    // The whole secret and a run of its first characters start at the same place.
                    if (pattern.whole && !found.empty() && found.back().address == address) {
                        found.back().whole = true;
                        found.back().inReply = inReply;
                    } else if (address >= coveredUntil) {
                        ++runCount;
                        if (std::strcmp(pattern.encoding, "UTF-8") == 0)
                            ++utf8RunCount;
                        found.push_back({mapping.name, address - mapping.begin, address, end,
                                         pattern.encoding, pattern.whole, inReply});
                    }
                    coveredUntil = std::max(coveredUntil, end);
                }
            }
        }
    }
    (void)::close(memory);

    for (const ContiguousRun &run : found) {
        const QString kind = run.whole
            ? QStringLiteral("whole copy")
            : QStringLiteral("run of %1 %2")
                  .arg((run.end - run.address) / (std::strcmp(run.encoding, "UTF-16") == 0 ? 2 : 1))
                  .arg(std::strcmp(run.encoding, "UTF-16") == 0 ? QStringLiteral("characters")
                                                                : QStringLiteral("bytes"));
        places.append(
            QStringLiteral("%1: %2 %3%4")
                .arg(placeName(run.mapping, run.offset))
                .arg(QLatin1String(run.encoding))
                .arg(kind)
                .arg(run.inReply ? QStringLiteral(", the value of an X property reply") : QString()));
    }
    for (const StridedSearch::Run &run : stridedSearch.runs()) {
        ++strided;
        longestStrided = std::max(longestStrided, run.characters);
        stridedPlaces.append(QStringLiteral("%1: %2 characters as %3, every %4 bytes%5")
                                 .arg(placeName(run.mapping, run.offset))
                                 .arg(run.characters)
                                 .arg(QLatin1String(run.encoding))
                                 .arg(run.stride)
                                 .arg(run.directions == 2 ? QStringLiteral(", reversed") : QString()));
    }
}

QString MemoryScan::report() const
{
    // Both kinds, each cut short where there are many.
    QStringList lines;
    for (const QStringList *list : {&places, &stridedPlaces}) {
        lines += list->mid(0, 20);
        if (list->size() > 20)
            lines.append(QStringLiteral("... and %1 more").arg(list->size() - 20));
    }
    return lines.join(u'\n');
}
