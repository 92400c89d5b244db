// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include <askfileparser.h>
#include <referenceaskparser.h>

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <limits>

using namespace Qt::Literals::StringLiterals;

// Readable failure output for a whole result: sorted "key=value" pairs, control characters escaped.
char *toString(const AskFields &fields)
{
    // The pairs are collected first because the order in which AskFields is walked is not
    // something a failure message should depend on.
    QStringList pairs;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        pairs.append(it.key() + u'=' + it.value());
    // With both sides sorted, the actual and the expected result can be compared by eye, key by
    // key.
    pairs.sort();
    QString text;
    for (QChar c : pairs.join(u", "))
        text
            += c.isPrint() ? QString(c) : u"\\u"_s + QString::number(c.unicode(), 16).rightJustified(4, u'0');
    // Qt Test releases the returned string with delete[], so it must be a copy made by qstrdup; a
    // pointer into the temporary byte array would dangle.
    return qstrdup(('{' + text.toUtf8() + '}').constData());
}

namespace {

// Bytes of a literal that holds NUL bytes, without the terminating one.
template<std::size_t size> QByteArray bytes(const char (&literal)[size])
{
    // The size comes from the array type, not from a search for the end. For "[Ask]\nPI\0D=5\n" it
    // is 14, which gives 13 bytes, where a construction from the pointer alone would stop after 8.
    // A digit from 0 to 7 right after \0 would become part of the escape.
    return QByteArray(literal, size - 1);
}

// Reads the monotonic clock, cut down to whole microseconds: 1999 ns gives 1. The tests of
// remainingUntil() hold only as long as that function counts from the same clock and the same zero
// point.
quint64 nowInMicroseconds()
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch());
    return static_cast<quint64>(sinceEpoch.count()) / 1000;
}

} // namespace

// Slots ending in _data fill the table for the slot of the same name, which then runs once per
// row. Fixed rows pin down single rules, while the larger sets of inputs are judged by
// referenceParseAskFile(), so a change of the rules has to be made in both parsers.
class TestAskFileParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void crlfReadsLikeLf_data();
    void crlfReadsLikeLf();
    void largestFileIsReadToTheEnd();
    void linesAreReadAtEveryOffset();
    void everySetOfKeysAmongOtherLines();
    void agreesWithTheRulesOnRandomFiles_data();
    void agreesWithTheRulesOnRandomFiles();
    void boolean_data();
    void boolean();
    void remainingIsZeroWhenDue();
    void remainingOneMicrosecondAhead();
    void remainingSaturates();
};

