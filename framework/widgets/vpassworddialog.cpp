// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vpassworddialog.h"

#include "vcapslockwarning.h"
#include "vcapslockwatcher.h"
#include "viconcache.h"
#include "vpasswordlineedit.h"
#include "vstandardbuttontexts.h"
#include "vwindowattention.h"
#include "widgetstranslation.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

constexpr int iconSize = 64;
constexpr int errorIconSize = 16;
// The entry column's width in average characters of the prompt's font: at least wide enough for a
// short prompt on one line, at most a measure that reads well, where a long prompt wraps.
constexpr int leastColumnCharacters = 40;
constexpr int readableColumnCharacters = 62;
// The property that tells a line of the entry column its place there.
constexpr char rowProperty[] = "vpassworddialogRow";

QIcon warningIcon(const QStyle *style)
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("dialog-warning"));
    return icon.isNull() ? style->standardIcon(QStyle::SP_MessageBoxWarning) : icon;
}

// The buttons' icons, where the style gives them any, shared with every other dialog: the style makes
// new ones for each button box, and each new icon drawn leaves its image and name in the pixmap cache.
void shareButtonIcons(QDialogButtonBox *buttons)
{
    const std::pair<QDialogButtonBox::StandardButton, QStyle::StandardPixmap> icons[] = {
        {QDialogButtonBox::Ok, QStyle::SP_DialogOkButton},
        {QDialogButtonBox::Cancel, QStyle::SP_DialogCancelButton},
    };
    for (const auto &[which, pixmap] : icons) {
        QPushButton *button = buttons->button(which);
        if (button && !button->icon().isNull())
            button->setIcon(VIconCache::standardIcon(buttons->style(), pixmap));
    }
}

// The detail as shown: a parenthesis (the process number beside the requester's name) never breaks
// across lines. Its spaces become no-break spaces and a word joiner goes between its characters, as
// scripts such as Japanese break between any two; marks and the second half of a surrogate pair stay
// with the character before them. The catalogues keep plain spaces.
QString unbreakableParentheses(const QString &text)
{
    QString shown;
    shown.reserve(text.size() * 2);
    int depth = 0;
    for (const QChar c : text) {
        const bool joins = depth > 0 && !c.isLowSurrogate() && !c.isMark() && !shown.isEmpty();
        if (c == u'(' || c == u'\uFF08')
            ++depth;
        else if ((c == u')' || c == u'\uFF09') && depth > 0)
            --depth;
        if (joins)
            shown += QChar(0x2060);
        shown += (depth > 0 && c == u' ') ? QChar(QChar::Nbsp) : c;
    }
    return shown;
}

// A line reads in its own direction (a translation into Hebrew reads right to left in a dialog laid
// out left to right, "Caps Lock" begins a Hebrew line left to right) but sits on the same side as the
// rest of the dialog.
void alignOnDialogSide(QLabel *label, const QString &text)
{
    label->setLayoutDirection(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    label->setAlignment(
        Qt::AlignAbsolute | Qt::AlignVCenter
        | (label->parentWidget()->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
}

// The longest parenthesis of the detail as shown, which the column must hold on one line.
QString longestParenthesis(const QString &shown)
{
    QString longest;
    for (qsizetype start = shown.indexOf(u'('); start >= 0; start = shown.indexOf(u'(', start + 1)) {
        const qsizetype end = shown.indexOf(u')', start);
        const QString part = shown.mid(start, end < 0 ? -1 : end - start + 1);
        if (part.size() > longest.size())
            longest = part;
    }
    return longest;
}

// Draws a push button's icon and text as one group in the middle of the button when it is laid out
// right to left, the icon on the side where the text starts. The common styles place the icon
// there but align the text to the far edge, away from it.
class MirroredButtonLabelStyle : public QProxyStyle
{
public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (element != CE_PushButtonLabel || !button || button->direction != Qt::RightToLeft
            || button->icon.isNull() || button->text.isEmpty())
            return QProxyStyle::drawControl(element, option, painter, widget);

        constexpr int iconSpacing = 4;
        const QRect area = button->rect;
        const QSize icon = button->iconSize;
        const int textWidth
            = button->fontMetrics.boundingRect(area, Qt::TextShowMnemonic, button->text).width();
        const int groupWidth = std::min(area.width(), textWidth + iconSpacing + icon.width());
        const int left = area.x() + (area.width() - groupWidth) / 2;

        const QIcon::Mode mode = !(button->state & State_Enabled) ? QIcon::Disabled
            : (button->state & State_HasFocus)                    ? QIcon::Active
                                                                  : QIcon::Normal;
        const QIcon::State state = (button->state & State_On) ? QIcon::On : QIcon::Off;
        const QRect iconRect(left + groupWidth - icon.width(), area.y() + (area.height() - icon.height()) / 2,
                             icon.width(), icon.height());
        drawItemPixmap(painter, iconRect, Qt::AlignCenter,
                       button->icon.pixmap(icon, painter->device()->devicePixelRatio(), mode, state));

        QStyleOptionButton text = *button;
        text.icon = QIcon();
        text.rect = QRect(left, area.y(), groupWidth - icon.width() - iconSpacing, area.height());
        QProxyStyle::drawControl(element, &text, painter, widget);
    }
};

// One style for the buttons of every right-to-left dialog of the process, made with the first.
QStyle *mirroredButtonStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new MirroredButtonLabelStyle;
        style->setParent(qApp);
    }
    return style;
}

