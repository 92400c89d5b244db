// Every "password" typed here is dummy test data that is obviously not a secret, so comparing it in
// the open is harmless.

#include <secretstring.h>
#include <vpasswordlineedit.h>

#include "testruntimedir.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

Q_DECLARE_METATYPE(VPassword::RevealMode)

namespace {

const QString dummyText = QStringLiteral("not-a-secret");

// The button that reveals the text, beside the line.
QToolButton *revealButton(const VPasswordLineEdit &edit)
{
    return edit.findChild<QToolButton *>(QStringLiteral("revealPasswordButton"));
}

void typeText(VPasswordLineEdit &edit, const QString &text)
{
    QTest::keyClicks(edit.lineEdit(), text);
}

// What an accessibility bridge is told of an event, as text: "insert 3 1 *" for one character inserted
// at offset 3 (the last field is the text carried, each masked character written as "*").
struct RecordedEvent
{
    QObject *object = nullptr;
    QAccessible::Event type = QAccessible::InvalidEvent;
    QString description;
    // Every text the event carried, for the check that none of it was typed.
    QString carried;
};

QList<RecordedEvent> recordedEvents;

// Masked characters as "*", anything else as it is.
QString shown(const QString &text)
{
    QString result = text;
    result.replace(QChar(0x25cf), u'*');
    return result;
}

// The handler a test (or another part of the program) had installed before any password line existed;
// the line's masking must pass events on to it.
void recordEvent(QAccessibleEvent *event)
{
    RecordedEvent recorded;
    recorded.object = event->object();
    recorded.type = event->type();
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto *e = static_cast<QAccessibleTextInsertEvent *>(event);
        recorded.carried = e->textInserted();
        recorded.description = QStringLiteral("insert %1 %2 %3")
                                   .arg(e->changePosition())
                                   .arg(e->textInserted().size())
                                   .arg(shown(e->textInserted()));
        break;
    }
    case QAccessible::TextRemoved: {
        auto *e = static_cast<QAccessibleTextRemoveEvent *>(event);
        recorded.carried = e->textRemoved();
        recorded.description = QStringLiteral("remove %1 %2 %3")
                                   .arg(e->changePosition())
                                   .arg(e->textRemoved().size())
                                   .arg(shown(e->textRemoved()));
        break;
    }
    case QAccessible::TextUpdated: {
        auto *e = static_cast<QAccessibleTextUpdateEvent *>(event);
        recorded.carried = e->textRemoved() + e->textInserted();
        recorded.description = QStringLiteral("update %1 %2 %3")
                                   .arg(e->changePosition())
                                   .arg(shown(e->textRemoved()), shown(e->textInserted()));
        break;
    }
    case QAccessible::ValueChanged:
        recorded.carried = static_cast<QAccessibleValueChangeEvent *>(event)->value().toString();
        recorded.description = QStringLiteral("value");
        break;
    case QAccessible::TextCaretMoved:
        recorded.description = QStringLiteral("caret %1")
                                   .arg(static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition());
        break;
    default:
        recorded.description = QStringLiteral("other");
        break;
    }
    recordedEvents.append(recorded);
}

// The text events recorded for object, described.
QStringList textEventsOf(QObject *object)
{
    QStringList events;
    for (const RecordedEvent &event : std::as_const(recordedEvents)) {
        if (event.object != object)
            continue;
        if (event.type == QAccessible::TextInserted || event.type == QAccessible::TextRemoved
            || event.type == QAccessible::TextUpdated)
            events.append(event.description);
    }
    return events;
}

// Whether any event recorded for object carried one of the characters of typed.
bool anyEventCarries(QObject *object, QStringView typed)
{
    for (const RecordedEvent &event : std::as_const(recordedEvents)) {
        if (event.object != object)
            continue;
        for (QChar c : typed) {
            if (event.carried.contains(c))
                return true;
        }
    }
    return false;
}

// Whether any caret or selection event was recorded for object.
bool anyCaretEvent(QObject *object)
{
    for (const RecordedEvent &event : std::as_const(recordedEvents)) {
        if (event.object == object
            && (event.type == QAccessible::TextCaretMoved || event.type == QAccessible::TextSelectionChanged))
            return true;
    }
    return false;
}

