#include "vpasswordlineedit.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace {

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
    , line(new QLineEdit(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(line);
    setFocusProxy(line);
    setSizePolicy(line->sizePolicy());

    line->setEchoMode(hiddenEchoMode);
    line->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase
                              | Qt::ImhHiddenText);
    line->setAccessibleName(tr("Password"));

    revealAction = line->addAction(revealIcon(false), QLineEdit::TrailingPosition);
    revealAction->setVisible(false);
    connect(revealAction, &QAction::triggered, this, [this] { toggleReveal(); });

    connect(line, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Once the line is empty, whatever comes next is the user's own typing.
        if (text.isEmpty())
            textIsUsers = true;
        updateRevealControl();
        Q_EMIT passwordChanged(text);
    });

    updateRevealTexts();
}

VPasswordLineEdit::~VPasswordLineEdit() = default;

void VPasswordLineEdit::setPassword(const QString &password)
{
    // A password handed in by a program is not the user's to reveal in OnlyNew mode.
    textIsUsers = password.isEmpty();
    if (line->text() == password)
        updateRevealControl();
    else
        line->setText(password);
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
    updateRevealTexts();
}

void VPasswordLineEdit::updateRevealTexts()
{
    const QString text = revealed ? tr("Hide password") : tr("Show password");
    revealAction->setIcon(revealIcon(revealed));
    revealAction->setText(text);
    revealAction->setToolTip(text);
}
