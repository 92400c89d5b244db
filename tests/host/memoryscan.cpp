#include "memoryscan.h"

#include <QFile>

#include <algorithm>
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

struct Mapping
{
    quint64 begin;
    quint64 end;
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

} // namespace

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
                    if (pattern.whole)
                        ++whole;
                    if (address < coveredUntil && !pattern.whole)
                        continue;
                    if (address >= coveredUntil) {
                        ++runCount;
                        places.append(QStringLiteral("%1 +0x%2: %3 %4")
                                          .arg(QString::fromLocal8Bit(mapping.name))
                                          .arg(address - mapping.begin, 0, 16)
                                          .arg(QLatin1String(pattern.encoding))
                                          .arg(pattern.whole ? QStringLiteral("whole copy")
                                                             : QStringLiteral("run of 8 characters")));
                    }
                    coveredUntil = std::max(coveredUntil, address + quint64(pattern.bytes.size()));
                }
            }
        }
    }
    (void)::close(memory);
}

QString MemoryScan::report() const
{
    return places.mid(0, 40).join(u'\n');
}