// What a screen reader names the password line by: the prompt as it reads on screen.
QString plainPrompt(const QString &prompt)
{
    return QTextDocumentFragment::fromHtml(prompt).toPlainText();
}

// The prompt. It is no buddy of the password line: a buddy turns every ampersand of the prompt (those
// of its escaped text included) into a mnemonic, hidden on screen and grabbing an Alt shortcut. Nor
// does it say that it labels the line (the line carries the prompt as its name): screen readers leave
// a label that labels something to the field's own announcement, and read a label of its own with the
// dialog as it comes, after the title and before the requester line, which is the order asked of it.
class PromptLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;
};

class PromptLabelAccessible : public QAccessibleWidget
{
public:
    explicit PromptLabelAccessible(PromptLabel *label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    { }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return plainPrompt(static_cast<PromptLabel *>(widget())->text());
        return QAccessibleWidget::text(t);
    }
};

// A line that tells something (an error, the time left, others waiting). Screen readers announce a
// notification as it becomes showing, so that is the role it has for them: Qt's bridge drops alert
// events, and readers take the alert role for a message window of its own.
class NoticeLine : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
};

QAccessibleInterface *createAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(PromptLabel::staticMetaObject.className()))
        return new PromptLabelAccessible(static_cast<PromptLabel *>(object));
    if (className == QLatin1String(NoticeLine::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<NoticeLine *>(object), QAccessible::Notification);
    return nullptr;
}

// Qt asks its factories about every object it describes: this one is withdrawn before the library
// that holds it is unloaded.
struct AccessibleFactoryRegistration
{
    AccessibleFactoryRegistration() { QAccessible::installFactory(&createAccessible); }
    ~AccessibleFactoryRegistration() { QAccessible::removeFactory(&createAccessible); }
};

} // namespace

VPasswordDialog::VPasswordDialog(QWidget *parent, const VPasswordDialogFlags &flags)
    : VPasswordDialog(parent, flags, VInputGuard::humanDelays)
{ }

VPasswordDialog::VPasswordDialog(QWidget *parent, const VPasswordDialogFlags &flags,
                                 const VInputGuard::Delays &delays)
    : QDialog(parent)
    , flags(flags)
{
    static const AccessibleFactoryRegistration accessibleFactory;
    attention = new VWindowAttention(this);
    buildLayout();

    // The warning itself is made only once Caps Lock is on while the line has the keyboard.
    capsLock = new VCapsLockWatcher(this);
    connect(capsLock, &VCapsLockWatcher::changed, this, &VPasswordDialog::offerCapsLockWarning);
    capsLockFocus = connect(qApp, &QApplication::focusChanged, this, &VPasswordDialog::offerCapsLockWarning);
    // After the line, whose keystroke shield it runs ahead of.
    inputGuard = new VInputGuard(this, delays, this);
    connect(inputGuard, &VInputGuard::earlyTypingIgnored, this, &VPasswordDialog::ignoreEarlyTyping);
}