// Turns the platform's accessibility on or off, as a screen reader starting or leaving would.
void setAccessibilityActive(bool active)
{
    QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
    QVERIFY(platform);
    platform->setActive(active);
    QCOMPARE(QAccessible::isActive(), active);
}

// Everything the text interface of line answers, for offsets 0 to the end and the caret (-2), joined.
QString everythingTold(QAccessibleInterface *iface)
{
    QAccessibleTextInterface *text = iface->textInterface();
    QString told;
    const int count = text->characterCount();
    told += text->text(0, count) + text->text(0, 1000) + iface->text(QAccessible::Value)
        + iface->text(QAccessible::Name) + iface->text(QAccessible::Description);
    const QList<QAccessible::TextBoundaryType> boundaries {
        QAccessible::CharBoundary,      QAccessible::WordBoundary, QAccessible::SentenceBoundary,
        QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary};
    for (int offset = -2; offset <= count + 1; ++offset) {
        told += text->text(offset, offset + 1);
        for (QAccessible::TextBoundaryType boundary : boundaries) {
            int start = 0;
            int end = 0;
            told += text->textAtOffset(offset, boundary, &start, &end);
            told += text->textBeforeOffset(offset, boundary, &start, &end);
            told += text->textAfterOffset(offset, boundary, &start, &end);
        }
        int start = 0;
        int end = 0;
        told += text->attributes(offset, &start, &end);
    }
    return told;
}

} // namespace

class TestVPasswordLineEdit : public QObject
{
    Q_OBJECT

public:
    static void initMain()
    {
        useTemporaryRuntimeDir();
        QAccessible::installUpdateHandler(recordEvent);
    }

private Q_SLOTS:
    void cleanup();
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
    void typingStaysInTwoBuffers();
    void editsKeepCursorAndSelection();
    void accessibleEventsAreMasked_data();
    void accessibleEventsAreMasked();
    void accessibleQueriesAreMasked_data();
    void accessibleQueriesAreMasked();
    void accessibleRelations();
};

void TestVPasswordLineEdit::cleanup()
{
    if (QAccessible::isActive())
        setAccessibilityActive(false);
    recordedEvents.clear();
}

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

    QVERIFY(revealButton(edit));
    QVERIFY(!edit.isRevealControlVisible());
    QCOMPARE(revealButton(edit)->toolTip(), QStringLiteral("Show password"));
    QVERIFY(!revealButton(edit)->icon().isNull());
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
    QTRY_COMPARE(button->isVisibleTo(&edit), offered);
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
    QCOMPARE(revealButton(edit)->toolTip(), QStringLiteral("Hide password"));

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(edit.lineEdit()->echoMode(), echo);
    QCOMPARE(revealButton(edit)->toolTip(), QStringLiteral("Show password"));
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
    revealButton(edit)->click();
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
    QCOMPARE(revealButton(edit)->toolTip(), QStringLiteral("Show password"));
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
    QVERIFY(!button->isVisibleTo(&edit));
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