// Each row gives the complete result expected, so a key that is read although it should be ignored
// fails the row just as a missing one does.
void TestAskFileParser::parse_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<AskFields>("expected");

    const QString socket = u"/run/user/1000/systemd/ask-password/sck.1"_s;

    QTest::newRow("empty file") << QByteArray() << AskFields();
    QTest::newRow("only blank lines") << "\n\n  \n\t\n"_ba << AskFields();
    QTest::newRow("no header") << "Socket=/s\nPID=5\n"_ba << AskFields();
    QTest::newRow("key before the header is ignored")
        << "Socket=/before\n[Ask]\nPID=5\n"_ba << AskFields {{u"PID"_s, u"5"_s}};
    QTest::newRow("key after the header is read")
        << ("[Ask]\nSocket=" + socket.toUtf8() + '\n') << AskFields {{u"Socket"_s, socket}};
    QTest::newRow("every accepted key")
        << "[Ask]\nSocket=/s\nMessage=Enter passphrase for disk\nIcon=drive-harddisk\nPID=4242\n"
           "NotAfter=123456789\nEcho=1\nSilent=no\n"_ba
        << AskFields {{u"Socket"_s, u"/s"_s},
                      {u"Message"_s, u"Enter passphrase for disk"_s},
                      {u"Icon"_s, u"drive-harddisk"_s},
                      {u"PID"_s, u"4242"_s},
                      {u"NotAfter"_s, u"123456789"_s},
                      {u"Echo"_s, u"1"_s},
                      {u"Silent"_s, u"no"_s}};
    QTest::newRow("header on the second line") << "\n[Ask]\nPID=5\n"_ba << AskFields {{u"PID"_s, u"5"_s}};
    QTest::newRow("final line without LF") << "[Ask]\nPID=5"_ba << AskFields {{u"PID"_s, u"5"_s}};

    QTest::newRow("header in lower case") << "[ask]\nPID=5\n"_ba << AskFields();
    QTest::newRow("header with a comment after it") << "[Ask] # agent\nPID=5\n"_ba << AskFields();
    QTest::newRow("header with spaces inside") << "[ Ask ]\nPID=5\n"_ba << AskFields();
    QTest::newRow("header without closing bracket") << "[Ask\nPID=5\n"_ba << AskFields();
    QTest::newRow("header with white space around it")
        << " \t[Ask]\t \r\nPID=5\n"_ba << AskFields {{u"PID"_s, u"5"_s}};
    // The bytes are U+00A0 before the header and U+3000 after it: white space is judged on decoded
    // characters, not on single bytes.
    QTest::newRow("header with non-ASCII white space around it")
        << "\xc2\xa0[Ask]\xe3\x80\x80\nPID=5\n"_ba << AskFields {{u"PID"_s, u"5"_s}};
    // The byte 0xff never occurs in valid UTF-8 and decodes to U+FFFD. That is not white space, so
    // trimming leaves it in front of the bracket and the line is no header.
    QTest::newRow("header behind a replacement character") << "\xff[Ask]\nPID=5\n"_ba << AskFields();
    QTest::newRow("other section closes it")
        << "[Ask]\nSocket=/s\n[Other]\nPID=5\n"_ba << AskFields {{u"Socket"_s, u"/s"_s}};
    QTest::newRow("empty header closes it") << "[Ask]\n[]\nPID=5\n"_ba << AskFields();
    QTest::newRow("second section reopens it, last value wins")
        << "[Ask]\nPID=5\n[Other]\nPID=6\n[Ask]\nPID=7\n"_ba << AskFields {{u"PID"_s, u"7"_s}};
    // The file is read from its end in blocks of many bytes. Here the later key line and the earlier
    // one lie in different blocks, with the header that drops the later line next to the earlier one.
    QTest::newRow("other section after a key brings back its earlier line")
        << "# " + QByteArray(80, 'x') + "\n[Ask]\nPID=5\n[Other]\n" + QByteArray(200, '\n') + "PID=6\n"
        << AskFields {{u"PID"_s, u"5"_s}};
    QTest::newRow("other section right before the last key closes it") << "[Ask]\n# " + QByteArray(80, 'x')
            + "\n[Other]\nPID=5\n" << AskFields();
    QTest::newRow("repeated key, last value wins")
        << "[Ask]\nMessage=first\nMessage=second\n"_ba << AskFields {{u"Message"_s, u"second"_s}};
    // This row and the next change between an ASCII and a non-ASCII value in both directions, so
    // that the later line must win whichever kind of value it carries.
    QTest::newRow("repeated key, non-ASCII value then ASCII value")
        << "[Ask]\nMessage=f\xc3\xbcr\nMessage=for\n"_ba << AskFields {{u"Message"_s, u"for"_s}};
    QTest::newRow("repeated key, ASCII value then non-ASCII value")
        << "[Ask]\nMessage=for\nMessage=f\xc3\xbcr\n"_ba << AskFields {{u"Message"_s, u"f\u00fcr"_s}};

    QTest::newRow("spaces around key, equals sign and value")
        << "[Ask]\n  Socket  =   /run/s  \n"_ba << AskFields {{u"Socket"_s, u"/run/s"_s}};
    QTest::newRow("tabs, vertical tabs and form feeds around")
        << "[Ask]\n\tPID\v=\f5\t\n"_ba << AskFields {{u"PID"_s, u"5"_s}};
    QTest::newRow("non-ASCII white space around key and value")
        << "[Ask]\n\xc2\xa0Socket\xe2\x80\x83=\xe3\x80\x80/run/s\xc2\x85\n"_ba
        << AskFields {{u"Socket"_s, u"/run/s"_s}};
    QTest::newRow("inner spaces of a value are kept")
        << "[Ask]\nMessage=Enter  the   passphrase\n"_ba
        << AskFields {{u"Message"_s, u"Enter  the   passphrase"_s}};
    QTest::newRow("key in lower case") << "[Ask]\nsocket=/s\npid=5\n"_ba << AskFields();
    QTest::newRow("key with inner space") << "[Ask]\nNot After=5\n"_ba << AskFields();
    QTest::newRow("unknown key") << "[Ask]\nAcceptCached=1\nId=cryptsetup\n"_ba << AskFields();
    QTest::newRow("value containing equals signs")
        << "[Ask]\nMessage=a=b=c\n"_ba << AskFields {{u"Message"_s, u"a=b=c"_s}};
    // The key is present with an empty value, which differs from an absent key: the agent's tests
    // expect no icon for "Icon=" but "dialog-password" when the line is missing. The comparison
    // does not tell a null QString from an empty one.
    QTest::newRow("line ending after the equals sign gives an empty value")
        << "[Ask]\nIcon=\n"_ba << AskFields {{u"Icon"_s, QString()}};
    QTest::newRow("value of white space only is empty")
        << "[Ask]\nIcon=  \t\n"_ba << AskFields {{u"Icon"_s, QString()}};
    QTest::newRow("line starting with an equals sign") << "[Ask]\n=Socket\n  =5\n"_ba << AskFields();
    QTest::newRow("line without equals sign") << "[Ask]\nSocket /s\nPID\n"_ba << AskFields();
    QTest::newRow("comment lines") << "[Ask]\n# Socket=/s\n  ; PID=5\n"_ba << AskFields();
    QTest::newRow("comment character inside the value")
        << "[Ask]\nMessage=a # b\nIcon=;x\n"_ba
        << AskFields {{u"Message"_s, u"a # b"_s}, {u"Icon"_s, u";x"_s}};
    QTest::newRow("comment behind non-ASCII white space") << "[Ask]\n\xc2\xa0# PID=5\n"_ba << AskFields();
    // Without an LF in between, "[Ask]\rPID=5" is a single line. It does not end with the bracket,
    // so no section is opened.
    QTest::newRow("CR alone does not end a line") << "[Ask]\rPID=5\n"_ba << AskFields();

    // The NUL has to survive for the agent to refuse such a path: cut off at the NUL, the value
    // could name a socket that exists.
    QTest::newRow("NUL byte inside a value is kept")
        << bytes("[Ask]\nSocket=/run/a\0b\n")
        << AskFields {{u"Socket"_s, QString(u"/run/a"_s + QChar(0) + u"b"_s)}};
    QTest::newRow("NUL byte inside a key") << bytes("[Ask]\nPI\0D=5\n") << AskFields();
    // NUL is not white space, so it is not trimmed from the key, and "PID" followed by a NUL is an
    // unknown key.
    QTest::newRow("NUL byte after a key") << bytes("[Ask]\nPID\0=5\nEcho\0\0=1\n") << AskFields();
    QTest::newRow("UTF-8 message")
        << "[Ask]\nMessage=Passwort f\xc3\xbcr \xc2\xab\xe2\x82\xac\xc2\xbb \xf0\x9f\x94\x91\n"_ba
        << AskFields {{u"Message"_s, u"Passwort f\u00fcr \u00ab\u20ac\u00bb \U0001F511"_s}};
    // One replacement character is expected per bad byte: 0xff gives one, 0xc3 without its second
    // byte gives one, and the cut-off sequence 0xe2 0x82 gives two. The "(" after 0xc3 is not
    // swallowed.
    QTest::newRow("invalid UTF-8 becomes replacement characters")
        << "[Ask]\nMessage=a\xff\xc3(b\xe2\x82\n"_ba
        << AskFields {{u"Message"_s, u"a\ufffd\ufffd(b\ufffd\ufffd"_s}};
    // Decoded carelessly, 0xc0 0xbd would yield 0x3d, the equals sign. The literal is split before
    // the 5 because 5 is a hexadecimal digit and would otherwise be taken into the escape \xbd.
    QTest::newRow("overlong encoding of an equals sign is no equals sign") << "[Ask]\nPID\xc0\xbd"
                                                                              "5\n"_ba
                                                                           << AskFields();
}

