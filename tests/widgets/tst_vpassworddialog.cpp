// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Every "password" typed here is dummy test data that is obviously not a secret, so comparing it in
// the open is harmless.

#include <vpassworddialog.h>
#include <vpasswordlineedit.h>

#include "testruntimedir.h"

#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>
#include <QWindow>

#include <qpa/qwindowsysteminterface.h>

#include <algorithm>
#include <optional>
#include <utility>

Q_DECLARE_METATYPE(VPasswordDialog::ErrorType)

using namespace Qt::StringLiterals;

namespace {

const QString dummyText = QStringLiteral("not-a-secret");
// The dialogs here are typed into at once; the delays a person meets have tests of their own.
constexpr VInputGuard::Delays noDelays {0, 0, 0};

// A dialog whose confirmation check the test decides, counting how often it is asked.
class VetoDialog : public VPasswordDialog
{
public:
    VetoDialog()
        : VPasswordDialog(nullptr, NoFlags, noDelays)
    { }

    bool allow = false;
    int checks = 0;

protected:
    bool checkPassword() override
    {
        ++checks;
        return allow && VPasswordDialog::checkPassword();
    }
};

// Spies on everything a confirmation or cancellation may emit.
struct OutcomeSpies
{
    explicit OutcomeSpies(VPasswordDialog *dialog)
        : gotPassword(dialog, &VPasswordDialog::gotPassword)
        , accepted(dialog, &QDialog::accepted)
        , rejected(dialog, &QDialog::rejected)
    { }

    QSignalSpy gotPassword;
    QSignalSpy accepted;
    QSignalSpy rejected;
};

VPasswordLineEdit *passwordLine(const VPasswordDialog &dialog)
{
    return dialog.findChild<VPasswordLineEdit *>();
}

QPushButton *button(const VPasswordDialog &dialog, QDialogButtonBox::StandardButton which)
{
    auto *box = dialog.findChild<QDialogButtonBox *>();
    return box ? box->button(which) : nullptr;
}

QLabel *label(const VPasswordDialog &dialog, const char *name)
{
    return dialog.findChild<QLabel *>(QLatin1String(name));
}

// What assistive technology reads from a label: for rich text, the text as rendered.
QString accessibleText(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Whether a screen reader is offered widget: it has an interface that is not marked invisible.
bool offeredToReaders(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface && !iface->state().invisible;
}

QWidget *errorRow(const VPasswordDialog &dialog)
{
    return dialog.findChild<QWidget *>(QStringLiteral("errorRow"));
}

// Whether the interface of labelling says that it labels the interface of labelled.
bool labels(QWidget *labelling, QWidget *labelled)
{
    QAccessibleInterface *label = QAccessible::queryAccessibleInterface(labelling);
    QAccessibleInterface *target = QAccessible::queryAccessibleInterface(labelled);
    if (!label || !target)
        return false;
    const auto relations = label->relations(QAccessible::Labelled);
    return std::any_of(relations.cbegin(), relations.cend(), [&](const auto &relation) {
        return relation.first->object() == target->object() && relation.second == QAccessible::Labelled;
    });
}

// Records when a widget is shown and hidden; Qt tells accessibility bridges at the same moments.
class VisibilityEvents : public QObject
{
public:
    explicit VisibilityEvents(QWidget *watched) { watched->installEventFilter(this); }

    // "show" and "hide", in order, since the last call.
    QStringList take() { return std::exchange(recorded, {}); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            recorded.append(QStringLiteral("show"));
        else if (event->type() == QEvent::Hide)
            recorded.append(QStringLiteral("hide"));
        return QObject::eventFilter(watched, event);
    }

private:
    QStringList recorded;
};

// Counts the shortcut events that reach a widget.
class ShortcutEvents : public QObject
{
public:
    explicit ShortcutEvents(QWidget *watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Shortcut)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// Counts the typed keys that an application's event filter sees as they come from the window system,
// as Qt's accessibility bridge sees them.
class SpontaneousKeys : public QObject
{
public:
    SpontaneousKeys() { qApp->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->spontaneous() && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
            && !static_cast<QKeyEvent *>(event)->text().isEmpty())
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

bool showAndActivate(QWidget &window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

QIcon solidIcon()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::darkBlue);
    return QIcon(pixmap);
}

// When the other filter, standing for the accessibility bridge's, is put in front of the
// application's filters.
enum class FilterComes {
    BeforeTheDialog,
    // A round of the event loop before the keys, as when a listener came some time before.
    RoundBeforeTheKeys,
    // In the round whose platform events are the keys, as when a listener registers while keys are
    // being typed: no round of the event loop lies between it and them.
    RoundOfTheKeys,
};

// Queues each character of text as a platform plug-in queues the keys it reads, pressed and released,
// and delivers them at once, as one round of the event loop would, without starting one.
void deliverKeysAsThePlatform(QWindow *window, const QString &text)
{
    for (const QChar c : text) {
        const int key = c.toUpper().unicode();
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                window, type, key, Qt::NoModifier, QString(c));
    }
    QWindowSystemInterface::sendWindowSystemEvents(QEventLoop::AllEvents);
}

} // namespace

Q_DECLARE_METATYPE(FilterComes)

class TestVPasswordDialog : public QObject
{
    Q_OBJECT

public:
    static void initMain() { useTemporaryRuntimeDir(); }

private Q_SLOTS:
    void defaults();
    void confirm_data();
    void confirm();
    void reject_data();
    void reject();
    void checkPasswordVeto();
    void focusOnShow();
    void windowHoldsNaturalSizeUntilActive();
    void errorMessage_data();
    void errorMessage();
    void prompt_data();
    void prompt();
    void longPromptWraps();
    void detail();
    void detailKeepsItsParenthesisWhole_data();
    void detailKeepsItsParenthesisWhole();
    void lineKeepsItsPlaceAsTheRevealControlComes();
    void icon();
    void reshowAfterAccept();
    void accessibleNames_data();
    void accessibleNames();
    void errorIsAnnounced();
    void statusLinesAreAnnounced();
    void keystrokesPassNoOtherFilter_data();
    void keystrokesPassNoOtherFilter();
};

void TestVPasswordDialog::defaults()
{
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, noDelays);

