// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnawidgets_export.h"
#include "vinputguard.h"

#include <QDialog>
#include <QIcon>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QLayout;
class QVBoxLayout;
class VCapsLockWarning;
class VCapsLockWatcher;
class VPasswordLineEdit;
class VWindowAttention;

// A dialog that asks for one password: an icon, a prompt, a detail line that is hidden until there is
// a text, a password line, and OK and Cancel; under the line, each only while it has something to
// say, the Caps Lock warning, an error line, a line of the time left and a line of other requests
// waiting. The width follows the texts between a minimum and a readable measure, and the height
// follows the lines shown, so that no text is clipped.
class BRISNA_WIDGETS_EXPORT VPasswordDialog : public QDialog
{
    Q_OBJECT

public:
    enum VPasswordDialogFlag {
        NoFlags = 0x00,
    };
    Q_DECLARE_FLAGS(VPasswordDialogFlags, VPasswordDialogFlag)

    enum ErrorType {
        UnknownError = 0,
        UsernameError = 1,
        PasswordError = 2,
        FatalError = 3,
    };
    Q_ENUM(ErrorType)

    // An empty dialog without title, icon or prompt; it is neither modal nor deleted when closed.
    explicit VPasswordDialog(QWidget *parent = nullptr, const VPasswordDialogFlags &flags = NoFlags);
    // The same with other delays for input that began elsewhere, for tests inside the process.
    VPasswordDialog(QWidget *parent, const VPasswordDialogFlags &flags, const VInputGuard::Delays &delays);
    ~VPasswordDialog() override;

    // The prompt is shown as rich text: escape text that must appear literally.
    void setPrompt(const QString &prompt);
    // The prompt as given to setPrompt().
    QString prompt() const;

    // Shows detail as one small line of plain text under the prompt; an empty detail hides the line.
    void setDetail(const QString &detail);
    // The detail as given to setDetail(), empty by default.
    QString detail() const;

    // Shows icon beside the prompt; a null icon hides the icon area.
    void setIcon(const QIcon &icon);
    // The icon given to setIcon(), null by default.
    QIcon icon() const;

    // The text of the password line.
    QString password() const;

    // Shows message inside the dialog; for a password error the password line is selected and
    // focused, so that typing replaces it.
    void showErrorMessage(const QString &message, ErrorType type = PasswordError);
    // The message shown, empty while the error line is hidden.
    QString errorMessage() const;

    // Shows text in a line that tells how long is left to answer; an empty text hides the line. A
    // screen reader hears the line as it appears, not each change of its text.
    void setTimeLeftText(const QString &text);
    // The text given to setTimeLeftText(), empty while the line is hidden.
    QString timeLeftText() const;

    // Shows text in a line that tells of other requests waiting behind this one; an empty text hides
    // the line. A screen reader hears each new text.
    void setWaitingText(const QString &text);
    // The text given to setWaitingText(), empty while the line is hidden.
    QString waitingText() const;

    // Ends the input for good: overwrites and empties the password line, takes away the line and OK,
    // and shows message as an error that is not the password's; Cancel still closes the dialog.
    void closeInput(const QString &message);

    // The natural size: the width that the texts ask for, within a minimum and a readable measure.
    QSize sizeHint() const override;

    // Runs checkPassword(); when it allows, emits gotPassword and then accepts (hides) the dialog. The
    // user's confirmations (Return, the OK button) come here only once VInputGuard allows them.
    void accept() override;

Q_SIGNALS:
    // Emitted once per confirmation that checkPassword() allowed.
    void gotPassword(const QString &password, bool keep);

protected:
    // Called on confirmation; false keeps the dialog open and emits nothing. The base allows every
    // password.
    virtual bool checkPassword();

    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    // The lines of the entry column, in the order they show from top to bottom.
    enum class Row { Prompt, Detail, Password, CapsLock, Error, Notice, TimeLeft, Waiting };

    void selectPassword();
    void presentAsDialog();
    void releaseNaturalSize();
    void fitHeight(bool mayShrink);
    int columnWidth() const;
    void offerCapsLockWarning();

    void buildLayout();
    QLabel *buildIconLabel();
    QLayout *buildEntryColumn();
    void buildErrorRow();
    void insertRow(QWidget *widget, Row row);
    QLabel *statusLine(QWidget *&line, Row row, const char *name);
    void setStatusText(QWidget *&line, Row row, const char *name, const QString &text, bool announceChange);
    void confirm();
    void ignoreEarlyTyping();

    QLabel *iconLabel = nullptr;
    QLabel *promptLabel = nullptr;
    QLabel *detailLabel = nullptr;
    QVBoxLayout *column = nullptr;
    // Made when first needed: most dialogs never show them.
    QWidget *errorRow = nullptr;
    QLabel *errorLabel = nullptr;
    QWidget *timeLeftRow = nullptr;
    QWidget *waitingRow = nullptr;
    VCapsLockWarning *capsLockWarning = nullptr;
    VCapsLockWatcher *capsLock = nullptr;
    QMetaObject::Connection capsLockFocus;
    VPasswordLineEdit *passwordLine = nullptr;
    QDialogButtonBox *buttons = nullptr;
    VWindowAttention *attention = nullptr;
    // Says that typing that began before the dialog appeared was ignored.
    QWidget *earlyTypingRow = nullptr;
    VInputGuard *inputGuard = nullptr;
    QIcon dialogIcon;
    QString detailText;
    // The line's own accessible name, for a dialog without prompt.
    QString defaultPasswordName;
    VPasswordDialogFlags flags;
    // A password error arrived while the dialog was not active: select the text once it is.
    bool selectPasswordOnActivation = false;
    // The window is held at its natural size until it is first active.
    bool holdingNaturalSize = false;
    // closeInput() ended the input: nothing is confirmed any more.
    bool inputClosed = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(VPasswordDialog::VPasswordDialogFlags)