void TestAskFileParser::parse()
{
    QFETCH(QByteArray, content);
    QFETCH(AskFields, expected);
    QCOMPARE(parseAskFile(content), expected);
}

void TestAskFileParser::crlfReadsLikeLf_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("keys") << "[Ask]\nSocket=/s\nMessage=Disk\nPID=5\nEcho=yes\n"_ba;
    // "Icon=" becomes "Icon=" and a CR, which must still read as empty, and the last line has no
    // line ending at all.
    QTest::newRow("empty value and comment") << "# made by a test\n[Ask]\nIcon=\n; x\nPID=9"_ba;
    QTest::newRow("header closes") << "[Ask]\nPID=5\n[Other]\nPID=6\n"_ba;
}

void TestAskFileParser::crlfReadsLikeLf()
{
    QFETCH(QByteArray, content);
    // replace() changes the array it is called on, so it works on a copy; content is still needed
    // for the comparison.
    const QByteArray crlf = QByteArray(content).replace("\n", "\r\n");
    QCOMPARE(parseAskFile(crlf), parseAskFile(content));
    // Two empty results would also be equal, so this makes sure that something was read.
    QVERIFY(!parseAskFile(content).isEmpty());
}

// 1048576 bytes is the largest ask file the agent's tests expect to be accepted; one byte more is
// refused there.
void TestAskFileParser::largestFileIsReadToTheEnd()
{
    QByteArray content = "[Ask]\nMessage="_ba;
    const QByteArray last = "\nSocket=/s\n"_ba;
    content.append(1048576 - content.size() - last.size(), 'x');
    content.append(last);
    QCOMPARE(content.size(), 1048576);

    const AskFields fields = parseAskFile(content);
    QCOMPARE(fields.value(u"Socket"_s), u"/s"_s);
    QCOMPARE(fields.value(u"Message"_s).size(), 1048576 - 14 - last.size());
}