    QVERIFY(dialog.windowTitle().isEmpty());
    QVERIFY(!dialog.isModal());
    QCOMPARE(dialog.windowModality(), Qt::NonModal);
    QVERIFY(!dialog.testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!dialog.parent());
    QCOMPARE(dialog.findChildren<VPasswordLineEdit *>().size(), 1);
    QVERIFY(dialog.password().isEmpty());
    QVERIFY(dialog.errorMessage().isEmpty());
    QVERIFY(dialog.icon().isNull());
    QVERIFY(dialog.detail().isEmpty());

    QPushButton *ok = button(dialog, QDialogButtonBox::Ok);
    QVERIFY(ok);
    QVERIFY(ok->isDefault());
    QVERIFY(button(dialog, QDialogButtonBox::Cancel));

    QVERIFY(showAndActivate(dialog));
    // On screen, the dialog shows its entry but neither an error nor an icon.
    QVERIFY(passwordLine(dialog)->isVisible());
    QVERIFY(!label(dialog, "iconLabel")->isVisible());
    QVERIFY(!label(dialog, "detailLabel")->isVisible());
    // The lines that say something only now and then are not even made.
    for (const char *name : {"errorRow", "capsLockWarning", "timeLeftLabelRow", "waitingLabelRow"})
        QVERIFY2(!dialog.findChild<QWidget *>(QLatin1String(name)), name);
    // Nor does it offer them to a screen reader.
    QVERIFY(offeredToReaders(passwordLine(dialog)->lineEdit()));
    for (QWidget *hidden : {static_cast<QWidget *>(label(dialog, "iconLabel")),
                            static_cast<QWidget *>(label(dialog, "detailLabel"))})
        QVERIFY2(!offeredToReaders(hidden), qPrintable(hidden->objectName()));
}

void TestVPasswordDialog::confirm_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("return key") << QStringLiteral("return");
    QTest::newRow("enter key") << QStringLiteral("enter");
    QTest::newRow("ok button") << QStringLiteral("ok");
}

