// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include "sessionuser.h"

#include <optional>

// A private headless sway and the tools that act on it as a user would: swaymsg to read its window
// tree and give it commands, wtype to type (the virtual-keyboard protocol), grim to take screenshots.
// wlroots refuses to run as root, so a test running as root runs the session as an unprivileged user
// of its own (see SessionUser); otherwise the session is the test's own user. Everything runs in a
// runtime directory of that user's (mode 0700), and the compositor stops when the object goes.
class PrivateSway
{
public:
    // A window in the compositor's tree.
    struct Window
    {
        qint64 id = 0;
        bool floating = false;
        bool focused = false;
        // The compositor marks the window as wanting the user's attention.
        bool urgent = false;
        // The window's content, without decorations, in output coordinates.
        QRect content;
        // The size the client asked for: its own, natural size.
        QSize naturalSize;
    };

    PrivateSway() = default;
    PrivateSway(const PrivateSway &) = delete;
    PrivateSway &operator=(const PrivateSway &) = delete;
    ~PrivateSway();

    // Starts sway on one headless output of outputSize and waits until it serves; false with the
    // reason in whyNot when a tool is missing, the session user cannot be had, or sway does not come up.
    bool start(QSize outputSize, QString *whyNot);
    QSize outputSize() const { return output; }

    // The session's runtime directory, shared by the compositor and its clients.
    QString runtimeDirectory() const { return user.runtimeDirectory(); }
    // The environment of a client of the session: its runtime directory and Wayland socket, and
    // LD_LIBRARY_PATH for the libraries staged with stage().
    QProcessEnvironment environment() const;
    // The command line that runs program with arguments as the session's user.
    QStringList command(const QString &program, const QStringList &arguments = {}) const;

    // Copies file to relativePath in a folder that the session's user can read, for programs from a
    // build tree that user may not reach; the copy's path, empty when the copy fails.
    QString stage(const QString &file, const QString &relativePath) { return user.stage(file, relativePath); }
    QString stagingDirectory() const { return user.stagingDirectory(); }

    // The window titled exactly title, if the compositor shows one.
    std::optional<Window> window(const QString &title) const;
    // Runs a sway command such as "resize set 600 400"; false when sway refuses it.
    bool swayCommand(const QString &command) const;
    // Waits until the focused dialog takes typing and a confirmation, then types text and presses keys
    // (xkb key names such as "Return") in one wtype call, so that the keymap wtype uploads is in place
    // for every key.
    bool type(const QString &text, const QStringList &keys = {}) const;
    // Runs wtype with arguments as they are (keys, sleeps), for key sequences that type() cannot
    // express; false unless it exits 0.
    bool wtype(const QStringList &arguments) const { return run(QStringLiteral("wtype"), arguments); }
    // A screenshot of area in output coordinates; null when grim fails.
    QImage screenshot(const QRect &area) const;

private:
    bool waitUntilServing(QString *whyNot);
    // Runs program as the session's user with input on its standard input; false unless it exits 0.
    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr,
             const QByteArray &input = {}) const;

    // Declared first: the user goes last, after everything that runs as it.
    SessionUser user;
    QProcess compositor;
    QSize output;
    QString waylandDisplay;
    QString ipcSocket;
};
