// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnawidgets_export.h"
#include "vpassword.h"

#include <secretstring.h>

#include <QLineEdit>
#include <QString>
#include <QWidget>

class QShortcut;
class QToolButton;
class VPasswordLine;

// A password entry line: a line in password mode, marked as sensitive input in every echo mode, with
// an optional button that reveals the typed text (reachable with Tab, and toggled with a shortcut,
// Ctrl+H in English). The line makes every change of its text itself, in a buffer reserved up front
// and locked into memory where the system allows, which is overwritten before it is released; the
// toolkit keeps no undo history of it, and the text never goes to the clipboard, the X selection, a
// drag, an input method or, while hidden, to assistive technology.
class BRISNA_WIDGETS_EXPORT VPasswordLineEdit : public QWidget
{
    Q_OBJECT

public:
    // An empty line in Password echo mode that offers the reveal control for text the user types.
    explicit VPasswordLineEdit(QWidget *parent = nullptr);
    ~VPasswordLineEdit() override;

    // Characters the line's buffer holds before it has to grow; a longer text moves to a larger one.
    static constexpr qsizetype reservedCharacters = SecretString::defaultReserved;

    // Replaces the text; text set this way is not revealable in OnlyNew mode. The previous text is
    // overwritten.
    void setPassword(const QString &password);
    // The text of the line. It shares the line's buffer: keeping it past the next change leaves a
    // copy that this line cannot overwrite.
    QString password() const;
    // Overwrites the text and empties the line.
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
    // True while the text is shown as it is because the user revealed it.
    bool isRevealed() const { return revealed; }

    // The line itself, for focus, key input and tests.
    QLineEdit *lineEdit() const;

Q_SIGNALS:
    // Emitted whenever the text changes, by typing or by setPassword(); receivers must not keep
    // password.
    void passwordChanged(const QString &password);
    // Emitted when the line refused input (pasted text with a null character), with a message to show
    // the user.
    void inputRefused(const QString &message);

private:
    void textChanged(const QString &text);
    void updateRevealControl();
    void toggleReveal();
    void setRevealed(bool reveal);
    void updateRevealTexts();

    VPasswordLine *line = nullptr;
    QToolButton *revealButton = nullptr;
    QShortcut *revealShortcut = nullptr;
    QLineEdit::EchoMode hiddenEchoMode = QLineEdit::Password;
    VPassword::RevealMode revealMode = VPassword::RevealMode::OnlyNew;
    bool revealed = false;
    bool revealOffered = false;
    // False while the line holds text set by the program rather than typed by the user.
    bool textIsUsers = true;
};