void TestVPasswordDialog::confirm()
{
    QFETCH(QString, how);

    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, noDelays);
    OutcomeSpies spies(&dialog);
    QVERIFY(showAndActivate(dialog));
    QTest::keyClicks(passwordLine(dialog)->lineEdit(), dummyText);

    if (how == QLatin1String("return"))
        QTest::keyClick(passwordLine(dialog)->lineEdit(), Qt::Key_Return);
    else if (how == QLatin1String("enter"))
        QTest::keyClick(passwordLine(dialog)->lineEdit(), Qt::Key_Enter, Qt::KeypadModifier);
    else
        QTest::mouseClick(button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);

    QCOMPARE(spies.gotPassword.count(), 1);
    QCOMPARE(spies.gotPassword.at(0).at(0).toString(), dummyText);
    QCOMPARE(spies.gotPassword.at(0).at(1).toBool(), false);
    QCOMPARE(spies.accepted.count(), 1);
    QCOMPARE(spies.rejected.count(), 0);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(dialog.isHidden());
}

void TestVPasswordDialog::reject_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("escape key") << QStringLiteral("escape");
    QTest::newRow("cancel button") << QStringLiteral("cancel");
    QTest::newRow("window closed") << QStringLiteral("close");
}

void TestVPasswordDialog::reject()
{
    QFETCH(QString, how);

    // On the heap: a dialog that deleted itself on closing would go with the deletions below.
    QPointer<VPasswordDialog> dialog = new VPasswordDialog(nullptr, VPasswordDialog::NoFlags, noDelays);
    const auto deleteDialog = qScopeGuard([&dialog] { delete dialog.data(); });
    OutcomeSpies spies(dialog);
    QVERIFY(showAndActivate(*dialog));
    QTest::keyClicks(passwordLine(*dialog)->lineEdit(), dummyText);

    if (how == QLatin1String("escape"))
        QTest::keyClick(passwordLine(*dialog)->lineEdit(), Qt::Key_Escape);
    else if (how == QLatin1String("cancel"))
        QTest::mouseClick(button(*dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
    else
        QVERIFY(dialog->close());

    QCOMPARE(spies.rejected.count(), 1);
    QCOMPARE(spies.gotPassword.count(), 0);
    QCOMPARE(spies.accepted.count(), 0);
    QVERIFY(dialog->isHidden());
    // Closing hides the dialog; whoever made it decides when it goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dialog);
}

void TestVPasswordDialog::checkPasswordVeto()
{
    VetoDialog dialog;
    OutcomeSpies spies(&dialog);
    QVERIFY(showAndActivate(dialog));
    QTest::keyClicks(passwordLine(dialog)->lineEdit(), dummyText);

    QTest::keyClick(passwordLine(dialog)->lineEdit(), Qt::Key_Return);
    QCOMPARE(dialog.checks, 1);
    QCOMPARE(spies.gotPassword.count(), 0);
    QCOMPARE(spies.accepted.count(), 0);
    QVERIFY(dialog.isVisible());

    dialog.allow = true;
    QTest::mouseClick(button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(dialog.checks, 2);
    QCOMPARE(spies.gotPassword.count(), 1);
    QCOMPARE(spies.gotPassword.at(0).at(0).toString(), dummyText);
    QCOMPARE(spies.accepted.count(), 1);
    QVERIFY(dialog.isHidden());
}

void TestVPasswordDialog::focusOnShow()
{
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, noDelays);
    QVERIFY(showAndActivate(dialog));
    QTRY_COMPARE(QApplication::focusWidget(), passwordLine(dialog)->lineEdit());
}

// Tiling compositors float a window whose smallest and largest sizes agree; once active, the dialog
// resizes like any window, also when it is shown again, and its widget keeps its own limits throughout.
void TestVPasswordDialog::windowHoldsNaturalSizeUntilActive()
{
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, noDelays);
    dialog.setPrompt(
        QStringLiteral("A request long enough to wrap onto a few lines of the prompt. ").repeated(6));
    const QSize unlimited(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    dialog.show();
    QWindow *window = dialog.windowHandle();
    QVERIFY(window);
    QCOMPARE(window->minimumSize(), dialog.size());
    QCOMPARE(window->maximumSize(), dialog.size());
    QCOMPARE(dialog.maximumSize(), unlimited);

    for (int showing = 0; showing < 2; ++showing) {
        if (showing > 0)
            dialog.show();
        // Nobody activates it here: the dialog asks for that itself.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QTRY_COMPARE(window->maximumSize(), unlimited);
        QCOMPARE(window->minimumSize(), dialog.minimumSize());
        const QSize larger = dialog.size() + QSize(120, 90);
        dialog.resize(larger);
        QTRY_COMPARE(dialog.size(), larger);
        dialog.hide();
    }
}

void TestVPasswordDialog::errorMessage_data()
{
    QTest::addColumn<VPasswordDialog::ErrorType>("type");
    QTest::addColumn<bool>("selectsPassword");

    QTest::newRow("password error") << VPasswordDialog::PasswordError << true;
    QTest::newRow("unknown error") << VPasswordDialog::UnknownError << false;
    QTest::newRow("fatal error") << VPasswordDialog::FatalError << false;
}

void TestVPasswordDialog::errorMessage()
{
    QFETCH(VPasswordDialog::ErrorType, type);
    QFETCH(bool, selectsPassword);

    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, noDelays);
    QVERIFY(showAndActivate(dialog));
    QLineEdit *line = passwordLine(dialog)->lineEdit();
    QTest::keyClicks(line, dummyText);
    QTest::keyClick(&dialog, Qt::Key_Tab);
    QTRY_VERIFY(!line->hasFocus());
    line->deselect();

    // Markup in a message shows literally.
    const QString message = QStringLiteral("Wrong <b>password</b>, try again.");
    dialog.showErrorMessage(message, type);
    QCOMPARE(dialog.errorMessage(), message);
    QLabel *error = label(dialog, "errorLabel");
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), message);
    QCOMPARE(error->textFormat(), Qt::PlainText);
    // A screen reader reads the message itself.
    QVERIFY(offeredToReaders(error));
    QCOMPARE(accessibleText(error), message);

    QCOMPARE(line->selectedText().size() == dummyText.size(), selectsPassword);
    if (selectsPassword) {
        QTRY_VERIFY(line->hasFocus());
        QTest::keyClicks(line, QStringLiteral("retyped-dummy"));
        QCOMPARE(dialog.password(), QStringLiteral("retyped-dummy"));
    }

    dialog.showErrorMessage(QString(), type);
    QVERIFY(dialog.errorMessage().isEmpty());
    QVERIFY(!error->isVisible());
    QVERIFY(!offeredToReaders(error));
    QVERIFY(!offeredToReaders(errorRow(dialog)));
}

