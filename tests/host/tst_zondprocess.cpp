// zond as a process on the offscreen platform with the test plug-ins: what it logs while loading, and
// how it ends on SIGTERM and SIGINT.
#include "zondprocess.h"

#include <QTest>

#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

QString pluginPath(const QStringList &roots)
{
    QStringList folders;
    for (const QString &root : roots)
        folders.append(QStringLiteral(HOSTTEST_PLUGIN_ROOT) + u'/' + root);
    return folders.join(u':');
}

// True when the lines appear in log in this order.
bool inOrder(const QByteArray &log, const QList<QByteArray> &lines)
{
    qsizetype from = 0;
    for (const QByteArray &line : lines) {
        from = log.indexOf(line + '\n', from);
        if (from < 0)
            return false;
        from += line.size();
    }
    return true;
}

} // namespace

class TestZondProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsCleanlyOnSignal_data();
    void endsCleanlyOnSignal();
};

void TestZondProcess::endsCleanlyOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("SIGTERM") << int(SIGTERM) << "SIGTERM"_ba;
    QTest::newRow("SIGINT") << int(SIGINT) << "SIGINT"_ba;
}

void TestZondProcess::endsCleanlyOnSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, name);

    ZondProcess zond;
    QVERIFY(zond.start(pluginPath({u"unloadable"_s, u"notautoloaded"_s, u"autoloaded"_s})));
    QTRY_VERIFY_WITH_TIMEOUT(zond.log().contains("brisna.test.module: created autoloaded\n"), 30000);
    QVERIFY2(zond.log().contains("org.orv.brisna.zond: Could not load module \"unloadable\": "), zond.log());
    QVERIFY2(!zond.log().contains("created notautoloaded"), zond.log());

    QVERIFY(zond.stop(signalNumber, 30000));
    QCOMPARE(zond.exitStatus(), QProcess::NormalExit);
    QCOMPARE(zond.exitCode(), 0);
    // The module goes while the application exists, and so does what it left for deferred deletion.
    QVERIFY2(inOrder(zond.log(),
                     {"org.orv.brisna.zond: Quitting on " + name,
                      "brisna.test.module: deleted autoloaded while the application exists",
                      "brisna.test.module: leftover of autoloaded deleted while the application exists"}),
             zond.log());
}

QTEST_GUILESS_MAIN(TestZondProcess)
#include "tst_zondprocess.moc"
