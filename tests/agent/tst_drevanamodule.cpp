// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "testruntimedir.h"

#include <askpasswordagent.h>
#include <drevanalogging.h>
#include <drevanamodule.h>

#include <QApplication>
#include <QMetaObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Kept at namespace scope because a Qt message handler is a plain function pointer and can carry
// no state of its own.
QStringList loggedMessages;

void collectMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // The text is stored and passed on to no other handler, so what is logged while this one is
    // installed does not reach the test's output.
    loggedMessages.append(message);
}

// True when metaObject declares nothing of its own beyond what its base publishes.
bool addsNothing(const QMetaObject &metaObject)
{
    // Each count includes what is inherited and each offset is the number inherited, so equality
    // means nothing was added: one signal declared in a direct QObject subclass would make
    // methodCount() equal methodOffset() + 1. Constructors are not inherited, hence the comparison
    // with 0.
    return metaObject.methodCount() == metaObject.methodOffset()
        && metaObject.propertyCount() == metaObject.propertyOffset()
        && metaObject.enumeratorCount() == metaObject.enumeratorOffset()
        && metaObject.classInfoCount() == metaObject.classInfoOffset() && metaObject.constructorCount() == 0;
}

} // namespace

class tst_DrevanaModule : public QObject
{
    Q_OBJECT

public:
    // The toolkit looks up the runtime directory as it starts: a private one, never the user's.
    static void initMain() { useTemporaryRuntimeDir(); }

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void agentDirectoryFollowsRuntimeLocation_data();
    void agentDirectoryFollowsRuntimeLocation();
    void argumentsAreNotUsed_data();
    void argumentsAreNotUsed();
    void withoutParent();
    void metaObjectsAddNothing();
    void loggingCategoryDefaults();

private:
    QTemporaryDir runtime;
    QByteArray savedRuntime;
};

void tst_DrevanaModule::initTestCase()
{
    QVERIFY(runtime.isValid());
    savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // Never the developer's own runtime directory.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
}

void tst_DrevanaModule::cleanup()
{
    // Qt Test calls this after every data row as well, which undoes the path
    // agentDirectoryFollowsRuntimeLocation sets; argumentsAreNotUsed relies on runtime.path()
    // being back in place.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
}

void tst_DrevanaModule::agentDirectoryFollowsRuntimeLocation_data()
{
    QTest::addColumn<QString>("runtimeDir");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << runtime.path() << runtime.path() + QStringLiteral("/systemd/ask-password");
    // The folder is appended to the path as it stands, without tidying: a runtime directory of
    // "/tmp/x/" gives "/tmp/x//systemd/ask-password".
    QTest::newRow("trailing slash kept")
        << runtime.path() + u'/' << runtime.path() + QStringLiteral("//systemd/ask-password");
}

void tst_DrevanaModule::agentDirectoryFollowsRuntimeLocation()
{
    QFETCH(QString, runtimeDir);
    QFETCH(QString, expected);

    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), runtimeDir);
    QObject parent;
    // The parent on the stack owns the module, so it is deleted even when a failing check returns
    // early.
    auto *module = new DrevanaModule(&parent, {});
    const QList<AskPasswordAgent *> agents = module->findChildren<AskPasswordAgent *>();
    // Must come before first(), which may not be called on an empty list; a failing QCOMPARE
    // leaves the function.
    QCOMPARE(agents.size(), 1);
    QCOMPARE(agents.first()->parent(), module);
    QCOMPARE(agents.first()->askDirectory(), expected);
    // The test makes no such folder itself: building the module did. The second row meets the
    // folder left by the first, since a doubled slash names the same place.
    QVERIFY(QFileInfo(expected).isDir());
}

void tst_DrevanaModule::argumentsAreNotUsed_data()
{
    QTest::addColumn<QVariantList>("arguments");
    QTest::newRow("none") << QVariantList();
    // An integer, a string and an invalid variant, so that neither the number nor the type of the
    // arguments matters.
    QTest::newRow("some") << QVariantList {42, QStringLiteral("extra"), QVariant()};
}

void tst_DrevanaModule::argumentsAreNotUsed()
{
    QFETCH(QVariantList, arguments);

    QObject parent;
    auto *module = new DrevanaModule(&parent, arguments);
    QCOMPARE(module->parent(), &parent);
    QCOMPARE(module->findChildren<AskPasswordAgent *>().size(), 1);
    QCOMPARE(module->findChildren<AskPasswordAgent *>().first()->askDirectory(),
             runtime.path() + QStringLiteral("/systemd/ask-password"));
}

void tst_DrevanaModule::withoutParent()
{
    // With no parent to delete the module, the pointer has to own it.
    std::unique_ptr<DrevanaModule> module = std::make_unique<DrevanaModule>(nullptr, QVariantList());
    QCOMPARE(module->parent(), nullptr);
    QCOMPARE(module->findChildren<AskPasswordAgent *>().size(), 1);
}

void tst_DrevanaModule::metaObjectsAddNothing()
{
    const QMetaObject &module = DrevanaModule::staticMetaObject;
    QCOMPARE(module.className(), "DrevanaModule");
    QCOMPARE(module.superClass(), &ZONDModule::staticMetaObject);
    QVERIFY(addsNothing(module));

    const QMetaObject &agent = AskPasswordAgent::staticMetaObject;
    QCOMPARE(agent.className(), "AskPasswordAgent");
    QCOMPARE(agent.superClass(), &QObject::staticMetaObject);
    QVERIFY(addsNothing(agent));
}

void tst_DrevanaModule::loggingCategoryDefaults()
{
    QCOMPARE(DREVANA().categoryName(), "org.orv.drevana");
    QVERIFY(&DREVANA() == &DREVANA());
    // The category starts at the info level. Logging rules set in the environment or in Qt's
    // configuration would change these answers.
    QVERIFY(!DREVANA().isDebugEnabled());
    QVERIFY(DREVANA().isInfoEnabled());
    QVERIFY(DREVANA().isWarningEnabled());
    QVERIFY(DREVANA().isCriticalEnabled());

    loggedMessages.clear();
    // No check stands between installing the collector and restoring the previous handler: a
    // failing one would return early and leave the collector in place for the rest of the run.
    const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
    qCDebug(DREVANA) << "debug line";
    qCInfo(DREVANA) << "info line";
    qCWarning(DREVANA) << "warning line";
    qInstallMessageHandler(previous);
    QCOMPARE(loggedMessages, (QStringList {QStringLiteral("info line"), QStringLiteral("warning line")}));
}

QTEST_MAIN(tst_DrevanaModule)
#include "tst_drevanamodule.moc"
