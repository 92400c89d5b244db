// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Every "password" typed here is dummy test data that is obviously not a secret, so comparing it in
// the open is harmless.

#include <secretstring.h>
#include <vpassworddialog.h>
#include <vpasswordlineedit.h>

#include "testruntimedir.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QMetaEnum>
#include <QMimeData>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <qpa/qplatformtheme.h>

// Exercises a password line edit and the dialog built around it with synthetic keys, mouse clicks,
// clipboard contents, input method events and accessibility queries, then compares text, caret,
// selection and echo mode with expected values. Wide cases are table driven: a _data slot fills
// rows, and two of the tests read a row's comma-separated steps as a small script. Accessibility
// events reach a plain handler that appends them to one global list. The handler has to be
// installed before the application object exists, and cleanup() empties the list between rows so
// that no test sees another's events.
Q_DECLARE_METATYPE(VPassword::RevealMode)

namespace {

const QString dummyText = QStringLiteral("not-a-secret");

// The button that reveals the text, beside the line.
QToolButton *revealButton(const VPasswordLineEdit &edit)
{
    // Looks the button up by object name and gives null when there is none, so renaming the button
    // breaks the tests that use it. The button is a child of edit and must not be deleted or kept
    // longer than it.
    return edit.findChild<QToolButton *>(QStringLiteral("revealPasswordButton"));
}

// Keys go straight to the inner line, one press and release per character, so each character is an
// edit of its own. The window need not be shown or focused, and an empty text sends nothing.
void typeText(VPasswordLineEdit &edit, const QString &text)
{
    QTest::keyClicks(edit.lineEdit(), text);
}

// What an accessibility bridge is told of an event, as text: "insert 3 1 *" for one character inserted
// at offset 3 (the last field is the text carried, each masked character written as "*").
struct RecordedEvent
{
    // Kept just to be compared by address, not to be dereferenced: the widget may be gone by the
    // time the list is read or cleared.
    QObject *object = nullptr;
    QAccessible::Event type = QAccessible::InvalidEvent;
    QString description;
    // Every text the event carried, for the check that none of it was typed.
    QString carried;
};

// Global because the accessibility update handler is a bare function pointer with no place for a
// context. Events of all objects land here in order of arrival, so readers filter by object.
QList<RecordedEvent> recordedEvents;

// Masked characters as "*", anything else as it is.
QString shown(const QString &text)
{
    // Turning U+25CF into an asterisk keeps the expected strings plain ASCII. A typed asterisk
    // would look the same afterwards, which is one reason the unchanged text is kept separately in
    // RecordedEvent::carried.
    QString result = text;
    result.replace(QChar(0x25cf), u'*');
    return result;
}

// The handler a test (or another part of the program) had installed before any password line existed;
// the line's masking must pass events on to it.
void recordEvent(QAccessibleEvent *event)
{
    // Copies out what is needed at once, since the event belongs to whoever sent it and need not
    // outlive this call. The type decides the downcast, so each case may use only the event class
    // that Qt pairs with that type.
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
        // An update carries two texts, and a typed character could be in either, so both are
        // joined for the later search.
        recorded.carried = e->textRemoved() + e->textInserted();
        // The two texts are filled in by a single arg() call, so a percent sign in the first is
        // not taken for a placeholder of the second. Replacing "bc" at offset 1 by "x" in a shown
        // line gives "update 1 bc x".
        recorded.description = QStringLiteral("update %1 %2 %3")
                                   .arg(e->changePosition())
                                   .arg(shown(e->textRemoved()), shown(e->textInserted()));
        break;
    }
    case QAccessible::ValueChanged:
        // The value is where a whole text could travel at once. It goes into carried for the
        // search, while the description stays the bare word, so a failing comparison never prints
        // it.
        recorded.carried = static_cast<QAccessibleValueChangeEvent *>(event)->value().toString();
        recorded.description = QStringLiteral("value");
        break;
    case QAccessible::TextCaretMoved:
        recorded.description = QStringLiteral("caret %1")
                                   .arg(static_cast<QAccessibleTextCursorEvent *>(event)->cursorPosition());
        break;
    default:
        // Selection changes end up here too. Their description says nothing, but the stored type
        // still lets anyCaretEvent() find them.
        recorded.description = QStringLiteral("other");
        break;
    }
    recordedEvents.append(recorded);
}

