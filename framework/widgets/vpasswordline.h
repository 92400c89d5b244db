// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnawidgets_export.h"

#include <secretstring.h>

#include <QClipboard>
#include <QKeySequence>
#include <QLineEdit>

#include <optional>

// The line inside VPasswordLineEdit. It makes every change of its text itself, in a SecretString, so
// that the toolkit keeps no undo record of it, and never hands the text to the clipboard, the
// selection, a drag or an input method; pasting reads the clipboard itself. It tells the
// accessibility layer what it needs to describe the text without reading it.
class VPasswordLine : public QLineEdit
{
    Q_OBJECT

public:
    // One change of the text: at position, removed characters went and inserted ones came.
    struct Edit
    {
        int position = 0;
        int removed = 0;
        int inserted = 0;
    };

    // The input method hints of a password line, kept in every echo mode.
    static constexpr Qt::InputMethodHints secretHints
        = Qt::ImhSensitiveData | Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;

    // An empty line; the accessibility layer that masks it is set up with the first line.
    explicit VPasswordLine(QWidget *parent = nullptr);
    // Overwrites the text before it goes.
    ~VPasswordLine() override;

    // True while the text is not shown on screen as it is (every echo mode but Normal).
    bool isTextHidden() const { return echoMode() != QLineEdit::Normal; }
    // True while the toolkit's line holds one mask character per grapheme in place of the text: while
    // it is hidden, but for the echo of PasswordEchoOnEdit, which shows what is typed.
    bool holdsMasks() const { return isTextHidden() && !echoingOnEdit; }
    // The text itself, which the toolkit's line holds only while it is shown. It shares the secret
    // buffer: a holder must let it go before the next edit.
    const QString &password() const { return secret.text(); }
    // How many masks stand for the text: one per grapheme.
    int maskCount() const;
    // True while the line shows nothing at all, not even how long the text is.
    bool showsNothing() const { return echoMode() == QLineEdit::NoEcho; }

    // The edit the text change now under way makes, when this line makes it.
    std::optional<Edit> currentEdit() const { return announcedEdit; }
    // True while the line changes its text in a way it does not announce (it takes over a change
    // made through the toolkit's own editing, which announced it already).
    bool isMovingText() const { return movingText; }

    // Replaces the whole text, announced as one edit.
    void replaceAll(QStringView text);
    // Sets the echo mode and the line's input method hints again, which setting a mode rewrites.
    void setSecretEchoMode(QLineEdit::EchoMode mode);
    // A key sequence this line leaves to a shortcut of its owner, even where it would edit.
    void setOwnerShortcut(const QKeySequence &sequence) { ownerShortcut = sequence; }

    // The screen rectangle of the character at offset as displayed, empty outside the text.
    QRect characterRectangle(int offset) const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    // What the input method is told when it asks with an argument.
    Q_INVOKABLE QVariant inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const;

Q_SIGNALS:
    // Emitted after every change of the text, with the text; receivers must not keep it.
    void passwordChanged(const QString &password);
    // Emitted when input was refused, with a message for the user.
    void inputRefused(const QString &message);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool handleEditingKey(QKeyEvent *event);
    bool handleMovingKey(QKeyEvent *event);
    void edit(int position, int removed, QStringView inserted);
    void editAt(int position, int removed, QStringView inserted, int cursor);
    void insertTyped(QStringView text);
    void removeSelection();
    void removeRange(int from, int to);
    void backspace();
    void deleteForward();
    void paste(QClipboard::Mode mode);
    void beginEchoOnEdit();
    void takeOverChange();
    void takeOverMaskedChange();
    void followDisplayText();
    void showInLine(bool masked, int secretCursor, int secretAnchor);
    int toSecret(int linePosition) const;
    int toLine(const QString &text, int secretOffset) const;
    QString masksFor(const QString &text) const;
    QChar maskCharacter() const;

    SecretString secret;
    std::optional<Edit> announcedEdit;
    bool movingText = false;
    // True while this line changes its own text.
    bool editing = false;
    bool clickCausedFocus = false;
    // True while a PasswordEchoOnEdit line shows what is typed, until it loses the focus.
    bool echoingOnEdit = false;
    QKeySequence ownerShortcut;
    // The line's displayed text, held so that the copy the line drops is overwritten before release.
    const void *displayedStorage = nullptr;
};