void TestVPasswordDialog::prompt_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("rendered");

    QTest::newRow("rich text") << QStringLiteral("Unlock <b>disk</b> now")
                               << QStringLiteral("Unlock disk now");
    QTest::newRow("escaped markup") << QStringLiteral("<b>disk</b> & more").toHtmlEscaped()
                                    << QStringLiteral("<b>disk</b> & more");
    QTest::newRow("plain") << QStringLiteral("Password:") << QStringLiteral("Password:");
}

void TestVPasswordDialog::prompt()
{
    QFETCH(QString, prompt);
    QFETCH(QString, rendered);

    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, noDelays);
    dialog.setPrompt(prompt);

    QCOMPARE(dialog.prompt(), prompt);
    QLabel *promptLabel = label(dialog, "promptLabel");
    QCOMPARE(promptLabel->textFormat(), Qt::RichText);
    QVERIFY(promptLabel->wordWrap());
    QVERIFY(!promptLabel->openExternalLinks());
    QCOMPARE(accessibleText(promptLabel), rendered);
    QCOMPARE(passwordLine(dialog)->lineEdit()->accessibleDescription(), rendered);
}

void TestVPasswordDialog::longPromptWraps()
{
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, noDelays);
    dialog.setPrompt(
        QStringLiteral("A rather long request for a password to unlock something. ").repeated(40));
    QVERIFY(showAndActivate(dialog));

    // It wraps at a readable measure, of some sixty characters.
    QLabel *promptLabel = label(dialog, "promptLabel");
    const int character = promptLabel->fontMetrics().averageCharWidth();
    QVERIFY2(promptLabel->width() >= 50 * character && promptLabel->width() <= 75 * character,
             qPrintable(u"%1 px for characters of %2 px"_s.arg(promptLabel->width()).arg(character)));
    QVERIFY(promptLabel->height() > 3 * promptLabel->fontMetrics().height());
    // And nothing of it is cut off.
    QTRY_VERIFY(promptLabel->geometry().bottom() < passwordLine(dialog)->geometry().top());
    QCOMPARE(promptLabel->height(), promptLabel->heightForWidth(promptLabel->width()));
}