// The text events recorded for object, described.
QStringList textEventsOf(QObject *object)
{
    // Keeps insertions, removals and updates in their order of arrival, so a test can compare the
    // whole list. Value and caret events are left out here and have checks of their own.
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
    // Searches for each character by itself instead of the whole string: typing "abc" yields
    // events of one character, and no single one of them would contain "abc". All event types
    // count, values included.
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

// While it exists, keys are bound as on X11 desktops (Ctrl+K, Ctrl+U, Shift+Insert), whatever the
// platform's own theme says.
class X11KeyBindings : public QPlatformTheme
{
public:
    // Swaps itself in as the application's theme in the constructor, and the destructor puts the
    // old one back. Instances must therefore end in the reverse order of their creation, which
    // plain local variables guarantee.
    X11KeyBindings()
        : previous(std::exchange(QGuiApplicationPrivate::platform_theme, this))
    { }
    ~X11KeyBindings() override { QGuiApplicationPrivate::platform_theme = previous; }

    QVariant themeHint(ThemeHint hint) const override
    {
        // Only the keyboard scheme is answered here, because Qt picks the bindings of standard
        // keys by it. Other hints go to the theme that was active before, or to Qt's defaults if
        // there was none.
        if (hint == KeyboardScheme)
            return int(X11KeyboardScheme);
        return previous ? previous->themeHint(hint) : QPlatformTheme::themeHint(hint);
    }

private:
    // Borrowed, not owned: it stays the platform's own theme and is only put back, never deleted.
    QPlatformTheme *previous;
};

// Turns the platform's accessibility on or off, as a screen reader starting or leaving would.
void setAccessibilityActive(bool active)
{
    // The platform object is checked because a platform plugin may offer no accessibility at all.
    // A failing QVERIFY leaves just this helper; the failure is recorded, but the calling test
    // runs on.
    QPlatformAccessibility *platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
    QVERIFY(platform);
    platform->setActive(active);
    QCOMPARE(QAccessible::isActive(), active);
}

// Everything the text interface of line answers, for offsets 0 to the end and the caret (-2), joined.
QString everythingTold(QAccessibleInterface *iface)
{
    // Joins the answers without separators, as the result is only searched for single letters. The
    // interface must offer a text interface; the caller checks that before calling.
    QAccessibleTextInterface *text = iface->textInterface();
    QString told;
    const int count = text->characterCount();
    // The second request runs far past the end of the short test text, so a range that has to be
    // clamped is covered as well as an exact one.
    told += text->text(0, count) + text->text(0, 1000) + iface->text(QAccessible::Value)
        + iface->text(QAccessible::Name) + iface->text(QAccessible::Description);
    const QList<QAccessible::TextBoundaryType> boundaries {
        QAccessible::CharBoundary,      QAccessible::WordBoundary, QAccessible::SentenceBoundary,
        QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary};
    // Goes from -2 to one past the end, so offsets outside the text are asked too. For four
    // characters that makes 8 offsets, and with 6 boundaries and 3 directions 144 answers.
    for (int offset = -2; offset <= count + 1; ++offset) {
        told += text->text(offset, offset + 1);
        for (QAccessible::TextBoundaryType boundary : boundaries) {
            // Start and end are demanded by the calls but not looked at; here only the returned
            // text matters.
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
    // QTEST_MAIN calls this before it constructs the application, so the temporary runtime
    // directory and the recording handler are in place before a widget can be created. Moving this
    // into initTestCase() would run it after the application has started.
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
    void edits_data();
    void edits();
    void inputMethodHints_data();
    void inputMethodHints();
    void revealToggleByKeyboard();
    void revealIsAnnounced_data();
    void revealIsAnnounced();
    void contextMenuOffersPasteAndSelectAll();
    void dialogTellsOfRefusedPaste();
};

void TestVPasswordLineEdit::cleanup()
{
    // Runs even after a failed row, so a test that stopped halfway does not leave accessibility on
    // for the next. Rows that switch it on late depend on starting with it off.
    if (QAccessible::isActive())
        setAccessibilityActive(false);
    // Comes after the switch, so anything recorded while turning accessibility off is dropped too.
    recordedEvents.clear();
}

void TestVPasswordLineEdit::defaults()
{
    VPasswordLineEdit edit;

    QCOMPARE(edit.echoMode(), QLineEdit::Password);
    QCOMPARE(edit.lineEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(edit.revealPasswordMode(), VPassword::RevealMode::OnlyNew);
    // Focus given to the compound widget has to end in the inner line, otherwise a form that
    // focuses the edit would not receive typing.
    QCOMPARE(edit.focusProxy(), edit.lineEdit());
    QVERIFY(!edit.lineEdit()->accessibleName().isEmpty());

    const Qt::InputMethodHints hints = edit.lineEdit()->inputMethodHints();
    QVERIFY(hints.testFlag(Qt::ImhSensitiveData));
    QVERIFY(hints.testFlag(Qt::ImhNoPredictiveText));
    QVERIFY(hints.testFlag(Qt::ImhNoAutoUppercase));
    QVERIFY(hints.testFlag(Qt::ImhHiddenText));

    // The button exists from the start and is merely not offered yet, so its tool tip and icon can
    // be checked while the line is empty.
    QVERIFY(revealButton(edit));
    QVERIFY(!edit.isRevealControlVisible());
    QCOMPARE(revealButton(edit)->toolTip(), QStringLiteral("Show password"));
    QVERIFY(!revealButton(edit)->icon().isNull());
}

void TestVPasswordLineEdit::revealControl_data()
{
    // The typed column chooses between key clicks and setPassword(), and offered is the expected
    // answer. The streamed values of each row must follow the order of these columns.
    QTest::addColumn<VPassword::RevealMode>("mode");
    QTest::addColumn<QLineEdit::EchoMode>("echo");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("typed");
    QTest::addColumn<bool>("offered");

    using M = VPassword::RevealMode;
    // This row and the next hold the same text and differ only in how it got there: typed text may
    // be revealed in the OnlyNew mode, text set by the program may not.
    QTest::newRow("only-new, typed") << M::OnlyNew << QLineEdit::Password << dummyText << true << true;
    QTest::newRow("only-new, set") << M::OnlyNew << QLineEdit::Password << dummyText << false << false;
    QTest::newRow("only-new, empty") << M::OnlyNew << QLineEdit::Password << QString() << false << false;
    QTest::newRow("always, typed") << M::Always << QLineEdit::Password << dummyText << true << true;
    QTest::newRow("always, set") << M::Always << QLineEdit::Password << dummyText << false << true;
    // Even the Always mode has nothing to offer for an empty line.
    QTest::newRow("always, empty") << M::Always << QLineEdit::Password << QString() << false << false;
    QTest::newRow("never, typed") << M::Never << QLineEdit::Password << dummyText << true << false;
    QTest::newRow("never, set") << M::Never << QLineEdit::Password << dummyText << false << false;
    QTest::newRow("never, no echo") << M::Never << QLineEdit::NoEcho << dummyText << true << false;
    // NoEcho shows not even masks, yet the text can still be revealed when the mode allows it. The
    // row above shows that Never also wins here.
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
    // Echo and reveal mode are set before there is text, so the offer has to come from the text's
    // arrival and not from a later change of mode.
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
    // Asks for visibility relative to the edit, which does not depend on the window being on
    // screen. The check is retried, as the button need not change in the same moment as the text.
    QTRY_COMPARE(button->isVisibleTo(&edit), offered);
    // Offering the button must not reveal anything by itself: the inner line keeps the mode it was
    // given.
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
    // With Always the outcome rests on the echo mode alone, which is what the rows vary.
    edit.setRevealPasswordMode(VPassword::RevealMode::Always);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    typeText(edit, dummyText);
    QVERIFY(edit.isRevealControlVisible());

    QToolButton *button = revealButton(edit);
    QVERIFY(button);
    // The click below is a mouse event aimed at the button's area, so the button must really be on
    // screen first.
    QTRY_VERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(edit.lineEdit()->echoMode(), QLineEdit::Normal);
    QCOMPARE(edit.lineEdit()->displayText(), dummyText);
    // Two modes are in play: the inner line switches to Normal while the edit goes on reporting
    // the configured mode. That remembered mode is what the second click returns to.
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
    // The edit is never shown in this test. Keys are delivered directly and click() needs no mouse
    // position, so the window plays no part.
    typeText(edit, dummyText);
    QVERIFY(edit.isRevealControlVisible());
    revealButton(edit)->click();
    // Confirms that the text really is readable before the change, since otherwise the check for
    // hidden text below would pass without proving anything.
    QCOMPARE(edit.lineEdit()->echoMode(), QLineEdit::Normal);

    if (change == QLatin1String("never")) {
        edit.setRevealPasswordMode(VPassword::RevealMode::Never);
    } else if (change == QLatin1String("set")) {
        edit.setPassword(QStringLiteral("preset-dummy"));
    } else if (change == QLatin1String("clear")) {
        edit.clear();
    } else if (change == QLatin1String("erase")) {
        // Selecting everything and pressing Backspace empties the line by a user's edit, a
        // different route from clear(), which the program calls.
        edit.lineEdit()->selectAll();
        QTest::keyClick(edit.lineEdit(), Qt::Key_Backspace);
    } else {
        edit.setEchoMode(QLineEdit::Password);
    }

    QCOMPARE(edit.lineEdit()->echoMode(), QLineEdit::Password);
    QCOMPARE(revealButton(edit)->toolTip(), QStringLiteral("Show password"));
    // Setting the echo mode hides the text but does not replace it. It is still the user's own
    // typing, so in that one row the button stays on offer.
    if (change != QLatin1String("echo"))
        QVERIFY(!edit.isRevealControlVisible());

    // New typing offers the control again, but never reveals by itself.
    if (change != QLatin1String("never")) {
        // The row that set a preset still holds it, and with OnlyNew the button comes back only
        // once the line has been empty. In the rows that are empty already, this Backspace changes
        // nothing.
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
    // Relies on the default OnlyNew mode, which defaults() checks.
    VPasswordLineEdit edit;
    edit.setPassword(QStringLiteral("preset-dummy"));
    QVERIFY(!edit.isRevealControlVisible());

    // Moves the caret to the end without selecting, so the typed text is added behind the preset
    // one instead of replacing it.
    edit.lineEdit()->end(false);
    typeText(edit, QStringLiteral("-more"));
    QVERIFY(!edit.isRevealControlVisible());

    // Replaces "pre" by "x", which leaves "xset-dummy-more". Nine characters of the preset remain,
    // so the button must stay away.
    edit.lineEdit()->setSelection(0, 3);
    typeText(edit, QStringLiteral("x"));
    QVERIFY(!edit.isRevealControlVisible());

    // Emptying the line is the turning point: nothing of the preset is left, and what is typed
    // next counts as new.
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

    // With NoEcho not even the number of characters may show, so the displayed text is empty
    // although the password is held, as the last check confirms.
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
    // A known text on the clipboard makes an unwanted copy visible: the clipboard must still hold
    // exactly this after copying and after cutting.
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

    // One signal per key for "a" and "b", one for setPassword() and one for clear() make four. The
    // spy stores the arguments, so the earlier texts can still be compared after the line has
    // moved on.
    QCOMPARE(spy.count(), 4);
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("ab"));
    QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("preset-dummy"));
    QVERIFY(spy.at(3).at(0).toString().isEmpty());
}

void TestVPasswordLineEdit::typingStaysInTwoBuffers()
{
    VPasswordLineEdit edit;
    // Collects distinct buffer addresses, so its size tells how many different buffers the text
    // has lived in.
    QSet<const void *> storages;
    // Takes the address and keeps no QString. A signal spy would hold on to shared copies, and the
    // next write would then have to detach into a fresh buffer, which would spoil the count.
    connect(&edit, &VPasswordLineEdit::passwordChanged, &edit,
            [&](const QString &text) { storages.insert(SecretString::storageOf(text)); });

    // Growing key by key to the longest password an agent accepts, and editing in front of it, keeps
    // the text in the line's two buffers: every other buffer left behind would hold a copy of what was
    // typed so far.
    typeText(edit, QStringLiteral("0123456789abcdef").repeated(128).left(2048));
    // Typing at the front makes the text behind the caret move on each key, a different case from
    // appending.
    edit.lineEdit()->home(false);
    typeText(edit, QStringLiteral("front"));
    // 128 repeats of 16 characters are 2048, and "front" adds 5.
    QCOMPARE(edit.password().size(), 2053);
    QCOMPARE(storages.size(), 2);

    // Past their room the text moves to two larger buffers of the line's own, and still types on.
    edit.setPassword(QStringLiteral("y").repeated(VPasswordLineEdit::reservedCharacters - 3));
    // A text 3 characters short of the reserve still fits, so no third address may have appeared.
    QCOMPARE(storages.size(), 2);
    edit.lineEdit()->end(false);
    typeText(edit, QStringLiteral("0123456789"));
    // Ten keys on top of reservedCharacters - 3 give reservedCharacters + 7, so the reserve is
    // crossed partway through the typing. The check of the ending below shows that no character
    // was lost or swapped in the move.
    QCOMPARE(edit.password().size(), VPasswordLineEdit::reservedCharacters + 7);
    QVERIFY(edit.password().endsWith(QStringLiteral("y0123456789")));
}

void TestVPasswordLineEdit::editsKeepCursorAndSelection()
{
    VPasswordLineEdit edit;
    typeText(edit, QStringLiteral("abcdef"));
    // Typing in the middle tells a kept caret from one thrown to the end when the text is
    // replaced: "X" at 2 gives "abXcdef" with the caret at 3.
    edit.lineEdit()->setCursorPosition(2);
    typeText(edit, QStringLiteral("X"));
    QCOMPARE(edit.password(), QStringLiteral("abXcdef"));
    QCOMPARE(edit.lineEdit()->cursorPosition(), 3);

    QTest::keyClick(edit.lineEdit(), Qt::Key_Backspace);
    QCOMPARE(edit.password(), QStringLiteral("abcdef"));
    QCOMPARE(edit.lineEdit()->cursorPosition(), 2);

    // Selects "bcd", so "Y" leaves "aYef" and the caret just behind it, at 2.
    edit.lineEdit()->setSelection(1, 3);
    typeText(edit, QStringLiteral("Y"));
    QCOMPARE(edit.password(), QStringLiteral("aYef"));
    QCOMPARE(edit.lineEdit()->cursorPosition(), 2);

    // The history that undo would need is dropped with every change.
    QVERIFY(!edit.lineEdit()->isUndoAvailable());
    // Repeats the check with shown text, where the toolkit's line edit would normally offer undo.
    // "Z" goes in at the kept caret, giving "aYZef", and the undo key must leave that as it is.
    edit.setEchoMode(QLineEdit::Normal);
    typeText(edit, QStringLiteral("Z"));
    QVERIFY(!edit.lineEdit()->isUndoAvailable());
    QTest::keySequence(edit.lineEdit(), QKeySequence::Undo);
    QCOMPARE(edit.password(), QStringLiteral("aYZef"));
}

void TestVPasswordLineEdit::accessibleEventsAreMasked_data()
{
    // Each row types before, clears the recorded list, plays action and expects events in the
    // notation of recordEvent(). In the row with the larger buffer, 2047 characters are typed
    // first, so the six keys that follow must report offsets 2047 to 2052 and nothing in between.
    QTest::addColumn<QLineEdit::EchoMode>("echo");
    QTest::addColumn<bool>("activeFirst");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("events");

    const QLineEdit::EchoMode password = QLineEdit::Password;
    const QLineEdit::EchoMode noEcho = QLineEdit::NoEcho;
    QTest::newRow("typing") << password << true << QString() << QStringLiteral("type:abc")
                            << QStringList {"insert 0 1 *", "insert 1 1 *", "insert 2 1 *"};
    // The two characters typed while accessibility was off are not reported afterwards, but they
    // do count for the offsets, which start at 2.
    QTest::newRow("typing, accessibility on later")
        << password << false << QStringLiteral("xy") << QStringLiteral("type:abc")
        << QStringList {"insert 2 1 *", "insert 3 1 *", "insert 4 1 *"};
    QTest::newRow("backspace") << password << true << QStringLiteral("abc") << QStringLiteral("backspace")
                               << QStringList {"remove 2 1 *"};
    QTest::newRow("delete") << password << true << QStringLiteral("abc") << QStringLiteral("home,delete")
                            << QStringList {"remove 0 1 *"};
    // Replacing the whole text is a single update, three masks out and six in, and not a removal
    // followed by an insertion.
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
    // Selection "1:2" covers "bc". Typing over it is again one update at offset 1, with two masks
    // out and one in.
    QTest::newRow("typing over a selection")
        << password << true << QStringLiteral("abcd") << QStringLiteral("select:1:2,type:x")
        << QStringList {"update 1 ** *"};
    QTest::newRow("backspace over a selection")
        << password << true << QStringLiteral("abcd") << QStringLiteral("select:1:2,backspace")
        << QStringList {"remove 1 2 **"};
    // A selection of length 0 just places the caret, here between "a" and "b".
    QTest::newRow("paste") << password << true << QStringLiteral("ab")
                           << QStringLiteral("select:1:0,paste:xyz") << QStringList {"insert 1 3 ***"};
    // A program may edit through the toolkit's own functions: told in masks all the same, and taking
    // the text over into the line's buffer tells nothing more.
    QTest::newRow("inserted by the program")
        << password << true << QStringLiteral("ab") << QStringLiteral("insert:xyz")
        << QStringList {"insert 2 3 ***"};
    // Shown text is told as it is, but only what changed.
    QTest::newRow("normal echo, typing") << QLineEdit::Normal << true << QStringLiteral("ab")
                                         << QStringLiteral("type:c") << QStringList {"insert 2 1 c"};
    QTest::newRow("normal echo, typing over a selection")
        << QLineEdit::Normal << true << QStringLiteral("abcd") << QStringLiteral("select:1:2,type:x")
        << QStringList {"update 1 bc x"};
    // An empty list is expected for NoEcho, since even a masked event would give away how many
    // characters were typed.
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
    // Built after the switch in the activeFirst rows and before it in the others, so masking has
    // to work whichever comes first.
    VPasswordLineEdit edit;
    edit.setEchoMode(echo);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    typeText(edit, before);
    if (!activeFirst)
        setAccessibilityActive(true);
    // Drops what showing the window and typing the starting text produced, so that just the
    // action's events are compared.
    recordedEvents.clear();

    QLineEdit *line = edit.lineEdit();
    // Steps are split at commas, so no text inside a step may contain one. The mid() calls below
    // cut off the step's name with its colon, 5 characters for "type:".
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
        else if (step.startsWith(QLatin1String("insert:")))
            line->insert(step.mid(7));
        else if (step.startsWith(QLatin1String("select:")))
            line->setSelection(step.section(u':', 1, 1).toInt(), step.section(u':', 2, 2).toInt());
        else if (step.startsWith(QLatin1String("paste:"))) {
            QGuiApplication::clipboard()->setText(step.mid(6));
            QTest::keySequence(line, QKeySequence::Paste);
        } else
            QFAIL("unknown step");
    }

    // Compares the complete list, so a surplus event fails the row just like a missing or
    // differently placed one.
    QCOMPARE(textEventsOf(line), events);
    // Covers every recorded event type, including values, which the list above leaves out. Normal
    // echo is exempt because its text is meant to be told as shown.
    if (echo != QLineEdit::Normal)
        QVERIFY(!anyEventCarries(line, u"abcdprestxyzk"));
    // The position of a caret behind the last character equals the text's length, so NoEcho must
    // keep quiet about that as well.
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

    // One mask for each of the four letters typed below.
    const QString masks = QString(4, QChar(0x25cf));
    QTest::newRow("password") << QLineEdit::Password << false << true << masks << 4 << 2;
    QTest::newRow("password, accessibility on later")
        << QLineEdit::Password << false << false << masks << 4 << 2;
    QTest::newRow("password echo on edit")
        << QLineEdit::PasswordEchoOnEdit << false << true << masks << 4 << 2;
    // NoEcho answers as if the line were empty: count 0 and caret 0, although four characters are
    // held and the caret stands at 2.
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
    // The middle is neither 0 nor the length, so an answer that merely falls back to one of the
    // ends is noticed.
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
    // A revealed password line no longer calls itself a password field, so a screen reader can
    // treat the text like any other.
    QCOMPARE(iface->state().passwordEdit, echo != QLineEdit::Normal && !reveal);
    QCOMPARE(text->characterCount(), count);
    QCOMPARE(text->cursorPosition(), caret);
    QCOMPARE(text->text(0, text->characterCount()), told);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Password"));

    const QString everything = everythingTold(iface);
    const bool hidden = echo != QLineEdit::Normal && !reveal;
    // Works in both directions. For hidden text no letter may turn up, and for shown text each one
    // must, which proves that the sweep would find a letter if there were one.
    for (QChar typed : QStringLiteral("jkqz"))
        QCOMPARE(everything.contains(typed), !hidden);

    edit.lineEdit()->setSelection(1, 2);
    // Start from -1 so that outputs left untouched fail the comparison, also in the NoEcho case
    // where 0 is expected.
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
        // The end is exclusive: start 1 and length 2 give 3.
        QCOMPARE(end, 3);
        // Masked characters still have a place on screen, so their position must be answered even
        // though their text is not.
        QVERIFY(!text->characterRect(1).isEmpty());
    }
}

// A label naming the line is told as what labels it.
void TestVPasswordLineEdit::accessibleRelations()
{
    // Owns the label and the edit as their parent, so both are destroyed when the test returns.
    QWidget window;
    auto *label = new QLabel(QStringLiteral("Passphrase:"), &window);
    auto *edit = new VPasswordLineEdit(&window);
    setAccessibilityActive(true);

    // The label may name the line edit as a whole, or its line.
    for (QWidget *buddy : {static_cast<QWidget *>(edit), static_cast<QWidget *>(edit->lineEdit())}) {
        // Setting a new buddy replaces the previous one. Each pass therefore has a single label
        // relation, and a size of 2 would mean that the label was reported twice.
        label->setBuddy(buddy);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(edit->lineEdit());
        QVERIFY(iface);
        const auto relations = iface->relations(QAccessible::Label);
        QCOMPARE(relations.size(), 1);
        QCOMPARE(relations.first().first->object(), label);
    }
}

void TestVPasswordLineEdit::edits_data()
{
    // The last three columns describe the line after all steps. Without a selection QLineEdit
    // reports start -1, so -1 and 0 in a row mean that nothing is selected.
    QTest::addColumn<QLineEdit::EchoMode>("echo");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionLength");

    // A plain function signature lets the rows pass string literals, which turn into QString here.
    // Streaming a bare literal into a QString column would have the wrong type.
    const auto row
        = [](const char *name, QLineEdit::EchoMode echo, const QString &before, const QString &steps,
             const QString &after, int cursor, int selectionStart, int selectionLength) {
              QTest::newRow(name) << echo << before << steps << after << cursor << selectionStart
                                  << selectionLength;
          };
    const auto hidden = QLineEdit::Password;
    const auto shown = QLineEdit::Normal;
    row("typing", hidden, "", "type:abc", "abc", 3, -1, 0);
    row("typing in the middle", hidden, "abef", "cursor:2,type:cd", "abcdef", 4, -1, 0);
    // As the toolkit's line edit does, typing into masks starts over and shows what is typed.
    row("password echo on edit starts over", QLineEdit::PasswordEchoOnEdit, "abc", "type:xy", "xy", 2, -1, 0);
    row("escape leaves a masked line alone", QLineEdit::PasswordEchoOnEdit, "abc", "esc", "abc", 3, -1, 0);
    row("backspace", hidden, "abc", "key:Backspace", "ab", 2, -1, 0);
    row("backspace at the start", hidden, "abc", "cursor:0,key:Backspace", "abc", 0, -1, 0);
    row("backspace over a selection", hidden, "abcdef", "select:1:3,key:Backspace", "aef", 1, -1, 0);
    // The emoji takes two UTF-16 units, so the text is 4 long and caret 3 stands right behind the
    // pair. Backspace must take both units, since half a pair is not a valid character.
    row("backspace over a surrogate pair", hidden, QString::fromUtf8("a\U0001F600b"),
        "cursor:3,key:Backspace", "ab", 1, -1, 0);
    row("delete", hidden, "abc", "cursor:1,key:Delete", "ac", 1, -1, 0);
    // An "e" followed by a combining accent is two code points but one visible character, so
    // Delete at 0 removes both and leaves "x".
    row("delete a grapheme", hidden, QString::fromUtf8("e\u0301x"), "cursor:0,key:Delete", "x", 0, -1, 0);
    row("ctrl+k", hidden, "abcdef", "cursor:2,seq:DeleteEndOfLine", "ab", 2, -1, 0);
    row("ctrl+u", hidden, "abcdef", "cursor:2,seq:DeleteCompleteLine", "", 0, -1, 0);
    // While hidden, everything before the caret goes, because stopping at a word would give away
    // where the space is. The next row shows the ordinary behaviour: only "d" goes, leaving "abc
    // ef" with the caret at 4.
    row("ctrl+backspace, hidden", hidden, "abc def", "cursor:5,ctrl:Backspace", "ef", 0, -1, 0);
    row("ctrl+backspace, shown", shown, "abc def", "cursor:5,ctrl:Backspace", "abc ef", 4, -1, 0);
    row("ctrl+delete, hidden", hidden, "abc def", "cursor:1,ctrl:Delete", "a", 1, -1, 0);
    row("select all, then type", hidden, "abcdef", "seq:SelectAll,type:x", "x", 1, -1, 0);
    row("select all, then type, shown", shown, "abcdef", "seq:SelectAll,type:x", "x", 1, -1, 0);
    // A negative length selects backwards: from 4 to 1, which is "bcd", with the caret at the
    // front. Replacing it must not depend on the direction.
    row("typing replaces a selection", hidden, "abcdef", "select:4:-3,type:XY", "aXYef", 3, -1, 0);
    row("cut deletes only", hidden, "abcdef", "select:1:2,seq:Cut", "adef", 1, -1, 0);
    row("cut deletes only, shown", shown, "abcdef", "select:1:2,seq:Cut", "adef", 1, -1, 0);
    row("copy, undo and redo do nothing", shown, "abc", "key:Backspace,seq:Copy,seq:Undo,seq:Redo", "ab", 2,
        -1, 0);
    row("paste", hidden, "ab", "cursor:1,paste:XY", "aXYb", 3, -1, 0);
    row("shift+insert pastes", hidden, "ab", "cursor:1,shiftinsert:XY", "aXYb", 3, -1, 0);
    row("paste over a selection", hidden, "abcd", "select:1:2,paste:XY", "aXYd", 3, -1, 0);
    row("paste with a null character", hidden, "ab", "cursor:1,paste:X<nul>Y", "ab", 1, -1, 0);
    // The replacement is counted from the caret. It stands at 4, so -2 means offset 2, and length
    // 1 removes "c" before "XY" goes in, giving "abXYd" with the caret at 4.
    row("input method commit with replacement", hidden, "abcd", "commit:XY:-2:1", "abXYd", 4, -1, 0);
    row("input method commit over a selection", hidden, "abcd", "select:0:2,commit:XY:0:0", "XYcd", 2, -1, 0);
    row("input method preedit stays the toolkit's", hidden, "abcd", "preedit:zz", "abcd", 4, -1, 0);
    row("a drop is refused", hidden, "abcd", "drop:XY", "abcd", 4, -1, 0);
    row("middle click", hidden, "abcd", "middle", "abcd", 4, -1, 0);
    // The caret goes to 0 for the same reason that word deletion takes everything: position 4
    // would tell where a word begins.
    row("word moves go to the ends while hidden", hidden, "abc def", "cursor:5,seq:MoveToPreviousWord",
        "abc def", 0, -1, 0);
    row("word moves, shown", shown, "abc def", "cursor:5,seq:MoveToPreviousWord", "abc def", 4, -1, 0);
    row("shift+home selects", hidden, "abcdef", "cursor:4,seq:SelectStartOfLine", "abcdef", 0, 0, 4);
    row("right arrow leaves a selection at its end", hidden, "abcdef", "select:1:2,seq:MoveToNextChar",
        "abcdef", 3, -1, 0);
    row("shift+right selects", hidden, "abcdef", "cursor:1,seq:SelectNextChar", "abcdef", 2, 1, 1);
}

// Every edit leaves the text, the caret and the selection where the toolkit's line edit would, and
// none of them goes through the toolkit's own editing, which records each character for undo.
void TestVPasswordLineEdit::edits()
{
    QFETCH(QLineEdit::EchoMode, echo);
    QFETCH(QString, before);
    QFETCH(QString, steps);
    QFETCH(QString, after);
    QFETCH(int, cursor);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);

    // Some platforms have no key for DeleteEndOfLine or DeleteCompleteLine, so the bindings are
    // fixed for the whole test. Being declared before the edit, it also outlives it.
    const X11KeyBindings keys;
    VPasswordLineEdit edit;
    edit.setEchoMode(echo);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QLineEdit *line = edit.lineEdit();
    line->setFocus();
    // Leaves the caret at the end, and rows without a cursor step count on that: Backspace on
    // "abc" gives "ab".
    edit.setPassword(before);
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    // The toolkit's line edit emits textEdited for its own user edits. A count of zero at the end
    // therefore shows that the edits took the password line's own route.
    QSignalSpy edited(line, &QLineEdit::textEdited);
    QSignalSpy refused(&edit, &VPasswordLineEdit::inputRefused);
    bool nullPasted = false;

    for (const QString &step : steps.split(u',')) {
        // The colon separates a step's name from its arguments, so besides commas the texts in the
        // rows may not contain colons.
        const QStringList parts = step.split(u':');
        const QString &what = parts.first();
        if (what == QLatin1String("type")) {
            typeText(edit, parts.at(1));
        } else if (what == QLatin1String("cursor")) {
            line->setCursorPosition(parts.at(1).toInt());
        } else if (what == QLatin1String("select")) {
            line->setSelection(parts.at(1).toInt(), parts.at(2).toInt());
        } else if (what == QLatin1String("key")) {
            QTest::keyClick(line,
                            parts.at(1) == QLatin1String("Backspace") ? Qt::Key_Backspace : Qt::Key_Delete);
        } else if (what == QLatin1String("ctrl")) {
            QTest::keyClick(line,
                            parts.at(1) == QLatin1String("Backspace") ? Qt::Key_Backspace : Qt::Key_Delete,
                            Qt::ControlModifier);
        } else if (what == QLatin1String("seq")) {
            const QMetaEnum keys = QMetaEnum::fromType<QKeySequence::StandardKey>();
            const auto key = QKeySequence::StandardKey(keys.keyToValue(parts.at(1).toLatin1().constData()));
            // An unknown key name or a key without a binding would otherwise send nothing, and a
            // row that expects no change would pass without testing anything.
            QVERIFY(!QKeySequence::keyBindings(key).isEmpty());
            QTest::keySequence(line, key);
        } else if (what == QLatin1String("paste")) {
            QString text = parts.at(1);
            // The rows spell the null character as a readable marker, and the real one is put in
            // just before the paste.
            text.replace(QLatin1String("<nul>"), QString(QChar(0)));
            nullPasted = text.contains(QChar(0));
            clipboard->setText(text);
            QTest::keySequence(line, QKeySequence::Paste);
        } else if (what == QLatin1String("shiftinsert")) {
            clipboard->setText(parts.at(1));
            QTest::keyClick(line, Qt::Key_Insert, Qt::ShiftModifier);
        } else if (what == QLatin1String("commit")) {
            QInputMethodEvent event;
            // The two numbers are the start of the replaced range, relative to the caret, and its
            // length.
            event.setCommitString(parts.at(1), parts.at(2).toInt(), parts.at(3).toInt());
            QCoreApplication::sendEvent(line, &event);
        } else if (what == QLatin1String("preedit")) {
            // Carries composing text and no commit, so the password must not change until the
            // input method commits something.
            QInputMethodEvent event(parts.at(1), {});
            QCoreApplication::sendEvent(line, &event);
        } else if (what == QLatin1String("drop")) {
            QMimeData data;
            data.setText(parts.at(1));
            // Both events are sent directly and in the order of a real drag. The drop arrives even
            // if the enter event was not accepted, so each has to be refused by itself.
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(line, &enter);
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(line, &drop);
        } else if (what == QLatin1String("esc")) {
            QTest::keyClick(line, Qt::Key_Escape);
        } else if (what == QLatin1String("middle")) {
            QTest::mouseClick(line, Qt::MiddleButton);
        } else {
            QFAIL("unknown step");
        }
    }

    QCOMPARE(edit.password(), after);
    QCOMPARE(line->cursorPosition(), cursor);
    QCOMPARE(line->selectionStart(), selectionStart);
    QCOMPARE(line->selectionLength(), selectionLength);
    QCOMPARE(edited.count(), 0);
    // Beyond the missing textEdited signals, there must be no history either, as undo steps would
    // hold the characters typed.
    QVERIFY(!line->isUndoAvailable());
    QVERIFY(!line->isRedoAvailable());
    QTest::keySequence(line, QKeySequence::Undo);
    QCOMPARE(edit.password(), after);
    // The toolkit's own undo() empties a hidden line whatever its history; a shown one has none.
    if (echo == QLineEdit::Normal) {
        line->undo();
        QCOMPARE(edit.password(), after);
    }
    // Steps that paste put their own text on the clipboard, and "insert" also matches
    // "shiftinsert". In all other rows, cut and copy included, the first text must still be there.
    if (!steps.contains(QLatin1String("paste")) && !steps.contains(QLatin1String("insert")))
        QCOMPARE(clipboard->text(), QStringLiteral("before"));
    // Refusal is reported exactly once for a null character and not at all for the other steps, so
    // a refused drop stays silent.
    QCOMPARE(refused.count(), nullPasted ? 1 : 0);
    if (nullPasted) {
        QCOMPARE(
            refused.first().first().toString(),
            QStringLiteral("Nothing was pasted: the text contains a null character, which a password cannot "
                           "hold."));
    }
}