VPasswordDialog::~VPasswordDialog()
{
    // QDialog's destructor hides the window, which moves the focus: by then this is no
    // VPasswordDialog any more.
    disconnect(capsLockFocus);
}

void VPasswordDialog::buildLayout()
{
    auto *content = new QHBoxLayout;
    content->addWidget(buildIconLabel(), 0, Qt::AlignTop);
    content->addLayout(buildEntryColumn(), 1);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    shareButtonIcons(buttons);
    if (layoutDirection() == Qt::RightToLeft) {
        for (QAbstractButton *button : buttons->buttons())
            button->setStyle(mirroredButtonStyle());
    }
    new VStandardButtonTexts(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &VPasswordDialog::confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, &VPasswordDialog::reject);

    // What the window gets beyond the lines' height (only a person resizing gives it more: the
    // height follows the lines) goes under the column, above the buttons.
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(content);
    layout->addStretch();
    layout->addWidget(buttons);
}

// Puts widget into the entry column at the place of its row among the lines there.
void VPasswordDialog::insertRow(QWidget *widget, Row row)
{
    widget->setProperty(rowProperty, int(row));
    int index = 0;
    for (; index < column->count(); ++index) {
        const QWidget *present = column->itemAt(index)->widget();
        if (present && present->property(rowProperty).toInt() > int(row))
            break;
    }
    column->insertWidget(index, widget);
}

QLabel *VPasswordDialog::buildIconLabel()
{
    iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("iconLabel"));
    iconLabel->setFixedSize(iconSize, iconSize);
    iconLabel->setAlignment(Qt::AlignCenter);
    iconLabel->hide();
    return iconLabel;
}

QLayout *VPasswordDialog::buildEntryColumn()
{
    auto *prompt = new PromptLabel(this);
    promptLabel = prompt;
    promptLabel->setObjectName(QStringLiteral("promptLabel"));
    promptLabel->setTextFormat(Qt::RichText);
    promptLabel->setWordWrap(true);
    // The prompt comes from other programs: a link in it must not be followed from here.
    promptLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    promptLabel->setOpenExternalLinks(false);
    // A word longer than the column (a hostile prompt of one 64 KiB word) must not widen the window:
    // the column's measure sets its width, not the longest word.
    promptLabel->setMinimumWidth(1);

    detailLabel = new QLabel(this);
    detailLabel->setObjectName(QStringLiteral("detailLabel"));
    detailLabel->setTextFormat(Qt::PlainText);
    detailLabel->setWordWrap(true);
    detailLabel->setMinimumWidth(1);
    QFont smaller = detailLabel->font();
    // A font sized in pixels has no point size.
    if (smaller.pointSizeF() > 0)
        smaller.setPointSizeF(smaller.pointSizeF() * 0.9);
    else
        smaller.setPixelSize(std::max(1, smaller.pixelSize() * 9 / 10));
    detailLabel->setFont(smaller);
    detailLabel->hide();

    passwordLine = new VPasswordLineEdit(this);
    passwordLine->setObjectName(QStringLiteral("passwordLine"));
    connect(passwordLine, &VPasswordLineEdit::inputRefused, this,
            [this](const QString &message) { showErrorMessage(message, UnknownError); });
    defaultPasswordName = passwordLine->lineEdit()->accessibleName();

    column = new QVBoxLayout;
    insertRow(promptLabel, Row::Prompt);
    insertRow(detailLabel, Row::Detail);
    insertRow(passwordLine, Row::Password);
    return column;
}

