// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The texts here are dummy test data, not secrets.

#include <secretstring.h>

#include <QTest>

#include <sys/resource.h>

class TestSecretString : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replace_data();
    void replace();
    void editsAlternateBetweenTwoBuffers();
    void heldTextStaysIntact();
    void releasedBufferIsOverwritten();
    void copiesHeldElsewhereAreLeftAlone();
    void growsPastItsRoom();
    void worksWithoutLockedMemory();
};

void TestSecretString::replace_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("removed");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("after");

    QTest::newRow("into empty") << QString() << 0 << 0 << QStringLiteral("abc") << QStringLiteral("abc");
    QTest::newRow("append") << QStringLiteral("abc") << 3 << 0 << QStringLiteral("d")
                            << QStringLiteral("abcd");
    QTest::newRow("in front") << QStringLiteral("abc") << 0 << 0 << QStringLiteral("x")
                              << QStringLiteral("xabc");
    QTest::newRow("remove") << QStringLiteral("abcdef") << 1 << 3 << QString() << QStringLiteral("aef");
    QTest::newRow("replace") << QStringLiteral("abcdef") << 2 << 2 << QStringLiteral("XYZ")
                             << QStringLiteral("abXYZef");
    QTest::newRow("remove all") << QStringLiteral("abc") << 0 << 3 << QString() << QString();
    // Out of range, the edit is held to the text.
    QTest::newRow("position past the end")
        << QStringLiteral("abc") << 10 << 2 << QStringLiteral("d") << QStringLiteral("abcd");
    QTest::newRow("too much removed") << QStringLiteral("abc") << 1 << 10 << QString() << QStringLiteral("a");
    QTest::newRow("negative position")
        << QStringLiteral("abc") << -4 << 1 << QString() << QStringLiteral("bc");
}

void TestSecretString::replace()
{
    QFETCH(QString, before);
    QFETCH(int, position);
    QFETCH(int, removed);
    QFETCH(QString, inserted);
    QFETCH(QString, after);

    SecretString secret;
    secret.assign(before);
    QCOMPARE(secret.text(), before);
    QCOMPARE(secret.replace(position, removed, inserted), after);
    QCOMPARE(secret.text(), after);
}

void TestSecretString::editsAlternateBetweenTwoBuffers()
{
    SecretString secret;
    const void *first = SecretString::storageOf(secret.assign(u"a"));
    const void *second = SecretString::storageOf(secret.replace(1, 0, u"b"));
    QVERIFY(first && second && first != second);
    for (int i = 0; i < 100; ++i) {
        secret.releaseUnused();
        const void *storage = SecretString::storageOf(secret.replace(0, 0, u"c"));
        QCOMPARE(storage, i % 2 == 0 ? first : second);
    }
    QCOMPARE(secret.text().size(), 102);
}

// The string handed out last is what a line edit shows: the next edit must not write into it.
void TestSecretString::heldTextStaysIntact()
{
    SecretString secret;
    QString shown = secret.assign(u"abc");
    secret.replace(0, 3, u"xyz");
    secret.releaseUnused();
    QCOMPARE(shown, QStringLiteral("abc"));
    // A third edit finds the first buffer still held, and leaves it alone.
    const void *held = SecretString::storageOf(shown);
    QVERIFY(SecretString::storageOf(secret.replace(0, 0, u"1")) != held);
    QCOMPARE(shown, QStringLiteral("abc"));
    QCOMPARE(secret.text(), QStringLiteral("1xyz"));
}

void TestSecretString::releasedBufferIsOverwritten()
{
    SecretString secret;
    secret.assign(u"abc");
    // The buffer stays allocated as the spare one, so reading it is sound.
    const QChar *previous = secret.text().constData();
    secret.assign(u"defg");
    secret.releaseUnused();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(previous[i].unicode(), u'\0');
    QCOMPARE(secret.text(), QStringLiteral("defg"));
}

// A copy handed over is overwritten only once nobody else holds it: whoever still does reads it
// intact.
void TestSecretString::copiesHeldElsewhereAreLeftAlone()
{
    SecretString secret;
    QString copy = QStringLiteral("copy of the text").repeated(2);
    const QString other = copy;
    secret.overwriteWhenReleased(copy);
    copy = QString();
    secret.releaseUnused();
    QCOMPARE(other, QStringLiteral("copy of the text").repeated(2));
}

void TestSecretString::growsPastItsRoom()
{
    SecretString secret(16);
    secret.assign(QStringLiteral("0123456789"));
    const QString longer = QStringLiteral("abcdefghij").repeated(10);
    QCOMPARE(secret.replace(10, 0, longer), QStringLiteral("0123456789") + longer);
    secret.releaseUnused();
    QCOMPARE(secret.replace(0, 1, u""), QStringLiteral("123456789") + longer);
}

// Where no memory may be locked, the text is kept all the same.
void TestSecretString::worksWithoutLockedMemory()
{
    rlimit previous {};
    QCOMPARE(getrlimit(RLIMIT_MEMLOCK, &previous), 0);
    rlimit none = previous;
    none.rlim_cur = 0;
    QCOMPARE(setrlimit(RLIMIT_MEMLOCK, &none), 0);
    {
        SecretString secret;
        secret.assign(u"abc");
        QCOMPARE(secret.replace(3, 0, u"d"), QStringLiteral("abcd"));
    }
    QCOMPARE(setrlimit(RLIMIT_MEMLOCK, &previous), 0);
}

QTEST_GUILESS_MAIN(TestSecretString)
#include "tst_secretstring.moc"
