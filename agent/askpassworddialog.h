#pragma once

#include <vpassworddialog.h>

// The dialog of one password request: a VPasswordDialog that refuses passwords longer than the reply
// can carry, and that lets go of the fonts its texts needed once the last shown one is gone.
class AskPasswordDialog : public VPasswordDialog
{
public:
    // The largest password, in UTF-8 bytes, that the dialog lets through.
    static constexpr qsizetype maximumPasswordBytes = 2048;

    AskPasswordDialog();
    // When this is the last dialog that was shown, releases the toolkit's font engines and glyphs as
    // soon as the event loop runs, unless another dialog has been shown by then.
    ~AskPasswordDialog() override;

    // Drops the font engines, fallback fonts and glyph caches that nothing uses: the application font
    // lets go of its engines, and the font database is read again when a text is next laid out.
    static void releaseFontCaches();

protected:
    // Refuses, with a message in the dialog, a password of more than maximumPasswordBytes UTF-8 bytes;
    // otherwise the base's verdict.
    bool checkPassword() override;
    void showEvent(QShowEvent *event) override;

private:
    bool shown = false;
};
