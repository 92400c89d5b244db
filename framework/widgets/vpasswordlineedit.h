#pragma once

#include "brisnawidgets_export.h"
#include "vpassword.h"

#include <QLineEdit>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QAction;
class VPasswordLine;

// A password entry line: a QLineEdit in password mode, marked as sensitive input, with an optional
// control that reveals the typed text. The text lives in a buffer reserved up front, so that typing
// never leaves shorter copies behind, locked into memory where the system allows; every buffer that
// held it is overwritten before it is released, the line's undo history is dropped after each change,
// and in the normal echo mode the line's displayed copies are overwritten too.
class BRISNA_WIDGETS_EXPORT VPasswordLineEdit : public QWidget
{
    Q_OBJECT

public:
    // An empty line in Password echo mode that offers the reveal control for text the user types.
    explicit VPasswordLineEdit(QWidget *parent = nullptr);
    ~VPasswordLineEdit() override;

    // Characters the line's buffer holds before it has to grow; a longer text moves to a larger one.
    static constexpr qsizetype reservedCharacters = 8192;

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

    // The line itself, for focus, key input and tests.
    QLineEdit *lineEdit() const;

Q_SIGNALS:
    // Emitted whenever the text changes, by typing or by setPassword(); receivers must not keep
    // password.
    void passwordChanged(const QString &password);

private:
    void textChanged(const QString &text);
    void keepTextSecret();
    void moveText(std::optional<QStringView> replacement);
    void followDisplayText();
    void release(QString &text);
    void lockText(const QString &buffer);
    void updateRevealControl();
    void toggleReveal();
    void setRevealed(bool reveal);
    void updateRevealTexts();

    VPasswordLine *line = nullptr;
    QAction *revealAction = nullptr;
    QLineEdit::EchoMode hiddenEchoMode = QLineEdit::Password;
    VPassword::RevealMode revealMode = VPassword::RevealMode::OnlyNew;
    bool revealed = false;
    // The allocation the line's text lives in, to notice when the line leaves it.
    const void *textStorage = nullptr;
    // The line's displayed text, held so that the copy the line drops is overwritten before release.
    QString displayed;
    // Buffers that held the text and are to be overwritten once nobody else shares them.
    QList<QString> leftBehind;
    // Whether the buffer at textStorage is locked into memory.
    bool textLocked = false;
    // True while this class changes the line's text itself.
    bool adjustingText = false;
    // False while the line holds text set by the program rather than typed by the user.
    bool textIsUsers = true;
};
