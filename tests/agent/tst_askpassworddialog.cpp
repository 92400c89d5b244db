#include "testruntimedir.h"

#include <askpassworddialog.h>
#include <vpasswordlineedit.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Types text into the widget one character at a time, a surrogate pair being one character.
void typeText(QWidget *widget, QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.sliced(i, length).toString(),
                            Qt::NoModifier);
        i += length - 1;
    }
}

QLineEdit *passwordLine(const AskPasswordDialog &dialog)
{
    auto *line = dialog.findChild<VPasswordLineEdit *>();
    return line ? line->lineEdit() : nullptr;
}

} // namespace

// The passwords below are generated filler, never secrets; they are still compared as booleans so
// that a failure prints no password.
class TestAskPasswordDialog : public QObject
{
    Q_OBJECT

public:
    // The toolkit looks up the runtime directory as it starts: a private one, never the user's.
    static void initMain() { useTemporaryRuntimeDir(); }

private Q_SLOTS:
    void initTestCase();
    void presentsItselfAsTheFrameworkDialog();
    void limit_data();
    void limit();
    void shortenedPasswordIsAcceptedAfterRefusal();
};

void TestAskPasswordDialog::initTestCase()
{
    // The messages are checked in English, whatever language the developer's session asks for.
    qunsetenv("LANGUAGE");
}

void TestAskPasswordDialog::presentsItselfAsTheFrameworkDialog()
{
    AskPasswordDialog dialog;
    QCOMPARE(dialog.metaObject(), &VPasswordDialog::staticMetaObject);
    QVERIFY(!dialog.parent());
    QVERIFY(dialog.windowTitle().isEmpty());
    QVERIFY(!dialog.isModal());
    QVERIFY(!dialog.testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(passwordLine(dialog));
}

void TestAskPasswordDialog::limit_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");

    const QString threeBytes = u"\u20ac"_s;
    const QString fourBytes = u"\U0001F511"_s;
    QTest::newRow("2048 ASCII characters") << QString(2048, u'a') << true;
    QTest::newRow("2049 ASCII characters") << QString(2049, u'a') << false;
    QTest::newRow("682 three-byte characters") << threeBytes.repeated(682) << true;
    QTest::newRow("683 three-byte characters") << threeBytes.repeated(683) << false;
    QTest::newRow("512 characters outside the BMP") << fourBytes.repeated(512) << true;
    QTest::newRow("513 characters outside the BMP") << fourBytes.repeated(513) << false;
    QTest::newRow("2047 ASCII and one two-byte character") << QString(2047, u'a') + u"\u00e9"_s << false;
    QTest::newRow("empty") << QString() << true;
}

void TestAskPasswordDialog::limit()
{
    QFETCH(QString, password);
    QFETCH(bool, accepted);

    AskPasswordDialog dialog;
    QSignalSpy got(&dialog, &VPasswordDialog::gotPassword);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit *line = passwordLine(dialog);
    typeText(line, password);
    QVERIFY(dialog.password() == password);

    QTest::keyClick(line, Qt::Key_Return);

    if (accepted) {
        QCOMPARE(got.count(), 1);
        QVERIFY(got.at(0).at(0).toString() == password);
        QVERIFY(dialog.errorMessage().isEmpty());
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    } else {
        QCOMPARE(got.count(), 0);
        QCOMPARE(dialog.errorMessage(), u"The password must not exceed 2048 bytes."_s);
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.password() == password);
    }
}

void TestAskPasswordDialog::shortenedPasswordIsAcceptedAfterRefusal()
{
    AskPasswordDialog dialog;
    QSignalSpy got(&dialog, &VPasswordDialog::gotPassword);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit *line = passwordLine(dialog);

    const QString tooLong = u"\u00e9"_s.repeated(1025);
    typeText(line, tooLong);
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(got.count(), 0);
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.errorMessage().isEmpty());

    // A second confirmation of the same text is refused again.
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(got.count(), 0);
    QVERIFY(dialog.isVisible());

    QTest::keyClick(line, Qt::Key_End);
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(got.count(), 1);
    QVERIFY(got.at(0).at(0).toString() == tooLong.chopped(1));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(rejected.count(), 0);
}

QTEST_MAIN(TestAskPasswordDialog)
#include "tst_askpassworddialog.moc"
