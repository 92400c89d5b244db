// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// zond as a process on the offscreen platform with the test plug-ins: what it logs while loading, how
// it ends on SIGTERM and SIGINT, and how it starts itself again to bind every symbol at load.
#include "zondprocess.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <optional>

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

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The dynamic linker's trace (LD_DEBUG=files,bindings) of one process, line by line.
struct LinkerTrace
{
    explicit LinkerTrace(const QByteArray &text)
    {
        for (const QByteArray &line : text.split('\n'))
            lines.append(line.trimmed());
    }
    // How often the linker handed control to a program: once per exec.
    int starts() const
    {
        return int(std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
            return line.contains("transferring control: ");
        }));
    }
    // The symbols bound after the last start for objects that were bound before it: lazy bindings,
    // made on a symbol's first call. Objects opened later (plug-ins) are bound when they are opened.
    QByteArrayList lateBindings() const
    {
        qsizetype start = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines.at(i).contains("transferring control: "))
                start = i;
        }
        QSet<QByteArray> early;
        QByteArrayList late;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QByteArray &line = lines.at(i);
            const qsizetype at = line.indexOf("binding file ");
            if (at < 0)
                continue;
            const QByteArray file = line.mid(at + 13, line.indexOf(' ', at + 13) - at - 13);
            if (i < start)
                early.insert(file);
            else if (early.contains(file))
                late.append(line);
        }
        return late;
    }
    QByteArrayList lines;
};

} // namespace

class TestZondProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endsCleanlyOnSignal_data();
    void endsCleanlyOnSignal();
    void bindsEverySymbolAtLoad_data();
    void bindsEverySymbolAtLoad();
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

void TestZondProcess::bindsEverySymbolAtLoad_data()
{
    QTest::addColumn<std::optional<QByteArray>>("bindNow");
    QTest::addColumn<bool>("restarts");

    QTest::newRow("LD_BIND_NOW unset") << std::optional<QByteArray>() << true;
    // The dynamic linker binds lazily for an empty value, as if the variable were unset.
    QTest::newRow("LD_BIND_NOW empty") << std::optional<QByteArray>(""_ba) << true;
    // The user's own value: zond is bound at load already, and the variable stays.
    QTest::newRow("LD_BIND_NOW=1") << std::optional<QByteArray>("1"_ba) << false;
}

void TestZondProcess::bindsEverySymbolAtLoad()
{
    QFETCH(std::optional<QByteArray>, bindNow);
    QFETCH(bool, restarts);

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    ZondProcess zond;
    if (bindNow)
        zond.setEnvironmentVariable(u"LD_BIND_NOW"_s, QString::fromLatin1(*bindNow));
    zond.setEnvironmentVariable(u"LD_DEBUG"_s, u"files,bindings"_s);
    zond.setEnvironmentVariable(u"LD_DEBUG_OUTPUT"_s, scratch.filePath(u"linker"_s));
    QVERIFY(zond.start(pluginPath({u"autoloaded"_s})));
    QTRY_VERIFY_WITH_TIMEOUT(zond.log().contains("brisna.test.module: created autoloaded\n"), 30000);
    const pid_t pid = zond.processId();

    // Its own name, as pgrep, ps and the journal see it, not the "exe" of /proc/self/exe.
    QCOMPARE(readFile(u"/proc/%1/comm"_s.arg(pid)), "zond\n"_ba);
    const QByteArrayList environment = readFile(u"/proc/%1/environ"_s.arg(pid)).split('\0');
    QByteArrayList bindNowEntries;
    std::copy_if(environment.cbegin(), environment.cend(), std::back_inserter(bindNowEntries),
                 [](const QByteArray &entry) { return entry.startsWith("LD_BIND_NOW="); });
    QCOMPARE(bindNowEntries, restarts ? QByteArrayList() : QByteArrayList {"LD_BIND_NOW=" + *bindNow});

    QVERIFY(zond.stop(SIGTERM, 30000));
    QCOMPARE(zond.exitCode(), 0);
    const LinkerTrace trace(readFile(scratch.filePath(u"linker.%1"_s.arg(pid))));
    QCOMPARE(trace.starts(), restarts ? 2 : 1);
    const QByteArrayList late = trace.lateBindings();
    QVERIFY2(late.isEmpty(), late.mid(0, 5).join('\n').constData());
}

QTEST_GUILESS_MAIN(TestZondProcess)
#include "tst_zondprocess.moc"