// The header and the key line sit at every offset of the first 160 bytes after a long first line, as
// the parser's scans may take bytes in groups.
void TestAskFileParser::linesAreReadAtEveryOffset()
{
    // The LFs at the end move the header and the key line away from the end of the file, where
    // reading begins, while their distance from the start stays at 101 bytes.
    for (int after = 0; after < 160; ++after) {
        const QByteArray content = QByteArray(100, '#') + "\n[Ask]\nPID=5\n" + QByteArray(after, '\n');
        if (parseAskFile(content) != AskFields {{u"PID"_s, u"5"_s}})
            QFAIL(qPrintable(u"with %1 LFs after the key line"_s.arg(after)));
    }
}

// Every set of keys in an "[Ask]" section, each key line among lines that do not matter, then every
// other key in a section after it that does not count.
void TestAskFileParser::everySetOfKeysAmongOtherLines()
{
    // The position in this list is the bit number in a set of keys: bit 0 is Socket, bit 6 is
    // Silent.
    static const QList<QByteArray> keyLines = {
        "Socket=/s\n"_ba,  "Message=m\n"_ba, "Icon=i\n"_ba,   "PID=5\n"_ba,
        "NotAfter=9\n"_ba, "Echo=1\n"_ba,    "Silent=1\n"_ba,
    };
    // 21 bytes four times over puts 84 bytes between one key line and the next. "Other=x" has an
    // equals sign, so it must be turned down by its key.
    const QByteArray filler = "# a comment\nOther=x\n\n"_ba.repeated(4);
    const auto linesOf = [&](int keys) {
        QByteArray lines;
        for (qsizetype i = 0; i < keyLines.size(); ++i) {
            // The shift binds tighter than the &. A set of 5, binary 101, selects Socket and Icon.
            if (keys >> i & 1)
                lines += keyLines.at(i) + filler;
        }
        return lines;
    };
    // Seven keys give 127, so the loop below goes through 128 sets, the empty one included.
    const int allKeys = (1 << keyLines.size()) - 1;
    for (int keys = 0; keys <= allKeys; ++keys) {
        const QByteArray askSection = filler + "[Ask]\n" + filler + linesOf(keys);
        // The second content adds the keys left out of the first under "[Other]". For the set 5
        // these are the other five, so reading past the closing header shows up as extra keys.
        for (const QByteArray &content :
             {askSection, askSection + "[Other]\n" + filler + linesOf(allKeys & ~keys)}) {
            const AskFields expected = referenceParseAskFile(content);
            if (parseAskFile(content) != expected)
                QFAIL(qPrintable(u"content %1"_s.arg(QString::fromLatin1(content.toPercentEncoding()))));
        }
    }
}

