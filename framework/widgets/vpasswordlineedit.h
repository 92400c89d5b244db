#pragma once

#include "brisnawidgets_export.h"
#include "vpassword.h"

#include <QLineEdit>
#include <QWidget>

class QAction;

// A password entry line: a QLineEdit in password mode, marked as sensitive input, with an optional
// control that reveals the typed text.
class BRISNA_WIDGETS_EXPORT VPasswordLineEdit : public QWidget
{
    Q_OBJECT

public:
    // An empty line in Password echo mode that offers the reveal control for text the user types.
    explicit VPasswordLineEdit(QWidget *parent = nullptr);
    ~VPasswordLineEdit() override;

    // Replaces the text; text set this way is not revealable in OnlyNew mode.
    void setPassword(const QString &password);
    // The text of the line.
    QString password() const;
    // Empties the line.
    void clear();

    // Password (the default), Normal, NoEcho or PasswordEchoOnEdit; the reveal control toggles between
    // the mode set here and Normal. Setting a mode hides revealed text again.
    void setEchoMode(QLineEdit::EchoMode mode);
    // The mode set with setEchoMode(), whether or not the text is revealed at the moment.
    QLineEdit::EchoMode echoMode() const;

    // When the reveal control is offered; a mode that withdraws it also hides revealed text.
    void setRevealPasswordMode(VPassword::RevealMode mode);
    // The mode set with setRevealPasswordMode(), OnlyNew by default.
    VPassword::RevealMode revealPasswordMode() const;
    // True while the reveal control is offered to the user.
    bool isRevealControlVisible() const;

    // The line itself, for focus, key input and tests.
    QLineEdit *lineEdit() const;

Q_SIGNALS:
    // Emitted whenever the text changes, by typing or by setPassword().
    void passwordChanged(const QString &password);

private:
    void updateRevealControl();
    void toggleReveal();
    void setRevealed(bool reveal);
    void updateRevealTexts();

    QLineEdit *line = nullptr;
    QAction *revealAction = nullptr;
    QLineEdit::EchoMode hiddenEchoMode = QLineEdit::Password;
    VPassword::RevealMode revealMode = VPassword::RevealMode::OnlyNew;
    bool revealed = false;
    // False while the line holds text set by the program rather than typed by the user.
    bool textIsUsers = true;
};
