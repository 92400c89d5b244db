// Every "password" typed here is dummy test data that is obviously not a secret, so comparing it in
// the open is harmless.

#include <vpasswordlineedit.h>

#include "testruntimedir.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

Q_DECLARE_METATYPE(VPassword::RevealMode)

namespace {

const QString dummyText = QStringLiteral("not-a-secret");

// The action behind the trailing reveal button of the line.
QAction *revealAction(const VPasswordLineEdit &edit)
{
    const QList<QAction *> actions = edit.lineEdit()->actions();
    return actions.size() == 1 ? actions.first() : nullptr;
}

// The button the line shows for the reveal action, as the user sees it.
QToolButton *revealButton(const VPasswordLineEdit &edit)
{
    QAction *action = revealAction(edit);
    const QList<QToolButton *> buttons = edit.lineEdit()->findChildren<QToolButton *>();
    for (QToolButton *button : buttons) {
        if (button->defaultAction() == action)
            return button;
    }
    return nullptr;
}

// The allocation that holds the line's text.
const void *storageOf(const VPasswordLineEdit &edit)
{
    QString text = edit.lineEdit()->text();
    return text.data_ptr().d_ptr();
}

void typeText(VPasswordLineEdit &edit, const QString &text)
{
    QTest::keyClicks(edit.lineEdit(), text);
}

} // namespace

class TestVPasswordLineEdit : public QObject
{
    Q_OBJECT

public:
    static void initMain() { useTemporaryRuntimeDir(); }

private Q_SLOTS:
    void defaults();
    void revealControl_data();
    void revealControl();
    void toggleReveal_data();
    void toggleReveal();
    void withdrawingRevealHidesText_data();
    void withdrawingRevealHidesText();
    void onlyNewIgnoresPresetText();
    void noEchoNeverShowsNothing();
    void hiddenTextCannotBeCopied();
    void passwordChangedFollowsText();
    void typingStaysInOneBuffer();
    void editsKeepCursorAndSelection();
};

void TestVPasswordLineEdit::defaults()
{
    VPasswordLineEdit edit;

    QCOMPARE(edit.echoMode(), QLineEdit::Password);
    QCOMPARE(edit.lineEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(edit.revealPasswordMode(), VPassword::RevealMode::OnlyNew);
    QCOMPARE(edit.focusProxy(), edit.lineEdit());
    QVERIFY(!edit.lineEdit()->accessibleName().isEmpty());

    const Qt::InputMethodHints hints = edit.lineEdit()->inputMethodHints();
    QVERIFY(hints.testFlag(Qt::ImhSensitiveData));
    QVERIFY(hints.testFlag(Qt::ImhNoPredictiveText));
    QVERIFY(hints.testFlag(Qt::ImhNoAutoUppercase));
    QVERIFY(hints.testFlag(Qt::ImhHiddenText));

    QVERIFY(revealAction(edit));
    QVERIFY(!edit.isRevealControlVisible());
    QCOMPARE(revealAction(edit)->toolTip(), QStringLiteral("Show password"));
    QVERIFY(!revealAction(edit)->icon().isNull());
}

void TestVPasswordLineEdit::revealControl_data()
{
    QTest::addColumn<VPassword::RevealMode>("mode");
    QTest::addColumn<QLineEdit::EchoMode>("echo");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("typed");
    QTest::addColumn<bool>("offered");

    using M = VPassword::RevealMode;
    QTest::newRow("only-new, typed") << M::OnlyNew << QLineEdit::Password << dummyText << true << true;
    QTest::newRow("only-new, set") << M::OnlyNew << QLineEdit::Password << dummyText << false << false;
    QTest::newRow("only-new, empty") << M::OnlyNew << QLineEdit::Password << QString() << false << false;
    QTest::newRow("always, typed") << M::Always << QLineEdit::Password << dummyText << true << true;
    QTest::newRow("always, set") << M::Always << QLineEdit::Password << dummyText << false << true;
    QTest::newRow("always, empty") << M::Always << QLineEdit::Password << QString() << false << false;
    QTest::newRow("never, typed") << M::Never << QLineEdit::Password << dummyText << true << false;
    QTest::newRow("never, set") << M::Never << QLineEdit::Password << dummyText << false << false;
    QTest::newRow("never, no echo") << M::Never << QLineEdit::NoEcho << dummyText << true << false;
    QTest::newRow("always, no echo") << M::Always << QLineEdit::NoEcho << dummyText << true << true;
    // Nothing to reveal when the text is shown anyway.
    QTest::newRow("always, normal echo") << M::Always << QLineEdit::Normal << dummyText << true << false;
}

void TestVPasswordLineEdit::revealControl()
{
    QFETCH(VPassword::RevealMode, mode);
    QFETCH(QLineEdit::EchoMode, echo);
    QFETCH(QString, text);
    QFETCH(bool, typed);
    QFETCH(bool, offered);

    VPasswordLineEdit edit;
    edit.setEchoMode(echo);
    edit.setRevealPasswordMode(mode);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));

    if (typed)
        typeText(edit, text);
    else
        edit.setPassword(text);

    QCOMPARE(edit.isRevealControlVisible(), offered);
    QToolButton *button = revealButton(edit);
    QVERIFY(button);
    QTRY_COMPARE(button->isVisibleTo(edit.lineEdit()), offered);
    QCOMPARE(edit.lineEdit()->echoMode(), echo);
}

