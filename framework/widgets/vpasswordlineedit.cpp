#include "vpasswordlineedit.h"

#include "vpasswordline.h"
#include "widgetstranslation.h"

#include <secretbytes.h>

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QScopedValueRollback>
#include <QSignalBlocker>

#include <algorithm>
#include <utility>

namespace {

// Room kept free in the text's buffer. The toolkit inserts into a full buffer, and in front of a text
// longer than a third of its buffer, by copying the text into a new buffer and releasing the old one
// as it is: the text moves to a larger buffer of ours long before that.
constexpr qsizetype roomToType = 256;

// The allocation behind text, null for a string without one; asking neither detaches nor changes it.
const void *storageOf(const QString &text)
{
    return const_cast<QString::DataPointer &>(text.data_ptr()).d_ptr();
}

bool hasRoomToType(const QString &text)
{
    return 3 * (text.size() + roomToType) <= text.data_ptr().constAllocatedCapacity();
}

// An eye, struck through when the text is shown, for desktops whose icon theme has neither name.
QIcon paintedRevealIcon(bool revealed)
{
    const int size = 32;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
    painter.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));

    QPainterPath eye;
    eye.moveTo(3, 16);
    eye.quadTo(16, 2, 29, 16);
    eye.quadTo(16, 30, 3, 16);
    painter.drawPath(eye);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(16, 16), 4, 4);
    if (revealed)
        painter.drawLine(QPointF(6, 27), QPointF(26, 5));
    painter.end();

    return QIcon(pixmap);
}

QIcon revealIcon(bool revealed)
{
    QIcon icon = QIcon::fromTheme(revealed ? QStringLiteral("hint") : QStringLiteral("visibility"));
    return icon.isNull() ? paintedRevealIcon(revealed) : icon;
}

} // namespace

VPasswordLineEdit::VPasswordLineEdit(QWidget *parent)
    : QWidget(parent)
    , line(new VPasswordLine(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(line);
    setFocusProxy(line);
    setSizePolicy(line->sizePolicy());

    line->setEchoMode(hiddenEchoMode);
    line->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase
                              | Qt::ImhHiddenText);
    line->setAccessibleName(widgetsI18n("@label", "Password").toString());

    revealAction = line->addAction(revealIcon(false), QLineEdit::TrailingPosition);
    revealAction->setVisible(false);
    connect(revealAction, &QAction::triggered, this, [this] { toggleReveal(); });

    connect(line, &QLineEdit::textChanged, this, &VPasswordLineEdit::textChanged);

    adjustingText = true;
    moveText(QString());
    adjustingText = false;
    followDisplayText();
    updateRevealTexts();
}

VPasswordLineEdit::~VPasswordLineEdit()
{
    const QSignalBlocker blocker(line);
    QString previous = line->text();
    if (textLocked)
        SecretBytes::unlockStorage(previous);
    line->setText(QString());
    release(previous);
    release(displayed);
}

// Lets text go, overwriting its buffer first. A buffer that is still shared (the argument of a signal
// being emitted, say) is kept until its other holders are done with it.
void VPasswordLineEdit::release(QString &text)
{
    if (storageOf(text))
        leftBehind.append(std::exchange(text, QString()));
    for (auto held = leftBehind.begin(); held != leftBehind.end();) {
        if (!held->isDetached()) {
            ++held;
            continue;
        }
        SecretBytes::wipeStorage(*held);
        held = leftBehind.erase(held);
    }
}

// Locking costs a system call that waits on every processor, so an empty buffer is locked when the
// first character arrives. Where RLIMIT_MEMLOCK is too small the text is kept all the same, only not
// locked.
void VPasswordLineEdit::lockText(const QString &buffer)
{
    textLocked = SecretBytes::lockStorage(buffer);
}

void VPasswordLineEdit::textChanged(const QString &text)
{
    if (!adjustingText)
        keepTextSecret();
    if (!textLocked && !text.isEmpty() && storageOf(text) == textStorage)
        lockText(text);
    // Once the line is empty, whatever comes next is the user's own typing.
    if (text.isEmpty())
        textIsUsers = true;
    updateRevealControl();
    Q_EMIT passwordChanged(text);
}

