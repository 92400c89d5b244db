#include "askpassworddialog.h"

#include <secretbytes.h>
#include <vlocalizedstring.h>

AskPasswordDialog::AskPasswordDialog()
    : VPasswordDialog(nullptr, VPasswordDialog::NoFlags)
{ }

AskPasswordDialog::~AskPasswordDialog() = default;

bool AskPasswordDialog::checkPassword()
{
    // The limit counts what the reply carries: the password's UTF-8 bytes, not its characters. The
    // conversion is overwritten as soon as it is counted.
    if (SecretBytes::fromUtf16(password()).size() > maximumPasswordBytes) {
        showErrorMessage(vi18ndcp("brisna_drevana", "@info", "The password must not exceed %1 byte.",
                                  "The password must not exceed %1 bytes.")
                             .subs(int(maximumPasswordBytes), 0, 10, u' ')
                             .toString(),
                         VPasswordDialog::PasswordError);
        return false;
    }
    return VPasswordDialog::checkPassword();
}