void VPasswordDialog::offerCapsLockWarning()
{
    if (capsLockWarning || !VCapsLockWarning::isWanted(passwordLine, capsLock))
        return;
    disconnect(capsLock, &VCapsLockWatcher::changed, this, &VPasswordDialog::offerCapsLockWarning);
    disconnect(capsLockFocus);
    // It shows itself, and from now on follows Caps Lock and the keyboard on its own.
    capsLockWarning = new VCapsLockWarning(passwordLine, capsLock, this);
    alignOnDialogSide(capsLockWarning, capsLockWarning->text());
    insertRow(capsLockWarning, Row::CapsLock);
}

void VPasswordDialog::buildErrorRow()
{
    errorRow = new NoticeLine(this);
    errorRow->setObjectName(QStringLiteral("errorRow"));
    errorRow->setAccessibleName(widgetsI18n("@title", "Error").toString());

    auto *warning = new QLabel(errorRow);
    warning->setPixmap(warningIcon(style()).pixmap(QSize(errorIconSize, errorIconSize), devicePixelRatioF()));
    warning->setAlignment(Qt::AlignTop);

    errorLabel = new QLabel(errorRow);
    errorLabel->setObjectName(QStringLiteral("errorLabel"));
    errorLabel->setTextFormat(Qt::PlainText);
    errorLabel->setWordWrap(true);
    QFont font = errorLabel->font();
    font.setBold(true);
    errorLabel->setFont(font);
    QPalette palette = errorLabel->palette();
    palette.setColor(QPalette::WindowText, QColor(0xda, 0x44, 0x53));
    errorLabel->setPalette(palette);

    auto *layout = new QHBoxLayout(errorRow);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(warning, 0, Qt::AlignTop);
    layout->addWidget(errorLabel, 1);

    errorRow->hide();
    insertRow(errorRow, Row::Error);
}

QLabel *VPasswordDialog::statusLine(QWidget *&line, Row row, const char *name)
{
    if (!line) {
        line = new NoticeLine(this);
        line->setObjectName(QString::fromLatin1(name) + QStringLiteral("Row"));
        auto *label = new QLabel(line);
        label->setObjectName(QLatin1String(name));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        auto *layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(label, 1);
        line->hide();
        insertRow(line, row);
    }
    return line->findChild<QLabel *>();
}

// The line is announced by the name it has as it becomes showing; while it stays, a new text changes
// that name (and shows again, to be announced) only when announceChange says so.
void VPasswordDialog::setStatusText(QWidget *&line, Row row, const char *name, const QString &text,
                                    bool announceChange)
{
    if (text.isEmpty() && !line)
        return;
    QLabel *label = statusLine(line, row, name);
    const bool changed = label->text() != text;
    label->setText(text);
    alignOnDialogSide(label, text);
    if (text.isEmpty()) {
        line->hide();
        return;
    }
    if (line->isHidden()) {
        line->setAccessibleName(text);
        line->show();
    } else if (changed && announceChange) {
        line->setAccessibleName(text);
        line->hide();
        line->show();
    }
}

void VPasswordDialog::setTimeLeftText(const QString &text)
{
    setStatusText(timeLeftRow, Row::TimeLeft, "timeLeftLabel", text, false);
}

QString VPasswordDialog::timeLeftText() const
{
    return timeLeftRow && !timeLeftRow->isHidden() ? timeLeftRow->findChild<QLabel *>()->text() : QString();
}

void VPasswordDialog::setWaitingText(const QString &text)
{
    setStatusText(waitingRow, Row::Waiting, "waitingLabel", text, true);
}

QString VPasswordDialog::waitingText() const
{
    return waitingRow && !waitingRow->isHidden() ? waitingRow->findChild<QLabel *>()->text() : QString();
}

void VPasswordDialog::closeInput(const QString &message)
{
    inputClosed = true;
    passwordLine->clear();
    passwordLine->setEnabled(false);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    showErrorMessage(message, UnknownError);
    buttons->button(QDialogButtonBox::Cancel)->setFocus(Qt::OtherFocusReason);
}

void VPasswordDialog::setPrompt(const QString &prompt)
{
    promptLabel->setText(prompt);
    // Screen readers announce the line with what it asks for.
    const QString plain = plainPrompt(prompt);
    passwordLine->lineEdit()->setAccessibleName(plain.isEmpty() ? defaultPasswordName : plain);
    passwordLine->lineEdit()->setAccessibleDescription(plain);
}