void TestVPasswordLineEdit::inputMethodHints_data()
{
    QTest::addColumn<QLineEdit::EchoMode>("echo");
    QTest::addColumn<bool>("reveal");

    QTest::newRow("password") << QLineEdit::Password << false;
    QTest::newRow("password, revealed") << QLineEdit::Password << true;
    QTest::newRow("no echo") << QLineEdit::NoEcho << false;
    QTest::newRow("no echo, revealed") << QLineEdit::NoEcho << true;
    QTest::newRow("password echo on edit") << QLineEdit::PasswordEchoOnEdit << false;
    // Normal echo shows the text without it counting as revealed, so isRevealed() is expected to
    // be false here.
    QTest::newRow("normal") << QLineEdit::Normal << false;
}

// An input method is told in every mode that the text is sensitive, and never what it is.
void TestVPasswordLineEdit::inputMethodHints()
{
    QFETCH(QLineEdit::EchoMode, echo);
    QFETCH(bool, reveal);

    VPasswordLineEdit edit;
    edit.setRevealPasswordMode(VPassword::RevealMode::Always);
    edit.setEchoMode(echo);
    typeText(edit, QStringLiteral("jkqz"));
    if (reveal)
        revealButton(edit)->click();
    QCOMPARE(edit.isRevealed(), reveal);

    const Qt::InputMethodHints expected
        = Qt::ImhSensitiveData | Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
    QLineEdit *line = edit.lineEdit();
    // Masking with the expected flags allows the line to carry further hints without failing the
    // test.
    QCOMPARE(line->inputMethodHints() & expected, expected);
    // Asks the way an input method does. The answer comes from a separate function and could
    // differ from the property.
    QCOMPARE(Qt::InputMethodHints(line->inputMethodQuery(Qt::ImHints).toInt()) & expected, expected);

    QInputMethodQueryEvent query(Qt::ImSurroundingText | Qt::ImCurrentSelection | Qt::ImTextBeforeCursor
                                 | Qt::ImTextAfterCursor | Qt::ImHints);
    // With everything selected, the current selection would be the whole text if it were answered,
    // so an empty answer means something.
    line->selectAll();
    QCoreApplication::sendEvent(line, &query);
    for (Qt::InputMethodQuery asked :
         {Qt::ImSurroundingText, Qt::ImCurrentSelection, Qt::ImTextBeforeCursor, Qt::ImTextAfterCursor})
        QVERIFY(query.value(asked).toString().isEmpty());
    QCOMPARE(Qt::InputMethodHints(query.value(Qt::ImHints).toInt()) & expected, expected);
}