void TestAskFileParser::agreesWithTheRulesOnRandomFiles_data()
{
    QTest::addColumn<int>("rounds");
    QTest::addColumn<int>("fewestFragments");
    QTest::addColumn<int>("mostFragments");
    QTest::newRow("short files") << 20000 << 1 << 40;
    // Long enough for lines to begin on every offset of the blocks read at a time.
    QTest::newRow("files of many lines") << 2000 << 40 << 400;
}

// Files assembled from fragments that sit on every boundary the parser's shortcuts care about:
// ASCII and non-ASCII white space, invalid and truncated sequences, NUL, CR, comments and headers.
void TestAskFileParser::agreesWithTheRulesOnRandomFiles()
{
    QFETCH(int, rounds);
    QFETCH(int, fewestFragments);
    QFETCH(int, mostFragments);
    // A fragment listed more often is drawn more often: LF stands here three times so that enough
    // lines form. No fragment begins with a UTF-8 continuation byte, so the lone "\xc3" and
    // "\xe2\x82" stay incomplete whatever follows them.
    static const QList<QByteArray> fragments = {
        "[Ask]"_ba,
        "[ask]"_ba,
        "["_ba,
        "]"_ba,
        "Socket"_ba,
        "PID"_ba,
        "Message"_ba,
        "Icon"_ba,
        "Echo"_ba,
        "NotAfter"_ba,
        "Silent"_ba,
        "Other"_ba,
        "="_ba,
        "=="_ba,
        "#"_ba,
        ";"_ba,
        " "_ba,
        "\t"_ba,
        "\r"_ba,
        "\v\f"_ba,
        "\n"_ba,
        "\n"_ba,
        "\n"_ba,
        "\xc2\xa0"_ba,
        "\xc2\x85"_ba,
        "\xe3\x80\x80"_ba,
        "\xff"_ba,
        "\xc3"_ba,
        "\xe2\x82"_ba,
        "\xc3\xbc"_ba,
        "\xf0\x9f\x94\x91"_ba,
        "\xc0\xbd"_ba,
        "/run/s"_ba,
        "5"_ba,
        "x"_ba,
        QByteArray(1, '\0'),
        "\xef\xbb\xbf"_ba,
        QByteArray(20, ' '),
        QByteArray(40, 'x'),
        QByteArray(70, '\n'),
    };
    // The fixed seed makes each run test the same files, so a failure can be repeated. Changing
    // the fragments or their order changes the files.
    QRandomGenerator random(20240611);
    for (int round = 0; round < rounds; ++round) {
        QByteArray content;
        // The upper bound is exclusive: the row for short files gives 1 to 39 fragments, the other
        // one 40 to 399.
        const int count = random.bounded(fewestFragments, mostFragments);
        for (int i = 0; i < count; ++i)
            content += fragments.at(random.bounded(fragments.size()));
        const AskFields expected = referenceParseAskFile(content);
        const AskFields actual = parseAskFile(content);
        if (actual != expected)
            QFAIL(qPrintable(u"content %1"_s.arg(QString::fromLatin1(content.toPercentEncoding()))));
    }
}

