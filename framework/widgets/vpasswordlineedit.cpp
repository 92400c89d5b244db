// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vpasswordlineedit.h"

#include "vpasswordline.h"
#include "vpasswordlineaccessible.h"
#include "widgetstranslation.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QShortcut>
#include <QToolButton>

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

// Tells screen readers that the user has just revealed or hidden the text.
void announceReveal(QWidget *line, bool revealed)
{
    VPasswordLineAccessible::announce(line,
                                      revealed ? widgetsI18n("@info:status", "Password shown").toString()
                                               : widgetsI18n("@info:status", "Password hidden").toString());
}

} // namespace

VPasswordLineEdit::VPasswordLineEdit(QWidget *parent)
    : QWidget(parent)
    , line(new VPasswordLine(this))
    , revealButton(new QToolButton(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(line);
    layout->addWidget(revealButton);
    setFocusProxy(line);
    setSizePolicy(line->sizePolicy());

    line->setAccessibleName(widgetsI18n("@label", "Password").toString());
    connect(line, &QLineEdit::textChanged, this, &VPasswordLineEdit::textChanged);
    connect(line, &VPasswordLine::inputRefused, this, &VPasswordLineEdit::inputRefused);

    // A control of its own beside the line, so that it is reached with Tab and tells a screen reader
    // whether the text is shown.
    revealButton->setObjectName(QStringLiteral("revealPasswordButton"));
    revealButton->setCheckable(true);
    revealButton->setFocusPolicy(Qt::TabFocus);
    revealButton->setAutoRaise(true);
    revealButton->setAccessibleName(widgetsI18n("@action:button", "Show password").toString());
    QSizePolicy keepsPlace = revealButton->sizePolicy();
    keepsPlace.setRetainSizeWhenHidden(true);
    revealButton->setSizePolicy(keepsPlace);
    revealButton->hide();
    connect(revealButton, &QToolButton::clicked, this, [this] {
        setRevealed(revealButton->isChecked());
        announceReveal(line, revealed);
    });

    // Translators may give another key where desktops of their language use one.
    const QKeySequence shortcut = QKeySequence::fromString(widgetsI18n("@info:shortcut", "Ctrl+H").toString(),
                                                           QKeySequence::PortableText);
    revealShortcut = new QShortcut(
        shortcut, this, this, [this] { toggleReveal(); }, Qt::WidgetWithChildrenShortcut);
    line->setOwnerShortcut(shortcut);

    updateRevealTexts();
}

VPasswordLineEdit::~VPasswordLineEdit() = default;

void VPasswordLineEdit::textChanged(const QString &text)
{
    // Once the line is empty, whatever comes next is the user's own typing.
    if (text.isEmpty())
        textIsUsers = true;
    updateRevealControl();
    Q_EMIT passwordChanged(text);
}

void VPasswordLineEdit::setPassword(const QString &password)
{
    // A password handed in by a program is not the user's to reveal in OnlyNew mode.
    textIsUsers = password.isEmpty();
    if (line->text() == password) {
        updateRevealControl();
        return;
    }
    line->replaceAll(password);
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
    line->setSecretEchoMode(mode);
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
    return revealOffered;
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
    revealOffered = offered;
    // The focus stays in the line when the button it was on goes.
    if (!offered && revealButton->hasFocus())
        line->setFocus(Qt::OtherFocusReason);
    // Where the control may come, its place is kept while it is hidden: the line neither narrows
    // under the first key nor widens as the text goes.
    const bool mayBeOffered
        = hiddenEchoMode != QLineEdit::Normal && revealMode != VPassword::RevealMode::Never;
    if (QSizePolicy policy = revealButton->sizePolicy(); policy.retainSizeWhenHidden() != mayBeOffered) {
        policy.setRetainSizeWhenHidden(mayBeOffered);
        revealButton->setSizePolicy(policy);
    }
    revealButton->setVisible(offered);
}

void VPasswordLineEdit::toggleReveal()
{
    if (!revealOffered)
        return;
    setRevealed(!revealed);
    announceReveal(line, revealed);
}

void VPasswordLineEdit::setRevealed(bool reveal)
{
    const QLineEdit::EchoMode mode = reveal ? QLineEdit::Normal : hiddenEchoMode;
    if (revealed == reveal && line->echoMode() == mode) {
        revealButton->setChecked(revealed);
        return;
    }
    revealed = reveal;
    line->setSecretEchoMode(mode);
    updateRevealTexts();
}

void VPasswordLineEdit::updateRevealTexts()
{
    const QString text = revealed ? widgetsI18n("@action:button", "Hide password").toString()
                                  : widgetsI18n("@action:button", "Show password").toString();
    revealButton->setChecked(revealed);
    revealButton->setIcon(revealIcon(revealed));
    revealButton->setToolTip(text);
}