// The reveal button is reached with Tab and toggled with Ctrl+H from the line or from itself; it says
// whether the text is shown.
void TestVPasswordLineEdit::revealToggleByKeyboard()
{
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *edit = new VPasswordLineEdit(&window);
    layout->addWidget(edit);
    window.show();
    // Waits for an active window and not merely a visible one, because keyboard focus and the Tab
    // step below depend on it.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QLineEdit *line = edit->lineEdit();
    line->setFocus();
    QTRY_VERIFY(line->hasFocus());
    typeText(*edit, QStringLiteral("jkqz"));
    QToolButton *button = revealButton(*edit);
    QVERIFY(button->isVisible());
    QVERIFY(button->isCheckable());
    QCOMPARE(button->accessibleName(), QStringLiteral("Show password"));

    QTest::keyClick(line, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(edit->isRevealed());
    QVERIFY(button->isChecked());
    QCOMPARE(line->echoMode(), QLineEdit::Normal);
    QCOMPARE(edit->password(), QStringLiteral("jkqz"));
    QCOMPARE(button->toolTip(), QStringLiteral("Hide password"));

    QTest::keyClick(line, Qt::Key_Tab);
    QTRY_VERIFY(button->hasFocus());
    // The focus is now on the button, so the shortcut has to work there as well and must hide the
    // text again.
    QTest::keyClick(button, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(!edit->isRevealed());
    QVERIFY(!button->isChecked());
    QCOMPARE(line->echoMode(), QLineEdit::Password);
    // Space is the usual key for pressing a focused button, and on a checkable one it toggles the
    // state.
    QTest::keyClick(button, Qt::Key_Space);
    QVERIFY(edit->isRevealed());

    setAccessibilityActive(true);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
    QVERIFY(iface);
    QVERIFY(iface->state().checkable);
    QVERIFY(iface->state().checked);
    // The tool tip changes to "Hide password", but the accessible name stays the same and the
    // checked state carries the change. A changing name together with a check mark would say the
    // opposite of what is meant.
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Show password"));

    // Where revealing is not offered, the shortcut does nothing.
    edit->setRevealPasswordMode(VPassword::RevealMode::Never);
    QVERIFY(!edit->isRevealed());
    // The button had the focus when it was withdrawn, so the focus must go back to the line and
    // not get lost or move on to some other widget.
    QTRY_VERIFY(line->hasFocus());
    QTest::keyClick(line, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(!edit->isRevealed());
    QCOMPARE(edit->password(), QStringLiteral("jkqz"));
}

void TestVPasswordLineEdit::revealIsAnnounced_data()
{
    QTest::addColumn<bool>("byButton");
    QTest::newRow("Ctrl+H in the line") << false;
    QTest::newRow("the button pressed") << true;
}

// Each toggle, by Ctrl+H in the line or by the button, is said to screen readers as a notification
// that becomes showing; a change the program makes (the text emptied) says nothing.
void TestVPasswordLineEdit::revealIsAnnounced()
{
    QFETCH(bool, byButton);

    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    auto *edit = new VPasswordLineEdit(&window);
    layout->addWidget(edit);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    setAccessibilityActive(true);
    QLineEdit *line = edit->lineEdit();
    QToolButton *button = revealButton(*edit);
    line->setFocus();
    QTRY_VERIFY(line->hasFocus());
    typeText(*edit, QStringLiteral("jkqz"));
    if (byButton) {
        QTest::keyClick(line, Qt::Key_Tab);
        QTRY_VERIFY(button->hasFocus());
    }

    // The notifications shown since the last clear, by what they said as they came.
    auto announcements = [] {
        QStringList said;
        for (const RecordedEvent &event : std::as_const(recordedEvents)) {
            if (event.type != QAccessible::ObjectShow)
                continue;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(event.object);
            if (iface && iface->role() == QAccessible::Notification)
                said.append(iface->text(QAccessible::Name));
        }
        return said;
    };
    for (const QString &expected : {QStringLiteral("Password shown"), QStringLiteral("Password hidden")}) {
        recordedEvents.clear();
        if (byButton)
            QTest::keyClick(button, Qt::Key_Space);
        else
            QTest::keyClick(line, Qt::Key_H, Qt::ControlModifier);
        QCOMPARE(announcements(), QStringList {expected});
    }

    QTest::keyClick(line, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(edit->isRevealed());
    recordedEvents.clear();
    edit->clear();
    QVERIFY(!edit->isRevealed());
    QVERIFY(announcements().isEmpty());
    setAccessibilityActive(false);
}

// The line's context menu offers only what never copies the text.
void TestVPasswordLineEdit::contextMenuOffersPasteAndSelectAll()
{
    VPasswordLineEdit edit;
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    typeText(edit, QStringLiteral("jkqz"));
    QGuiApplication::clipboard()->setText(QStringLiteral("XY"));

    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            edit.lineEdit()->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(edit.lineEdit(), &event);
    // Found right after sendEvent() returns, so the menu has to open without blocking; one that
    // ran its own event loop would hold the test here. It also has to be a child of the line.
    QMenu *menu = edit.lineEdit()->findChild<QMenu *>();
    QVERIFY(menu);
    QStringList texts;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            texts.append(action->text());
    }
    // The exact list is compared, so an added Copy, Cut or Undo entry fails as surely as a missing
    // one.
    QCOMPARE(texts, (QStringList {QStringLiteral("Paste"), QStringLiteral("Select All")}));

    // Puts the caret in front, so that the paste shows up as "XY" before the typed letters. The
    // first action is Paste, as the comparison above has established.
    edit.lineEdit()->setCursorPosition(0);
    menu->actions().first()->trigger();
    QCOMPARE(edit.password(), QStringLiteral("XYjkqz"));
    // Closes the popup while the line that owns it still exists, so that it does not stay open
    // over the following tests.
    menu->close();
}

// The dialog shows why nothing was pasted, and leaves what was typed as it was.
void TestVPasswordLineEdit::dialogTellsOfRefusedPaste()
{
    VPasswordDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit *line = dialog.findChild<VPasswordLineEdit *>()->lineEdit();
    QTest::keyClicks(line, QStringLiteral("jk"));
    // The null character is joined in as a QChar, because it is part of the string's length and
    // must not end it.
    QGuiApplication::clipboard()->setText(QStringLiteral("x") + QChar(0) + QStringLiteral("y"));
    QTest::keySequence(line, QKeySequence::Paste);

    QCOMPARE(dialog.errorMessage(),
             QStringLiteral(
                 "Nothing was pasted: the text contains a null character, which a password cannot hold."));
    QCOMPARE(dialog.password(), QStringLiteral("jk"));
    // The typed text must not be left selected after the refusal, since the next key would then
    // replace it.
    QVERIFY(!line->hasSelectedText());
}

// Generates main(), which runs initMain() and then the slots. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestVPasswordLineEdit)
#include "tst_vpasswordlineedit.moc"