// The detail line carries text from other programs: it is never read as markup.
void TestVPasswordDialog::detail()
{
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, noDelays);
    dialog.setPrompt(QStringLiteral("Password:"));
    QVERIFY(showAndActivate(dialog));
    QLabel *detailLabel = label(dialog, "detailLabel");
    QLabel *promptLabel = label(dialog, "promptLabel");

    const QString text = QStringLiteral("Requested by <b>x</b> &amp; <a href=\"y\">z</a> (process 42)");
    dialog.setDetail(text);
    QCOMPARE(dialog.detail(), text);
    QCOMPARE(detailLabel->textFormat(), Qt::PlainText);
    QCOMPARE(accessibleText(detailLabel), text);
    QVERIFY(detailLabel->isVisible());
    QVERIFY(offeredToReaders(detailLabel));
    QVERIFY(detailLabel->font().pointSizeF() < promptLabel->font().pointSizeF());
    // Under the prompt, above the password line; the prompt itself is unchanged.
    QTRY_VERIFY(detailLabel->geometry().top() >= promptLabel->geometry().bottom());
    QVERIFY(detailLabel->geometry().bottom() <= passwordLine(dialog)->geometry().top());
    QCOMPARE(dialog.prompt(), QStringLiteral("Password:"));

    // A right-to-left translation reads right to left, on the same side as the rest of the dialog.
    dialog.setDetail(QStringLiteral("\u05DE\u05D1\u05D5\u05E7\u05E9 \u2068x.service\u2069 (42)"));
    QCOMPARE(detailLabel->layoutDirection(), Qt::RightToLeft);
    QCOMPARE(detailLabel->alignment() & (Qt::AlignHorizontal_Mask | Qt::AlignAbsolute),
             Qt::AlignLeft | Qt::AlignAbsolute);
    dialog.setDetail(text);
    QCOMPARE(detailLabel->layoutDirection(), Qt::LeftToRight);
    // In a dialog laid out right to left, a left-to-right line sits on the right like the rest.
    dialog.setLayoutDirection(Qt::RightToLeft);
    dialog.setDetail(text);
    QCOMPARE(detailLabel->layoutDirection(), Qt::LeftToRight);
    QCOMPARE(detailLabel->alignment() & (Qt::AlignHorizontal_Mask | Qt::AlignAbsolute),
             Qt::AlignRight | Qt::AlignAbsolute);

    dialog.setDetail(QString());
    QVERIFY(dialog.detail().isEmpty());
    QVERIFY(!detailLabel->isVisible());
    QVERIFY(!offeredToReaders(detailLabel));
}

void TestVPasswordDialog::detailKeepsItsParenthesisWhole_data()
{
    QTest::addColumn<QString>("detail");
    QTest::newRow("English") << u"Requested by the program cryptsetup-unlock-helper (process 7034)"_s;
    // Japanese breaks between any two characters.
    QTest::newRow("Japanese") << u"要求元のプログラム：ask-requester (プロセス 21670)"_s;
    QTest::newRow("Arabic") << u"بطلب من البرنامج sleep (العملية 30160)"_s;
}