void TestVPasswordLineEdit::typingStaysInTwoBuffers()
{
    VPasswordLineEdit edit;
    QSet<const void *> storages;
    connect(&edit, &VPasswordLineEdit::passwordChanged, &edit,
            [&](const QString &text) { storages.insert(SecretString::storageOf(text)); });

    // Growing key by key to the longest password an agent accepts, and editing in front of it, keeps
    // the text in the line's two buffers: every other buffer left behind would hold a copy of what was
    // typed so far.
    typeText(edit, QStringLiteral("0123456789abcdef").repeated(128).left(2048));
    edit.lineEdit()->home(false);
    typeText(edit, QStringLiteral("front"));
    QCOMPARE(edit.password().size(), 2053);
    QCOMPARE(storages.size(), 2);

    // Past their room the text moves to two larger buffers of the line's own, and still types on.
    edit.setPassword(QStringLiteral("y").repeated(VPasswordLineEdit::reservedCharacters - 3));
    QCOMPARE(storages.size(), 2);
    edit.lineEdit()->end(false);
    typeText(edit, QStringLiteral("0123456789"));
    QCOMPARE(edit.password().size(), VPasswordLineEdit::reservedCharacters + 7);
    QVERIFY(edit.password().endsWith(QStringLiteral("y0123456789")));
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

void TestVPasswordLineEdit::accessibleEventsAreMasked_data()
{
    QTest::addColumn<QLineEdit::EchoMode>("echo");
    QTest::addColumn<bool>("activeFirst");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("events");

    const QLineEdit::EchoMode password = QLineEdit::Password;
    const QLineEdit::EchoMode noEcho = QLineEdit::NoEcho;
    QTest::newRow("typing") << password << true << QString() << QStringLiteral("type:abc")
                            << QStringList {"insert 0 1 *", "insert 1 1 *", "insert 2 1 *"};
    QTest::newRow("typing, accessibility on later")
        << password << false << QStringLiteral("xy") << QStringLiteral("type:abc")
        << QStringList {"insert 2 1 *", "insert 3 1 *", "insert 4 1 *"};
    QTest::newRow("backspace") << password << true << QStringLiteral("abc") << QStringLiteral("backspace")
                               << QStringList {"remove 2 1 *"};
    QTest::newRow("delete") << password << true << QStringLiteral("abc") << QStringLiteral("home,delete")
                            << QStringList {"remove 0 1 *"};
    QTest::newRow("set by the program")
        << password << true << QStringLiteral("abc") << QStringLiteral("set:preset")
        << QStringList {"update 0 *** ******"};
    QTest::newRow("cleared") << password << true << QStringLiteral("abc") << QStringLiteral("clear")
                             << QStringList {"remove 0 3 ***"};
    // A long text moves to a larger buffer on the way: that move is no edit and tells nothing.
    QTest::newRow("text moved to a larger buffer")
        << password << true << QStringLiteral("k").repeated(VPasswordLineEdit::reservedCharacters / 4 - 1)
        << QStringLiteral("type:abcdef")
        << QStringList {"insert 2047 1 *", "insert 2048 1 *", "insert 2049 1 *",
                        "insert 2050 1 *", "insert 2051 1 *", "insert 2052 1 *"};
    QTest::newRow("no echo, typing") << noEcho << true << QString() << QStringLiteral("type:abc")
                                     << QStringList();
    QTest::newRow("no echo, backspace")
        << noEcho << true << QStringLiteral("abc") << QStringLiteral("backspace") << QStringList();
    QTest::newRow("no echo, set by the program")
        << noEcho << true << QStringLiteral("abc") << QStringLiteral("set:preset") << QStringList();
}

// Whatever happens to a hidden text, a screen reader hears how many characters changed where, never
// which; in NoEcho mode it hears nothing at all.
void TestVPasswordLineEdit::accessibleEventsAreMasked()
{
    QFETCH(QLineEdit::EchoMode, echo);
    QFETCH(bool, activeFirst);
    QFETCH(QString, before);
    QFETCH(QString, action);
    QFETCH(QStringList, events);

    if (activeFirst)
        setAccessibilityActive(true);
    VPasswordLineEdit edit;
    edit.setEchoMode(echo);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    typeText(edit, before);
    if (!activeFirst)
        setAccessibilityActive(true);
    recordedEvents.clear();

    QLineEdit *line = edit.lineEdit();
    for (const QString &step : action.split(u',')) {
        if (step.startsWith(QLatin1String("type:")))
            typeText(edit, step.mid(5));
        else if (step == QLatin1String("backspace"))
            QTest::keyClick(line, Qt::Key_Backspace);
        else if (step == QLatin1String("delete"))
            QTest::keyClick(line, Qt::Key_Delete);
        else if (step == QLatin1String("home"))
            QTest::keyClick(line, Qt::Key_Home);
        else if (step.startsWith(QLatin1String("set:")))
            edit.setPassword(step.mid(4));
        else if (step == QLatin1String("clear"))
            edit.clear();
        else
            QFAIL("unknown step");
    }

    QCOMPARE(textEventsOf(line), events);
    QVERIFY(!anyEventCarries(line, u"abcprestxyk"));
    if (echo == QLineEdit::NoEcho)
        QVERIFY(!anyCaretEvent(line));
}

void TestVPasswordLineEdit::accessibleQueriesAreMasked_data()
{
    QTest::addColumn<QLineEdit::EchoMode>("echo");
    QTest::addColumn<bool>("reveal");
    QTest::addColumn<bool>("activeFirst");
    QTest::addColumn<QString>("told");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("caret");

    const QString masks = QString(4, QChar(0x25cf));
    QTest::newRow("password") << QLineEdit::Password << false << true << masks << 4 << 2;
    QTest::newRow("password, accessibility on later")
        << QLineEdit::Password << false << false << masks << 4 << 2;
    QTest::newRow("password echo on edit")
        << QLineEdit::PasswordEchoOnEdit << false << true << masks << 4 << 2;
    QTest::newRow("no echo") << QLineEdit::NoEcho << false << true << QString() << 0 << 0;
    QTest::newRow("revealed") << QLineEdit::Password << true << true << QStringLiteral("jkqz") << 4 << 2;
    QTest::newRow("normal echo") << QLineEdit::Normal << false << true << QStringLiteral("jkqz") << 4 << 2;
}

// Every question a screen reader can ask about a hidden text gets masks or nothing; once the text is
// revealed, the text as shown.
void TestVPasswordLineEdit::accessibleQueriesAreMasked()
{
    QFETCH(QLineEdit::EchoMode, echo);
    QFETCH(bool, reveal);
    QFETCH(bool, activeFirst);
    QFETCH(QString, told);
    QFETCH(int, count);
    QFETCH(int, caret);

    if (activeFirst)
        setAccessibilityActive(true);
    VPasswordLineEdit edit;
    edit.setEchoMode(echo);
    edit.setRevealPasswordMode(VPassword::RevealMode::Always);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    // None of these letters is in the line's name.
    typeText(edit, QStringLiteral("jkqz"));
    edit.lineEdit()->setCursorPosition(2);
    if (reveal)
        revealButton(edit)->click();
    if (!activeFirst)
        setAccessibilityActive(true);

    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(edit.lineEdit());
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::EditableText);
    QAccessibleTextInterface *text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(iface->state().passwordEdit, echo != QLineEdit::Normal && !reveal);
    QCOMPARE(text->characterCount(), count);
    QCOMPARE(text->cursorPosition(), caret);
    QCOMPARE(text->text(0, text->characterCount()), told);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Password"));

    const QString everything = everythingTold(iface);
    const bool hidden = echo != QLineEdit::Normal && !reveal;
    for (QChar typed : QStringLiteral("jkqz"))
        QCOMPARE(everything.contains(typed), !hidden);

    edit.lineEdit()->setSelection(1, 2);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    if (echo == QLineEdit::NoEcho) {
        QCOMPARE(text->selectionCount(), 0);
        QCOMPARE(start, 0);
        QCOMPARE(end, 0);
    } else {
        QCOMPARE(text->selectionCount(), 1);
        QCOMPARE(start, 1);
        QCOMPARE(end, 3);
        QVERIFY(!text->characterRect(1).isEmpty());
    }
}

// A label naming the line is told as what labels it.
void TestVPasswordLineEdit::accessibleRelations()
{
    QWidget window;
    auto *label = new QLabel(QStringLiteral("Passphrase:"), &window);
    auto *edit = new VPasswordLineEdit(&window);
    setAccessibilityActive(true);

    // The label may name the line edit as a whole, or its line.
    for (QWidget *buddy : {static_cast<QWidget *>(edit), static_cast<QWidget *>(edit->lineEdit())}) {
        label->setBuddy(buddy);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(edit->lineEdit());
        QVERIFY(iface);
        const auto relations = iface->relations(QAccessible::Label);
        QCOMPARE(relations.size(), 1);
        QCOMPARE(relations.first().first->object(), label);
    }
}

QTEST_MAIN(TestVPasswordLineEdit)
#include "tst_vpasswordlineedit.moc"
