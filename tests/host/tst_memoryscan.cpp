// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The memory scan on a process that holds a copy of a secret laid out as one of the places it looks
// for: characters in records of a fixed size, or the value of an X property reply. The process is a
// fresh Python, so that nothing but the fixture in it has ever seen the secret.
#include "memoryscan.h"
#include "randompassword.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// One record of stride bytes per character, every other byte 0xff as in a record's -1 fields, with
// the character in its first bytes: UTF-16, or one byte of it.
QByteArray records(const QString &secret, int characters, int stride, int unitBytes, bool reversed)
{
    QByteArray fixture(characters * stride, char(0xff));
    for (int i = 0; i < characters; ++i) {
        const char16_t unit = secret.at(reversed ? characters - 1 - i : i).unicode();
        std::memcpy(fixture.data() + i * stride, &unit, size_t(unitBytes));
    }
    return fixture;
}

// Debian's own, not whatever a user's PATH puts first.
const QString python = u"/usr/bin/python3"_s;

// Reads its fixture straight into one buffer, then wipes it on request.
const char *holderScript = R"(
import os, sys
size = int(sys.argv[1])
held = bytearray(size)
view = memoryview(held)
with open(0, 'rb', buffering=0) as source:
    got = 0
    while got < size:
        got += source.readinto(view[got:])
    os.write(1, b'held\n')
    os.read(0, 1)
    for i in range(size):
        held[i] = 255
    os.write(1, b'wiped\n')
    os.read(0, 1)
)";

// A process holding bytes, handed over through a pipe.
class Holder
{
public:
    ~Holder()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            process.kill();
        (void)process.waitForFinished(10000);
    }

    bool start(const QByteArray &fixture)
    {
        process.start(python, {u"-c"_s, QString::fromLatin1(holderScript), QString::number(fixture.size())});
        return process.waitForStarted(10000) && process.write(fixture) == fixture.size() && waitFor("held\n");
    }
    bool wipe() { return process.write("w") == 1 && waitFor("wiped\n"); }
    pid_t pid() const { return pid_t(process.processId()); }

private:
    bool waitFor(const QByteArray &line)
    {
        while (!process.canReadLine() && process.waitForReadyRead(10000)) { }
        return process.readLine() == line;
    }

    QProcess process;
};

} // namespace

class TestMemoryScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void findsCharactersInRecords_data();
    void findsCharactersInRecords();
    void countsOneRunOnce();
    void namesPropertyReplies_data();
    void namesPropertyReplies();
};

void TestMemoryScan::initTestCase()
{
    if (!QFile::exists(python))
        QSKIP("/usr/bin/python3 is not installed");
}

void TestMemoryScan::findsCharactersInRecords_data()
{
    QTest::addColumn<int>("stride");
    QTest::addColumn<int>("unitBytes");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<int>("characters");
    QTest::addColumn<int>("found");

    // As the toolkit's undo history keeps a removed selection: the last character first.
    QTest::newRow("undo records, 16 bytes, reversed") << 16 << 2 << true << 100 << 100;
    QTest::newRow("undo records, 16 bytes, in order") << 16 << 2 << false << 100 << 100;
    QTest::newRow("eight characters are a run") << 16 << 2 << true << 8 << 8;
    QTest::newRow("seven characters are not") << 16 << 2 << true << 7 << 0;
    QTest::newRow("UTF-32 as bytes") << 4 << 1 << false << 40 << 40;
    for (const int stride : MemoryScan::strides()) {
        QTest::addRow("UTF-16 every %d bytes", stride) << stride << 2 << false << 30 << 30;
        QTest::addRow("bytes every %d bytes, reversed", stride) << stride << 1 << true << 30 << 30;
    }
}

void TestMemoryScan::findsCharactersInRecords()
{
    QFETCH(int, stride);
    QFETCH(int, unitBytes);
    QFETCH(bool, reversed);
    QFETCH(int, characters);
    QFETCH(int, found);

    const QString secret = randomPassword(characters);
    Holder holder;
    QVERIFY(holder.start(records(secret, characters, stride, unitBytes, reversed)));
    const MemoryScan scan(holder.pid(), {secret});
    QVERIFY2(scan.isValid(), qPrintable(scan.report()));
    QCOMPARE(scan.longestStridedRun(), found);
    QVERIFY2(scan.stridedRuns() == (found > 0 ? 1 : 0), qPrintable(scan.report()));
    QCOMPARE(scan.runs(), 0);

    // Overwritten, the records hold nothing.
    QVERIFY(holder.wipe());
    const MemoryScan after(holder.pid(), {secret});
    QVERIFY2(after.stridedRuns() == 0, qPrintable(after.report()));
}

// Forty consecutive characters of a secret are one place, however many windows of eight they hold.
void TestMemoryScan::countsOneRunOnce()
{
    const QString secret = randomPassword(60);
    const QString part = secret.mid(10, 40);
    Holder holder;
    QVERIFY(holder.start(QByteArray(reinterpret_cast<const char *>(part.utf16()), part.size() * 2)));
    const MemoryScan scan(holder.pid(), {secret});
    QVERIFY2(scan.isValid(), qPrintable(scan.report()));
    QCOMPARE(scan.wholeCopies(), 0);
    QCOMPARE(scan.runs(), 1);
    QVERIFY2(scan.report().contains(u"UTF-16 run of 40 characters"_s), qPrintable(scan.report()));
}

void TestMemoryScan::namesPropertyReplies_data()
{
    QTest::addColumn<QByteArray>("front");
    QTest::addColumn<int>("inReplies");

    // glibc's chunk header (the size of the previous chunk, this one's size with flags), then the
    // reply's 32 bytes.
    const auto chunk = [](quint64 size) {
        QByteArray header(16, '\0');
        std::memcpy(header.data() + 8, &size, sizeof size);
        return header;
    };
    const auto reply = [](quint32 valueLength) {
        QByteArray header(32, '\0');
        header[0] = 1;
        header[1] = 8;
        std::memcpy(header.data() + 16, &valueLength, sizeof valueLength);
        return header;
    };
    // The allocator's list pointers where the type, format and sequence number were.
    const auto freed = [](QByteArray header) {
        std::memset(header.data(), 0x5a, 16);
        header[16] = 1;
        return header;
    };
    QTest::newRow("reply as it came") << chunk(0x20) + reply(40) << 1;
    QTest::newRow("reply freed, value length kept")
        << chunk(0x20) + freed(reply(40)).replace(16, 1, "\x28") << 1;
    QTest::newRow("reply freed in a thread's arena") << chunk(0x55) + freed(reply(40)) << 1;
    QTest::newRow("longer value, larger allocation") << chunk(0x65) + freed(reply(80)) << 0;
    QTest::newRow("no reply") << QByteArray(48, 'x') << 0;
}

void TestMemoryScan::namesPropertyReplies()
{
    QFETCH(QByteArray, front);
    QFETCH(int, inReplies);

    const QString secret = randomPassword(40);
    Holder holder;
    QVERIFY(holder.start(front + secret.toUtf8()));
    const MemoryScan scan(holder.pid(), {secret});
    QVERIFY2(scan.isValid(), qPrintable(scan.report()));
    QCOMPARE(scan.wholeCopies(), 1);
    QCOMPARE(scan.wholeCopiesInPropertyReplies(), inReplies);
}

QTEST_GUILESS_MAIN(TestMemoryScan)
#include "tst_memoryscan.moc"