// However narrow the line, the parenthesis (the process and its number) stays on one line; the text
// a screen reader reads is the one given.
void TestVPasswordDialog::detailKeepsItsParenthesisWhole()
{
    QFETCH(QString, detail);
    VPasswordDialog dialog;
    dialog.setDetail(detail);
    QLabel *detailLabel = label(dialog, "detailLabel");
    QCOMPARE(dialog.detail(), detail);
    QCOMPARE(accessibleText(detailLabel), detail);

    const QString shown = detailLabel->text();
    const qsizetype open = shown.indexOf(u'(');
    const qsizetype close = shown.indexOf(u')');
    QVERIFY(open > 0 && close > open);
    const QFontMetrics metrics(detailLabel->font());
    const int whole = metrics.horizontalAdvance(shown);
    for (int width = metrics.horizontalAdvance(shown.mid(open, close - open + 1)) + 2; width < whole;
         width += 3) {
        QTextLayout layout(shown, detailLabel->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(width);
        layout.endLayout();
        QVERIFY2(layout.lineForTextPosition(open).lineNumber()
                     == layout.lineForTextPosition(close).lineNumber(),
                 qPrintable(u"broken at %1 px"_s.arg(width)));
    }
}

// The reveal control has its place before anything is typed: the line neither narrows under the
// first key nor widens as the text goes.
void TestVPasswordDialog::lineKeepsItsPlaceAsTheRevealControlComes()
{
    VPasswordDialog dialog;
    dialog.setPrompt(u"Password:"_s);
    QVERIFY(showAndActivate(dialog));
    QLineEdit *line = passwordLine(dialog)->lineEdit();
    const QRect before = line->geometry();
    const QSize dialogBefore = dialog.size();
    QTest::keyClicks(line, dummyText);
    QVERIFY(passwordLine(dialog)->isRevealControlVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCOMPARE(line->geometry(), before);
    QCOMPARE(dialog.size(), dialogBefore);
    line->clear();
    QVERIFY(!passwordLine(dialog)->isRevealControlVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCOMPARE(line->geometry(), before);
}

void TestVPasswordDialog::icon()
{
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, noDelays);
    QVERIFY(showAndActivate(dialog));
    QLabel *iconLabel = label(dialog, "iconLabel");

    dialog.setIcon(solidIcon());
    QVERIFY(!dialog.icon().isNull());
    QVERIFY(iconLabel->isVisible());
    QVERIFY(offeredToReaders(iconLabel));
    QVERIFY(!iconLabel->pixmap().isNull());
    QCOMPARE(iconLabel->size(), QSize(64, 64));
    // The icon sits to the left of the prompt.
    QVERIFY(iconLabel->geometry().right() < label(dialog, "promptLabel")->geometry().left());

    dialog.setIcon(QIcon());
    QVERIFY(dialog.icon().isNull());
    QVERIFY(!iconLabel->isVisible());
    QVERIFY(!offeredToReaders(iconLabel));
}

// After a confirmation whose answer could not be delivered, the same dialog comes back with a message
// and must work as before.
void TestVPasswordDialog::reshowAfterAccept()
{
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, noDelays);
    OutcomeSpies spies(&dialog);
    QVERIFY(showAndActivate(dialog));
    QLineEdit *line = passwordLine(dialog)->lineEdit();
    QTest::keyClicks(line, dummyText);
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(spies.gotPassword.count(), 1);
    QVERIFY(dialog.isHidden());

    const QString message = QStringLiteral("Could not send the password response. Please try again.");
    dialog.showErrorMessage(message, VPasswordDialog::PasswordError);
    QVERIFY(showAndActivate(dialog));
    QCOMPARE(dialog.errorMessage(), message);
    QVERIFY(label(dialog, "errorLabel")->isVisible());
    QCOMPARE(dialog.password(), dummyText);
    QTRY_COMPARE(QApplication::focusWidget(), line);
    QTRY_COMPARE(line->selectedText().size(), dummyText.size());

    QTest::keyClicks(line, QStringLiteral("retyped-dummy"));
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(spies.gotPassword.count(), 2);
    QCOMPARE(spies.gotPassword.at(1).at(0).toString(), QStringLiteral("retyped-dummy"));
    QCOMPARE(spies.accepted.count(), 2);
    QVERIFY(dialog.isHidden());

    // Shown once more, it can still be cancelled.
    QVERIFY(showAndActivate(dialog));
    QTest::keyClick(line, Qt::Key_Escape);
    QCOMPARE(spies.rejected.count(), 1);
    QCOMPARE(spies.gotPassword.count(), 2);
}

void TestVPasswordDialog::accessibleNames_data()
{
    QTest::addColumn<QStringList>("prompts");
    QTest::addColumn<QString>("name");

    // The last prompt set is the one that counts.
    QTest::newRow("rich text") << QStringList {u"Unlock <b>disk</b> now"_s} << u"Unlock disk now"_s;
    // An ampersand is text, not a mnemonic that would vanish from the prompt.
    QTest::newRow("ampersand") << QStringList {u"R&D disk"_s.toHtmlEscaped()} << u"R&D disk"_s;
    QTest::newRow("no prompt") << QStringList {} << QString();
    QTest::newRow("prompt removed") << QStringList {u"Password:"_s, QString()} << QString();
}

// A screen reader announces the password line by what it asks for. The prompt labels nothing: a
// reader reads a label that labels nothing with the dialog as it comes, and leaves one that labels
// the line to the line's own announcement.
void TestVPasswordDialog::accessibleNames()
{
    QFETCH(QStringList, prompts);
    QFETCH(QString, name);

    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, noDelays);
    dialog.setWindowTitle(u"Password Required"_s);
    QLineEdit *line = passwordLine(dialog)->lineEdit();
    const QString lineOwnName = accessibleText(line);
    QVERIFY(!lineOwnName.isEmpty());
    for (const QString &prompt : std::as_const(prompts))
        dialog.setPrompt(prompt);
    QVERIFY(showAndActivate(dialog));

    QCOMPARE(accessibleText(line), name.isEmpty() ? lineOwnName : name);
    QLabel *promptLabel = label(dialog, "promptLabel");
    QVERIFY(!labels(promptLabel, line));
    QVERIFY(QAccessible::queryAccessibleInterface(line)->relations(QAccessible::Label).isEmpty());
    QCOMPARE(accessibleText(promptLabel), name);
    QCOMPARE(accessibleText(&dialog), u"Password Required"_s);
    // An ampersand of the prompt, also one of its escaped text, makes no mnemonic that takes a key.
    const QKeySequence mnemonic = QKeySequence::mnemonic(promptLabel->text());
    if (!mnemonic.isEmpty()) {
        ShortcutEvents shortcuts(promptLabel);
        QTest::keySequence(line, mnemonic);
        QCOMPARE(shortcuts.count, 0);
    }
    QVERIFY(!labels(label(dialog, "detailLabel"), line));
}