void TestVPasswordLineEdit::toggleReveal_data()
{
    QTest::addColumn<QLineEdit::EchoMode>("echo");

    QTest::newRow("password") << QLineEdit::Password;
    QTest::newRow("no echo") << QLineEdit::NoEcho;
    QTest::newRow("password echo on edit") << QLineEdit::PasswordEchoOnEdit;
}

void TestVPasswordLineEdit::toggleReveal()
{
    QFETCH(QLineEdit::EchoMode, echo);

    VPasswordLineEdit edit;
    edit.setEchoMode(echo);
    edit.setRevealPasswordMode(VPassword::RevealMode::Always);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    typeText(edit, dummyText);
    QVERIFY(edit.isRevealControlVisible());

    QToolButton *button = revealButton(edit);
    QVERIFY(button);
    QTRY_VERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(edit.lineEdit()->echoMode(), QLineEdit::Normal);
    QCOMPARE(edit.lineEdit()->displayText(), dummyText);
    QCOMPARE(edit.echoMode(), echo);
    QCOMPARE(revealAction(edit)->toolTip(), QStringLiteral("Hide password"));

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(edit.lineEdit()->echoMode(), echo);
    QCOMPARE(revealAction(edit)->toolTip(), QStringLiteral("Show password"));
    QCOMPARE(edit.password(), dummyText);
}

void TestVPasswordLineEdit::withdrawingRevealHidesText_data()
{
    QTest::addColumn<QString>("change");

    QTest::newRow("reveal mode never") << QStringLiteral("never");
    QTest::newRow("text set by the program") << QStringLiteral("set");
    QTest::newRow("cleared") << QStringLiteral("clear");
    QTest::newRow("erased by the user") << QStringLiteral("erase");
    QTest::newRow("echo mode set again") << QStringLiteral("echo");
}

// Whenever revealing stops being offered, or the echo mode is set anew, the text must not stay
// readable.
void TestVPasswordLineEdit::withdrawingRevealHidesText()
{
    QFETCH(QString, change);

    VPasswordLineEdit edit;
    typeText(edit, dummyText);
    QVERIFY(edit.isRevealControlVisible());
    revealAction(edit)->trigger();
    QCOMPARE(edit.lineEdit()->echoMode(), QLineEdit::Normal);

    if (change == QLatin1String("never")) {
        edit.setRevealPasswordMode(VPassword::RevealMode::Never);
    } else if (change == QLatin1String("set")) {
        edit.setPassword(QStringLiteral("preset-dummy"));
    } else if (change == QLatin1String("clear")) {
        edit.clear();
    } else if (change == QLatin1String("erase")) {
        edit.lineEdit()->selectAll();
        QTest::keyClick(edit.lineEdit(), Qt::Key_Backspace);
    } else {
        edit.setEchoMode(QLineEdit::Password);
    }

    QCOMPARE(edit.lineEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(revealAction(edit)->toolTip(), QStringLiteral("Show password"));
    if (change != QLatin1String("echo"))
        QVERIFY(!edit.isRevealControlVisible());

    // New typing offers the control again, but never reveals by itself.
    if (change != QLatin1String("never")) {
        edit.lineEdit()->selectAll();
        QTest::keyClick(edit.lineEdit(), Qt::Key_Backspace);
        typeText(edit, QStringLiteral("retyped-dummy"));
        QVERIFY(edit.isRevealControlVisible());
        QCOMPARE(edit.lineEdit()->echoMode(), QLineEdit::Password);
    }
}

// A password put in by the program stays unrevealable while any of it is in the line: appending to
// it, or replacing part of it, must not unlock it.
void TestVPasswordLineEdit::onlyNewIgnoresPresetText()
{
    VPasswordLineEdit edit;
    edit.setPassword(QStringLiteral("preset-dummy"));
    QVERIFY(!edit.isRevealControlVisible());

    edit.lineEdit()->end(false);
    typeText(edit, QStringLiteral("-more"));
    QVERIFY(!edit.isRevealControlVisible());

    edit.lineEdit()->setSelection(0, 3);
    typeText(edit, QStringLiteral("x"));
    QVERIFY(!edit.isRevealControlVisible());

    edit.lineEdit()->selectAll();
    QTest::keyClick(edit.lineEdit(), Qt::Key_Delete);
    QVERIFY(edit.password().isEmpty());
    typeText(edit, dummyText);
    QVERIFY(edit.isRevealControlVisible());
}

void TestVPasswordLineEdit::noEchoNeverShowsNothing()
{
    VPasswordLineEdit edit;
    edit.setEchoMode(QLineEdit::NoEcho);
    edit.setRevealPasswordMode(VPassword::RevealMode::Never);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    typeText(edit, dummyText);

    QVERIFY(edit.lineEdit()->displayText().isEmpty());
    QVERIFY(!edit.isRevealControlVisible());
    QToolButton *button = revealButton(edit);
    QVERIFY(button);
    QVERIFY(!button->isVisibleTo(edit.lineEdit()));
    QCOMPARE(edit.lineEdit()->echoMode(), QLineEdit::NoEcho);
    QCOMPARE(edit.password(), dummyText);
}

void TestVPasswordLineEdit::hiddenTextCannotBeCopied()
{
    VPasswordLineEdit edit;
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));

    typeText(edit, dummyText);
    edit.lineEdit()->selectAll();
    QTest::keySequence(edit.lineEdit(), QKeySequence::Copy);
    QCOMPARE(clipboard->text(), QStringLiteral("before"));
    QCOMPARE(edit.password(), dummyText);

    // Cutting hidden text only deletes it.
    QTest::keySequence(edit.lineEdit(), QKeySequence::Cut);
    QCOMPARE(clipboard->text(), QStringLiteral("before"));
    QVERIFY(edit.password().isEmpty());
    QVERIFY(edit.lineEdit()->text().isEmpty());
}

