// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <vpassworddialog.h>

#include <functional>

// The dialog of one password request: a VPasswordDialog that refuses passwords longer than the reply
// can carry, and that lets go of the fonts its texts needed once the last shown one is gone.
class AskPasswordDialog : public VPasswordDialog
{
public:
    // The largest password, in UTF-8 bytes, that the dialog lets through.
    static constexpr qsizetype maximumPasswordBytes = 2048;

    // How long the process waits, once the last shown dialog is gone, before it releases the fonts.
    static constexpr int defaultFontReleaseDelay = 10000;

    AskPasswordDialog();
    // When this is the last dialog that was shown, releases the toolkit's font engines and glyphs once
    // the event loop has run for the release delay with no dialog shown.
    ~AskPasswordDialog() override;

    // Sets the release delay in milliseconds (defaultFontReleaseDelay at first): requests that follow
    // each other closely share the fonts, and the next request after a quiet spell reads them again.
    static void setFontReleaseDelay(int milliseconds);

    // Drops the font engines, fallback fonts and glyph caches that nothing uses: the application font
    // lets go of its engines, and the font database is read again when a text is next laid out. That
    // sets the application font, which the toolkit then no longer takes from the desktop: the dialogs
    // follow the desktop's font themselves from then on.
    static void releaseFontCaches();

    // Sets what runs, with context as its receiver, after each release that the release delay makes,
    // once the events then waiting are handled: there the next dialog's needs can be made again,
    // before a person waits for them. Replaces the one set before; nothing runs once context is gone.
    static void setAfterFontRelease(QObject *context, std::function<void()> prepare);

protected:
    // Refuses, with a message in the dialog, a password of more than maximumPasswordBytes UTF-8 bytes;
    // otherwise the base's verdict.
    bool checkPassword() override;
    void showEvent(QShowEvent *event) override;

private:
    bool shown = false;
};