// An error appears as a notification, which screen readers announce when it is shown: every message
// is shown anew, also one that follows another.
void TestVPasswordDialog::errorIsAnnounced()
{
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, noDelays);
    QVERIFY(showAndActivate(dialog));
    // The row is made with the first message.
    QVERIFY(!errorRow(dialog));
    dialog.showErrorMessage(u"made"_s);
    dialog.showErrorMessage(QString());
    QWidget *row = errorRow(dialog);
    QVERIFY(row);
    QAccessibleInterface *rowInterface = QAccessible::queryAccessibleInterface(row);
    QVERIFY(rowInterface);
    QCOMPARE(rowInterface->role(), QAccessible::Notification);
    QCOMPARE(rowInterface->text(QAccessible::Name), u"Error"_s);
    QLabel *error = label(dialog, "errorLabel");
    QCOMPARE(rowInterface->indexOfChild(QAccessible::queryAccessibleInterface(error)) >= 0, true);

    VisibilityEvents events(row);
    const QString first = u"The password must not exceed 2048 bytes."_s;
    dialog.showErrorMessage(first);
    QCOMPARE(events.take(), QStringList {u"show"_s});
    QCOMPARE(accessibleText(error), first);

    dialog.showErrorMessage(first);
    QCOMPARE(events.take(), (QStringList {u"hide"_s, u"show"_s}));
    const QString second = u"Could not send the password response. Please try again."_s;
    dialog.showErrorMessage(second, VPasswordDialog::UnknownError);
    QCOMPARE(events.take(), (QStringList {u"hide"_s, u"show"_s}));
    QCOMPARE(accessibleText(error), second);

    dialog.showErrorMessage(QString());
    QCOMPARE(events.take(), QStringList {u"hide"_s});
    dialog.showErrorMessage(QString());
    QCOMPARE(events.take(), QStringList {});
}