QString VPasswordDialog::prompt() const
{
    return promptLabel->text();
}

void VPasswordDialog::setDetail(const QString &detail)
{
    detailText = detail;
    detailLabel->setText(unbreakableParentheses(detail));
    // A screen reader reads the text as given, without the joiners.
    detailLabel->setAccessibleName(detail);
    alignOnDialogSide(detailLabel, detail);
    detailLabel->setVisible(!detail.isEmpty());
}

QString VPasswordDialog::detail() const
{
    return detailText;
}

void VPasswordDialog::setIcon(const QIcon &icon)
{
    dialogIcon = icon;
    const QPixmap pixmap
        = icon.isNull() ? QPixmap() : icon.pixmap(QSize(iconSize, iconSize), devicePixelRatioF());
    iconLabel->setPixmap(pixmap);
    iconLabel->setVisible(!pixmap.isNull());
}

QIcon VPasswordDialog::icon() const
{
    return dialogIcon;
}

QString VPasswordDialog::password() const
{
    return passwordLine->password();
}

void VPasswordDialog::showErrorMessage(const QString &message, ErrorType type)
{
    if (!errorRow && !message.isEmpty())
        buildErrorRow();
    if (errorRow) {
        errorLabel->setText(message);
        alignOnDialogSide(errorLabel, message);
    }
    // Every message is announced as it appears, also one that replaces another.
    if (errorRow) {
        errorRow->hide();
        errorRow->setVisible(!message.isEmpty());
    }

    if (type == PasswordError) {
        selectPassword();
        // Activation resets the selection of the line that receives focus.
        selectPasswordOnActivation = !isActiveWindow();
    }
}

void VPasswordDialog::selectPassword()
{
    // Typing replaces the refused password instead of appending to it.
    passwordLine->lineEdit()->selectAll();
    passwordLine->setFocus(Qt::OtherFocusReason);
}

QString VPasswordDialog::errorMessage() const
{
    return !errorRow || errorRow->isHidden() ? QString() : errorLabel->text();
}

// Return, Enter and the OK button; confirming too soon after the dialog got the keyboard does nothing.
void VPasswordDialog::confirm()
{
    if (inputGuard->mayConfirm())
        accept();
}

void VPasswordDialog::ignoreEarlyTyping()
{
    passwordLine->clear();
    const QString notice
        = widgetsI18n("@info", "Typing that began before this dialog appeared was ignored.").toString();
    // Announced again for each burst ignored.
    setStatusText(earlyTypingRow, Row::Notice, "earlyTypingNotice", QString(), false);
    setStatusText(earlyTypingRow, Row::Notice, "earlyTypingNotice", notice, false);
}

void VPasswordDialog::accept()
{
    if (inputClosed || !checkPassword())
        return;

    // A receiver of gotPassword may destroy the dialog; then there is nothing left to accept.
    const QPointer<VPasswordDialog> self(this);
    Q_EMIT gotPassword(password(), false);
    if (self)
        QDialog::accept();
}

bool VPasswordDialog::checkPassword()
{
    return true;
}

int VPasswordDialog::columnWidth() const
{
    const QFontMetrics promptMetrics(promptLabel->font());
    const int character = std::max(1, promptMetrics.averageCharWidth());
    int natural = 0;
    for (const QString &line : plainPrompt(promptLabel->text()).split(u'\n'))
        natural = std::max(natural, promptMetrics.horizontalAdvance(line));
    const QFontMetrics detailMetrics(detailLabel->font());
    natural = std::max(natural, detailMetrics.horizontalAdvance(detailLabel->text()));
    // Room for the rounding of a text laid out at fractional positions.
    natural += character;

    int width = std::clamp(natural, leastColumnCharacters * character, readableColumnCharacters * character);
    // A wrapped detail breaks outside its parenthesis only, which must fit whole.
    width = std::max(width,
                     detailMetrics.horizontalAdvance(longestParenthesis(detailLabel->text())) + character);
    return std::max(width, passwordLine->minimumSizeHint().width());
}

