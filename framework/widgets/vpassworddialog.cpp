// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vpassworddialog.h"

#include "vcapslockwarning.h"
#include "viconcache.h"
#include "vpasswordlineedit.h"
#include "vstandardbuttontexts.h"
#include "widgetstranslation.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTextDocumentFragment>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace {

constexpr int iconSize = 64;
constexpr int errorIconSize = 16;
// Wide enough for a short prompt on one line, narrow enough that a long one wraps.
constexpr int minimumDialogWidth = 400;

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

// The row that shows an error. Screen readers announce a notification as it becomes showing, so that
// is the role it has for them: Qt's bridge drops alert events, and readers take the alert role for a
// message window of its own.
class ErrorLine : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
};

QAccessibleInterface *createAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(PromptLabel::staticMetaObject.className()))
        return new PromptLabelAccessible(static_cast<PromptLabel *>(object));
    if (className == QLatin1String(ErrorLine::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<ErrorLine *>(object), QAccessible::Notification);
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
    : QDialog(parent)
    , flags(flags)
{
    static const AccessibleFactoryRegistration accessibleFactory;
    buildLayout();
    setMinimumWidth(minimumDialogWidth);
}

VPasswordDialog::~VPasswordDialog() = default;

void VPasswordDialog::buildLayout()
{
    auto *content = new QHBoxLayout;
    content->addWidget(buildIconLabel(), 0, Qt::AlignTop);
    content->addLayout(buildEntryColumn(), 1);

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    shareButtonIcons(buttons);
    new VStandardButtonTexts(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &VPasswordDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &VPasswordDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(content);
    layout->addStretch();
    layout->addWidget(buttons);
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

    detailLabel = new QLabel(this);
    detailLabel->setObjectName(QStringLiteral("detailLabel"));
    detailLabel->setTextFormat(Qt::PlainText);
    detailLabel->setWordWrap(true);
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

    auto *column = new QVBoxLayout;
    column->addWidget(promptLabel);
    column->addWidget(detailLabel);
    column->addWidget(passwordLine);
    column->addWidget(new VCapsLockWarning(passwordLine, this));
    column->addWidget(buildErrorRow());
    return column;
}

QWidget *VPasswordDialog::buildErrorRow()
{
    errorRow = new ErrorLine(this);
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
    return errorRow;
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
    detailLabel->setText(detail);
    // The line reads in its own direction (a translation into Hebrew reads right to left in a dialog
    // laid out left to right) but sits on the same side as the rest of the dialog.
    detailLabel->setLayoutDirection(detail.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    detailLabel->setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter
                              | (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    detailLabel->setVisible(!detail.isEmpty());
}

QString VPasswordDialog::detail() const
{
    return detailLabel->text();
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
    errorLabel->setText(message);
    // Every message is announced as it appears, also one that replaces another.
    errorRow->hide();
    errorRow->setVisible(!message.isEmpty());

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
    return errorRow->isHidden() ? QString() : errorLabel->text();
}

void VPasswordDialog::accept()
{
    if (!checkPassword())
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

void VPasswordDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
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
    // Shown by a program in the background, the dialog gets the keyboard only when it asks for it.
    activateWindow();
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
    if (event->type() == QEvent::WindowActivate && holdingNaturalSize)
        releaseNaturalSize();
    if (event->type() == QEvent::WindowActivate && selectPasswordOnActivation) {
        selectPasswordOnActivation = false;
        // After the line has handled the focus that activation hands it.
        QMetaObject::invokeMethod(this, &VPasswordDialog::selectPassword, Qt::QueuedConnection);
    }
    return result;
}

#include "vpassworddialog.moc"