void TestVPasswordLineEdit::passwordChangedFollowsText()
{
    VPasswordLineEdit edit;
    QSignalSpy spy(&edit, &VPasswordLineEdit::passwordChanged);

    typeText(edit, QStringLiteral("ab"));
    edit.setPassword(QStringLiteral("preset-dummy"));
    edit.clear();

    QCOMPARE(spy.count(), 4);
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("ab"));
    QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("preset-dummy"));
    QVERIFY(spy.at(3).at(0).toString().isEmpty());
}

void TestVPasswordLineEdit::typingStaysInOneBuffer()
{
    VPasswordLineEdit edit;
    typeText(edit, QStringLiteral("x"));
    const void *storage = storageOf(edit);

    // Growing key by key to the longest password an agent accepts, and editing in front of it, never
    // moves the text: every buffer left behind would hold a copy of what was typed so far.
    typeText(edit, QStringLiteral("0123456789abcdef").repeated(128).left(2047));
    edit.lineEdit()->home(false);
    typeText(edit, QStringLiteral("front"));
    QCOMPARE(edit.password().size(), 2053);
    QCOMPARE(storageOf(edit), storage);

    // Past its room the text moves to a larger buffer of the line's own, and still types on.
    typeText(edit, QStringLiteral("y").repeated(VPasswordLineEdit::reservedCharacters / 3));
    QVERIFY(storageOf(edit) != storage);
    QCOMPARE(edit.password().size(), 2053 + VPasswordLineEdit::reservedCharacters / 3);
}

void TestVPasswordLineEdit::editsKeepCursorAndSelection()
{
    VPasswordLineEdit edit;
    typeText(edit, QStringLiteral("abcdef"));
    edit.lineEdit()->setCursorPosition(2);
    typeText(edit, QStringLiteral("X"));
    QCOMPARE(edit.password(), QStringLiteral("abXcdef"));
    QCOMPARE(edit.lineEdit()->cursorPosition(), 3);

    QTest::keyClick(edit.lineEdit(), Qt::Key_Backspace);
    QCOMPARE(edit.password(), QStringLiteral("abcdef"));
    QCOMPARE(edit.lineEdit()->cursorPosition(), 2);

    edit.lineEdit()->setSelection(1, 3);
    typeText(edit, QStringLiteral("Y"));
    QCOMPARE(edit.password(), QStringLiteral("aYef"));
    QCOMPARE(edit.lineEdit()->cursorPosition(), 2);

    // The history that undo would need is dropped with every change.
    QVERIFY(!edit.lineEdit()->isUndoAvailable());
    edit.setEchoMode(QLineEdit::Normal);
    typeText(edit, QStringLiteral("Z"));
    QVERIFY(!edit.lineEdit()->isUndoAvailable());
    QTest::keySequence(edit.lineEdit(), QKeySequence::Undo);
    QCOMPARE(edit.password(), QStringLiteral("aYZef"));
}

QTEST_MAIN(TestVPasswordLineEdit)
#include "tst_vpasswordlineedit.moc"