QSize VPasswordDialog::sizeHint() const
{
    QSize hint = QDialog::sizeHint();
    const QMargins margins = layout()->contentsMargins();
    int width = margins.left() + margins.right() + columnWidth();
    if (!iconLabel->isHidden())
        width += iconSize + std::max(0, layout()->itemAt(0)->layout()->spacing());
    hint.setWidth(std::max(width, margins.left() + margins.right() + buttons->sizeHint().width()));
    return hint;
}

// Top-level windows do not grow with a line that wraps: the layout's minimum height knows nothing of
// the width. So the height follows the lines for the width the window has, growing when a line
// comes (the Caps Lock warning, an error) and, unless a person made the window larger, shrinking
// when one goes.
void VPasswordDialog::fitHeight(bool mayShrink)
{
    if (!layout() || !isVisible())
        return;
    int wanted = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                               : layout()->totalSizeHint().height();
    // A prompt too long for the screen is cut at its edge rather than pushing the buttons off it.
    if (const QScreen *shown = screen())
        wanted = std::min(wanted, shown->availableGeometry().height());
    if (wanted <= 0 || wanted == height() || (!mayShrink && wanted < height()))
        return;
    const QSize fitted(width(), wanted);
    if (holdingNaturalSize) {
        windowHandle()->setMinimumSize(fitted);
        windowHandle()->setMaximumSize(fitted);
    }
    resize(fitted);
}

void VPasswordDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        fitHeight(false);
}

void VPasswordDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fitHeight(true);
    setStatusText(earlyTypingRow, Row::Notice, "earlyTypingNotice", QString(), false);
    passwordLine->setFocus(Qt::OtherFocusReason);
    if (!event->spontaneous())
        presentAsDialog();
}

// X11 has a window type for dialogs, which QDialog sets and tiling window managers float. Wayland has
// none; what tiling compositors float is a window whose smallest and largest sizes agree. So the
// window, not the widget, holds its natural size until it is first active: the compositor has placed
// it by then, since only a mapped window receives the keyboard, and from then on it resizes freely.
void VPasswordDialog::presentAsDialog()
{
    // Only an activation ends the hold, and a window that is active already gets none.
    QWindow *window = windowHandle();
    if (!window->isActive()) {
        window->setMinimumSize(size());
        window->setMaximumSize(size());
        holdingNaturalSize = true;
    }
    // Shown by a program in the background, the dialog gets the keyboard only when it asks for it, and
    // is seen only when it asks to be.
    attention->request();
}

void VPasswordDialog::releaseNaturalSize()
{
    holdingNaturalSize = false;
    if (QWindow *window = windowHandle()) {
        window->setMinimumSize(minimumSize());
        window->setMaximumSize(maximumSize());
    }
}

bool VPasswordDialog::event(QEvent *event)
{
    const bool result = QDialog::event(event);
    // The layout has taken in a line that came or went.
    if (event->type() == QEvent::LayoutRequest)
        fitHeight(true);
    if (event->type() == QEvent::WindowActivate && holdingNaturalSize)
        releaseNaturalSize();
    // Screen readers say the field that has the focus once they know the window is active. The
    // toolkit may tell them of the focus first, when a reader drops it and says the dialog alone:
    // told once more after the activation, the field is said (a reader that has it says no more).
    if (event->type() == QEvent::WindowActivate && QAccessible::isActive()) {
        QTimer::singleShot(0, this, [this] {
            if (QWidget *focused = focusWidget(); focused && isActiveWindow()) {
                QAccessibleEvent focus(focused, QAccessible::Focus);
                QAccessible::updateAccessibility(&focus);
            }
        });
    }
    if (event->type() == QEvent::WindowActivate && selectPasswordOnActivation) {
        selectPasswordOnActivation = false;
        // After the line has handled the focus that activation hands it.
        QMetaObject::invokeMethod(this, &VPasswordDialog::selectPassword, Qt::QueuedConnection);
    }
    return result;
}

#include "vpassworddialog.moc"
