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
class VPasswordLineEdit;

// A dialog that asks for one password: an icon, a prompt, a detail line that is hidden until there is
// a text, a password line, an error line that is hidden until there is a message, and OK and Cancel.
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
    bool event(QEvent *event) override;

private:
    void selectPassword();
    void presentAsDialog();
    void releaseNaturalSize();

    void buildLayout();
    QLabel *buildIconLabel();
    QLayout *buildEntryColumn();
    QWidget *buildErrorRow();
    QWidget *buildEarlyTypingNotice();
    void confirm();
    void ignoreEarlyTyping();

    QLabel *iconLabel = nullptr;
    QLabel *promptLabel = nullptr;
    QLabel *detailLabel = nullptr;
    QWidget *errorRow = nullptr;
    QLabel *errorLabel = nullptr;
    VPasswordLineEdit *passwordLine = nullptr;
    QDialogButtonBox *buttons = nullptr;
    // Says that typing that began before the dialog appeared was ignored.
    QLabel *earlyTypingNotice = nullptr;
    VInputGuard *inputGuard = nullptr;
    QIcon dialogIcon;
    // The line's own accessible name, for a dialog without prompt.
    QString defaultPasswordName;
    VPasswordDialogFlags flags;
    // A password error arrived while the dialog was not active: select the text once it is.
    bool selectPasswordOnActivation = false;
    // The window is held at its natural size until it is first active.
    bool holdingNaturalSize = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(VPasswordDialog::VPasswordDialogFlags)
