#pragma once

#include <vpassworddialog.h>

// The dialog of one password request: a VPasswordDialog that refuses passwords longer than the reply
// can carry.
class AskPasswordDialog : public VPasswordDialog
{
public:
    // The largest password, in UTF-8 bytes, that the dialog lets through.
    static constexpr qsizetype maximumPasswordBytes = 2048;

    AskPasswordDialog();
    ~AskPasswordDialog() override;

protected:
    // Refuses, with a message in the dialog, a password of more than maximumPasswordBytes UTF-8 bytes;
    // otherwise the base's verdict.
    bool checkPassword() override;
};
