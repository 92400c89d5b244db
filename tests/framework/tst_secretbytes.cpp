// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Every text here is test data, not a secret.
#include "processstatus.h"

#include <secretbytes.h>

#include <QTest>

#include <cerrno>
#include <utility>

namespace {

// Kilobytes of memory this process has locked.
qint64 lockedKilobytes()
{
    // VmLck covers the whole process, so callers compare readings taken before and after instead
    // of relying on one absolute value.
    return statusKilobytes("VmLck");
}

QByteArray bytesOf(const SecretBytes &secret)
{
    // The explicit size keeps NUL bytes in the copy, and an empty secret gives an empty array.
    return QByteArray(secret.data(), secret.size());
}

} // namespace

class TestSecretBytes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encodesAsToUtf8_data();
    void encodesAsToUtf8();
    void movesOwnership();
    void wipesWholeStringBuffer();
    void locksStringBuffer();
};

void TestSecretBytes::encodesAsToUtf8_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("prefix");

    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("prefix only") << QString() << QByteArray("-");
    QTest::newRow("ASCII") << QStringLiteral("correct horse battery staple") << QByteArray("+");
    // Seven ASCII characters, four of two bytes and the three-byte euro sign give 7 + 8 + 3 = 18
    // bytes, 19 with the prefix.
    QTest::newRow("two and three bytes") << QStringLiteral("pässwörd-Ω€ç") << QByteArray("+");
    QTest::newRow("surrogate pair") << QStringLiteral("key \U0001F511 here") << QByteArray("+");
    // A high surrogate with nothing after it must not make the encoder look for its partner past
    // the end of the text.
    QTest::newRow("lone high surrogate at the end") << QStringLiteral("abc") + QChar(0xd83d) << QByteArray();
    QTest::newRow("lone high surrogate inside")
        << QStringLiteral("a") + QChar(0xd83d) + QStringLiteral("b") << QByteArray("+");
    QTest::newRow("lone low surrogate") << QChar(0xdd11) + QStringLiteral("z") << QByteArray("+");
    QTest::newRow("long") << QStringLiteral("0123456789").repeated(300) << QByteArray("+");
}

void TestSecretBytes::encodesAsToUtf8()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, prefix);

    const SecretBytes secret = SecretBytes::fromUtf16(text, prefix);
    // Qt's own encoder supplies the expected bytes, so whatever it writes for a lone surrogate
    // must come out here as well.
    QCOMPARE(bytesOf(secret), prefix + text.toUtf8());
    QCOMPARE(secret.isEmpty(), prefix.isEmpty() && text.isEmpty());
}

void TestSecretBytes::movesOwnership()
{
    SecretBytes first = SecretBytes::fromUtf16(QStringLiteral("moved"));
    const char *bytes = first.data();
    SecretBytes second(std::move(first));
    QVERIFY(first.isEmpty());
    // The same address shows that the move hands over the allocation instead of copying the bytes.
    QVERIFY(second.data() == bytes);

    SecretBytes third = SecretBytes::fromUtf16(QStringLiteral("replaced"));
    third = std::move(second);
    QCOMPARE(bytesOf(third), QByteArray("moved"));
    third.clear();
    QVERIFY(third.isEmpty());
    QVERIFY(third.data() == nullptr);
}

void TestSecretBytes::wipesWholeStringBuffer()
{
    QString text;
    text.reserve(200);
    text.append(QStringLiteral("typed, then erased and typed again"));
    // Chopping shortens 34 characters to 24 but leaves old ones behind the new end, which the wipe
    // has to reach too.
    text.chop(10);
    // The second reference makes the buffer shared: a wipe that detached first would clear a fresh
    // copy and leave this one readable.
    const QString sharer = text;
    const qsizetype capacity = text.capacity();

    SecretBytes::wipeStorage(text);
    // Every character the buffer can hold reads zero, the unused capacity behind the text too, and
    // the string that shares it sees the same.
    QCOMPARE(text.size(), sharer.size());
    const ushort *data = sharer.utf16();
    for (qsizetype i = 0; i < capacity; ++i)
        QVERIFY2(data[i] == 0, qPrintable(QStringLiteral("character %1 is not wiped").arg(i)));

    QString literal = QStringLiteral("static data, not to be written");
    SecretBytes::wipeStorage(literal);
    QCOMPARE(literal, QStringLiteral("static data, not to be written"));
}

void TestSecretBytes::locksStringBuffer()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer replaces mlock() with a call that locks nothing and reports success");
#endif
    QString text;
    // 64 * 1024 UTF-16 units of two bytes each take 128 KiB, the amount the checks below expect.
    text.reserve(64 * 1024);
    text.append(QStringLiteral("locked"));
    const qint64 before = lockedKilobytes();
    if (!SecretBytes::lockStorage(text)) {
        // errno is examined straight after the failed call, before another call can change it.
        QVERIFY(errno == EPERM || errno == ENOMEM || errno == EAGAIN);
        QSKIP("RLIMIT_MEMLOCK does not allow locking 128 KiB here");
    }
    const qint64 locked = lockedKilobytes();
    // Whole pages are locked, so a buffer that starts in the middle of a page can add more than
    // 128 kB.
    QVERIFY2(locked >= before + 128,
             qPrintable(QStringLiteral("%1 kB locked, %2 before").arg(locked).arg(before)));
    SecretBytes::unlockStorage(text);
    QCOMPARE(lockedKilobytes(), before);
}

QTEST_GUILESS_MAIN(TestSecretBytes)
#include "tst_secretbytes.moc"
