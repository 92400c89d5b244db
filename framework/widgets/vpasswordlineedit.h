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
    explicit VPasswordLineEdit(QWidget *parent = nullptr);
    ~VPasswordLineEdit() override;

    void setPassword(const QString &password);
    QString password() const;
    void clear();

    // Password (the default), Normal, NoEcho or PasswordEchoOnEdit; the reveal control toggles between
    // the mode set here and Normal.
    void setEchoMode(QLineEdit::EchoMode mode);
    QLineEdit::EchoMode echoMode() const;

    void setRevealPasswordMode(VPassword::RevealMode mode);
    VPassword::RevealMode revealPasswordMode() const;
    // True while the reveal control is offered to the user.
    bool isRevealControlVisible() const;

    // The line itself, for focus, key input and tests.
    QLineEdit *lineEdit() const;

Q_SIGNALS:
    void passwordChanged(const QString &password);

private:
    void updateRevealControl();
    void toggleReveal();

    QLineEdit *line = nullptr;
    QAction *revealAction = nullptr;
    QLineEdit::EchoMode hiddenEchoMode = QLineEdit::Password;
    VPassword::RevealMode revealMode = VPassword::RevealMode::OnlyNew;
    bool revealed = false;
};