// The time left is heard as its line appears, not each second; a new count of the requests waiting
// is heard each time it changes. Both lines sit under the error, in that order.
void TestVPasswordDialog::statusLinesAreAnnounced()
{
    VPasswordDialog dialog;
    dialog.setPrompt(u"Password:"_s);
    QVERIFY(showAndActivate(dialog));
    dialog.setTimeLeftText(QString());
    QVERIFY(!dialog.findChild<QWidget *>(u"timeLeftLabelRow"_s));

    dialog.setTimeLeftText(u"30 seconds left to answer"_s);
    QWidget *timeLeft = dialog.findChild<QWidget *>(u"timeLeftLabelRow"_s);
    QVERIFY(timeLeft && timeLeft->isVisible());
    QAccessibleInterface *timeLeftInterface = QAccessible::queryAccessibleInterface(timeLeft);
    QCOMPARE(timeLeftInterface->role(), QAccessible::Notification);
    VisibilityEvents timeLeftEvents(timeLeft);
    dialog.setTimeLeftText(u"29 seconds left to answer"_s);
    dialog.setTimeLeftText(u"28 seconds left to answer"_s);
    QCOMPARE(timeLeftEvents.take(), QStringList {});
    QCOMPARE(timeLeftInterface->text(QAccessible::Name), u"30 seconds left to answer"_s);
    QCOMPARE(dialog.timeLeftText(), u"28 seconds left to answer"_s);
    QCOMPARE(accessibleText(timeLeft->findChild<QLabel *>()), u"28 seconds left to answer"_s);

    dialog.setWaitingText(u"2 more requests are waiting"_s);
    QWidget *waiting = dialog.findChild<QWidget *>(u"waitingLabelRow"_s);
    QVERIFY(waiting && waiting->isVisible());
    VisibilityEvents waitingEvents(waiting);
    dialog.setWaitingText(u"1 more request is waiting"_s);
    QCOMPARE(waitingEvents.take(), (QStringList {u"hide"_s, u"show"_s}));
    QCOMPARE(QAccessible::queryAccessibleInterface(waiting)->text(QAccessible::Name),
             u"1 more request is waiting"_s);

    dialog.showErrorMessage(u"Wrong password"_s);
    QTRY_VERIFY(errorRow(dialog)->geometry().bottom() < timeLeft->geometry().top());
    QVERIFY(timeLeft->geometry().bottom() < waiting->geometry().top());

    dialog.setWaitingText(QString());
    QVERIFY(waiting->isHidden());
    QVERIFY(dialog.waitingText().isEmpty());
}

void TestVPasswordDialog::keystrokesPassNoOtherFilter_data()
{
    QTest::addColumn<FilterComes>("filterComes");
    QTest::addColumn<QLineEdit::EchoMode>("echoMode");
    QTest::addColumn<bool>("seen");

    QTest::newRow("filter from before the dialog")
        << FilterComes::BeforeTheDialog << QLineEdit::Password << false;
    // As the accessibility bridge's filter does whenever a listener comes or goes.
    QTest::newRow("filter put in front later")
        << FilterComes::RoundBeforeTheKeys << QLineEdit::Password << false;
    QTest::newRow("filter put in front as the keys come")
        << FilterComes::RoundOfTheKeys << QLineEdit::Password << false;
    QTest::newRow("no echo") << FilterComes::RoundBeforeTheKeys << QLineEdit::NoEcho << false;
    QTest::newRow("text shown") << FilterComes::RoundBeforeTheKeys << QLineEdit::Normal << true;
    QTest::newRow("text shown, filter put in front as the keys come")
        << FilterComes::RoundOfTheKeys << QLineEdit::Normal << true;
}

// What is typed into the hidden password line reaches the line, but no other filter of the
// application sees it as typed, where Qt's accessibility bridge would send it to the registry.
void TestVPasswordDialog::keystrokesPassNoOtherFilter()
{
    QFETCH(FilterComes, filterComes);
    QFETCH(QLineEdit::EchoMode, echoMode);
    QFETCH(bool, seen);

    std::optional<SpontaneousKeys> keys;
    if (filterComes == FilterComes::BeforeTheDialog)
        keys.emplace();
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, noDelays);
    passwordLine(dialog)->setEchoMode(echoMode);
    QVERIFY(showAndActivate(dialog));
    QLineEdit *line = passwordLine(dialog)->lineEdit();
    if (filterComes == FilterComes::RoundBeforeTheKeys) {
        keys.emplace();
        // A round of the event loop, as after the bridge's own.
        QCoreApplication::processEvents();
    }
    if (filterComes == FilterComes::RoundOfTheKeys) {
        QVERIFY(line->hasFocus());
        keys.emplace();
        deliverKeysAsThePlatform(dialog.windowHandle(), dummyText);
    } else {
        QTest::keyClicks(line, dummyText);
    }
    QCOMPARE(dialog.password(), dummyText);
    QCOMPARE(keys->count > 0, seen);

    // Elsewhere in the dialog, keys pass as ever.
    keys->count = 0;
    QTest::keyClick(button(dialog, QDialogButtonBox::Cancel), Qt::Key_A);
    QVERIFY(keys->count > 0);
}

QTEST_MAIN(TestVPasswordDialog)
#include "tst_vpassworddialog.moc"