// After every change the line made itself: its undo history records each character typed or
// removed, and is dropped by setting the text again, in the same buffer while that has room; the
// cursor and the selection stay where they were.
void VPasswordLineEdit::keepTextSecret()
{
    followDisplayText();
    const int cursor = line->cursorPosition();
    const int selectionStart = line->selectionStart();
    const int selectionLength = line->selectionLength();

    adjustingText = true;
    const QScopedValueRollback moving(line->movingText, true);
    const bool inPlace = storageOf(line->text()) == textStorage && hasRoomToType(line->text());
    if (inPlace)
        line->setText(line->text());
    else
        moveText(std::nullopt);
    if (selectionLength > 0 && cursor == selectionStart)
        line->setSelection(selectionStart + selectionLength, -selectionLength);
    else if (selectionLength > 0)
        line->setSelection(selectionStart, selectionLength);
    else
        line->setCursorPosition(cursor);
    adjustingText = false;
    followDisplayText();
}

// Puts replacement, or the line's own text when there is none, into a new buffer with room to type
// and gives the line that; the buffer the line leaves is overwritten.
void VPasswordLineEdit::moveText(std::optional<QStringView> replacement)
{
    QString previous = line->text();
    const QStringView text = replacement.value_or(QStringView(previous));
    // Unlocked first: the new buffer may share a page with the old one.
    if (textLocked && storageOf(previous) == textStorage)
        SecretBytes::unlockStorage(previous);
    textLocked = false;

    QString buffer;
    buffer.reserve(std::max(reservedCharacters, 4 * (text.size() + roomToType)));
    buffer.append(text);
    textStorage = storageOf(buffer);
    if (!text.isEmpty())
        lockText(buffer);
    line->setText(buffer);
    // The line holds the buffer alone from here, or its next change would copy it.
    buffer = QString();
    release(previous);
}

// The line lays its displayed text out from a string of its own; in the normal echo mode that is a
// copy of the text, made anew at every change.
void VPasswordLineEdit::followDisplayText()
{
    const QString current = line->displayText();
    if (storageOf(current) == storageOf(displayed))
        return;
    release(displayed);
    displayed = current;
}

void VPasswordLineEdit::setPassword(const QString &password)
{
    // A password handed in by a program is not the user's to reveal in OnlyNew mode.
    textIsUsers = password.isEmpty();
    if (line->text() == password) {
        updateRevealControl();
        return;
    }
    adjustingText = true;
    {
        const QScopedValueRollback<std::optional<VPasswordLine::Edit>> edit(
            line->announcedEdit, VPasswordLine::Edit {0, int(line->text().size()), int(password.size())});
        moveText(QStringView(password));
    }
    adjustingText = false;
    followDisplayText();
}

QString VPasswordLineEdit::password() const
{
    return line->text();
}

void VPasswordLineEdit::clear()
{
    setPassword(QString());
}

void VPasswordLineEdit::setEchoMode(QLineEdit::EchoMode mode)
{
    hiddenEchoMode = mode;
    setRevealed(false);
    updateRevealControl();
}

QLineEdit::EchoMode VPasswordLineEdit::echoMode() const
{
    return hiddenEchoMode;
}

void VPasswordLineEdit::setRevealPasswordMode(VPassword::RevealMode mode)
{
    revealMode = mode;
    updateRevealControl();
}

VPassword::RevealMode VPasswordLineEdit::revealPasswordMode() const
{
    return revealMode;
}

bool VPasswordLineEdit::isRevealControlVisible() const
{
    return revealAction->isVisible();
}

QLineEdit *VPasswordLineEdit::lineEdit() const
{
    return line;
}

void VPasswordLineEdit::updateRevealControl()
{
    bool offered = false;
    if (hiddenEchoMode != QLineEdit::Normal && !line->text().isEmpty()) {
        switch (revealMode) {
        case VPassword::RevealMode::Always:
            offered = true;
            break;
        case VPassword::RevealMode::OnlyNew:
            offered = textIsUsers;
            break;
        case VPassword::RevealMode::Never:
            offered = false;
            break;
        }
    }

    // Text that may no longer be revealed must not stay readable.
    if (!offered)
        setRevealed(false);
    revealAction->setVisible(offered);
}

void VPasswordLineEdit::toggleReveal()
{
    setRevealed(!revealed);
}

void VPasswordLineEdit::setRevealed(bool reveal)
{
    const QLineEdit::EchoMode mode = reveal ? QLineEdit::Normal : hiddenEchoMode;
    if (revealed == reveal && line->echoMode() == mode)
        return;
    revealed = reveal;
    line->setEchoMode(mode);
    followDisplayText();
    updateRevealTexts();
}

void VPasswordLineEdit::updateRevealTexts()
{
    const QString text = revealed ? widgetsI18n("@action:button", "Hide password").toString()
                                  : widgetsI18n("@action:button", "Show password").toString();
    revealAction->setIcon(revealIcon(revealed));
    revealAction->setText(text);
    revealAction->setToolTip(text);
}