void TestAskFileParser::boolean_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("expected");

    // Letter case does not matter, in any mixture.
    for (const QString &value :
         {u"1"_s, u"yes"_s, u"true"_s, u"on"_s, u"YES"_s, u"On"_s, u"TRUE"_s, u"tRuE"_s, u"oN"_s})
        QTest::newRow(qPrintable(value)) << value << true;
    // The value is taken as it is, without trimming, so " yes" and "1\n" are false; parseAskFile()
    // has already trimmed the white space around a value. The last entry is "YES" in full-width
    // letters, which must not match the ASCII word. The quotes in the row names make outer spaces
    // visible.
    for (const QString &value :
         {QString(), u"0"_s, u"no"_s, u"false"_s, u"off"_s, u"y"_s, u"2"_s, u"01"_s, u" yes"_s, u"yes "_s,
          u"1\n"_s, u"ye"_s, u"yess"_s, u"t"_s, u"\uff39\uff25\uff33"_s})
        QTest::newRow(qPrintable(value.isEmpty() ? u"empty"_s : u'"' + value + u'"')) << value << false;
}

void TestAskFileParser::boolean()
{
    QFETCH(QString, value);
    QFETCH(bool, expected);
    QCOMPARE(parseAskBoolean(value), expected);
}

void TestAskFileParser::remainingIsZeroWhenDue()
{
    const quint64 now = nowInMicroseconds();
    // The clock can only have moved on since now was read, so the deadline is reached whenever the
    // call happens.
    QCOMPARE(remainingUntil(now), std::chrono::nanoseconds::zero());
    QCOMPARE(remainingUntil(now - 1), std::chrono::nanoseconds::zero());
    QCOMPARE(remainingUntil(1), std::chrono::nanoseconds::zero());
    // Zero counts as long past here. The agent's tests expect NotAfter=0 to mean no deadline, so a
    // caller has to sort that case out before asking.
    QCOMPARE(remainingUntil(0), std::chrono::nanoseconds::zero());
}

void TestAskFileParser::remainingOneMicrosecondAhead()
{
    // Only a call that starts and ends within the same microsecond can see exactly one microsecond
    // left; the clock moving on in between may only shorten the answer to zero.
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const quint64 before = nowInMicroseconds();
        const std::chrono::nanoseconds remaining = remainingUntil(before + 1);
        const quint64 after = nowInMicroseconds();
        // The clock never runs backwards, so equal readings before and after prove that the call
        // saw the same microsecond. One such attempt settles the test.
        if (after == before) {
            QCOMPARE(remaining, std::chrono::nanoseconds(1000));
            return;
        }
        // The answer comes in whole microseconds; a value such as 400 ns fails here.
        QVERIFY(remaining == std::chrono::nanoseconds(1000) || remaining == std::chrono::nanoseconds::zero());
    }
    // Without a single attempt inside one microsecond the exact answer was never observable, so
    // the test is skipped, not failed.
    QSKIP("the monotonic clock never stood still for a microsecond");
}

void TestAskFileParser::remainingSaturates()
{
    // The largest count of nanoseconds in a signed 64-bit number is 9223372036854775807; this is
    // that value cut down to whole microseconds.
    constexpr std::chrono::nanoseconds largest(9223372036854775000);
    QCOMPARE(remainingUntil(std::numeric_limits<quint64>::max()), largest);
    // This is 2 to the power of 63, the first value that turns negative when taken as a signed
    // 64-bit number. It must give the largest wait, not a deadline already passed.
    QCOMPARE(remainingUntil(std::numeric_limits<quint64>::max() / 2 + 1), largest);

    // An hour ahead is an hour, give or take the time the call takes.
    const quint64 hour = 3600ULL * 1000 * 1000;
    const std::chrono::nanoseconds inAnHour = remainingUntil(nowInMicroseconds() + hour);
    // The test reads the clock before remainingUntil() does, so the answer can fall short of an
    // hour but never exceed it.
    QVERIFY(inAnHour <= std::chrono::hours(1));
    QVERIFY(inAnHour > std::chrono::hours(1) - std::chrono::minutes(1));
    QCOMPARE(inAnHour.count() % 1000, 0);
}

// The parser needs no window system, so a QCoreApplication is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestAskFileParser)
#include "tst_askfileparser.moc"
