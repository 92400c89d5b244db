// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>

// A private Xvfb on a display number it picks itself, xdotool to find and type into the windows on it
// as a user would, and xprop to read their properties; the server stops when the object goes.
class PrivateDisplay
{
public:
    PrivateDisplay() = default;
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;
    ~PrivateDisplay();

    // Starts Xvfb and waits until it serves; false with the reason in whyNot when Xvfb or xdotool is
    // missing or the server does not come up.
    bool start(QString *whyNot);
    // ":N" of the running server.
    QString name() const { return display; }

    // The ids of the mapped windows whose title is exactly title; typing into them waits again.
    QStringList windowsTitled(const QString &title) const;
    // Waits until window has the input focus, which it must take itself, and then, as a person would,
    // until the window has had it long enough to take typing and a confirmation (the first time for
    // each window); then types text (any Unicode) and presses keys (xdotool key names such as
    // "Return"), ASCII asciiDelayMs apart; false when the focus does not come or xdotool fails.
    bool typeInto(const QString &window, const QString &text, const QStringList &keys = {},
                  int asciiDelayMs = 40) const;
    // Waits, generously, until window has the input focus; false when it does not come.
    bool waitForFocus(const QString &window) const;
    // The property name of window as xprop prints it ("NAME(TYPE) = value"), empty when it has none.
    QByteArray property(const QString &window, const QString &name) const;
    // Runs program, an X client, on this display; true when it exits 0.
    bool runClient(const QString &program, const QStringList &arguments) const;

private:
    bool xdotool(const QStringList &arguments, QByteArray *output = nullptr) const;
    bool run(const QString &program, const QStringList &arguments, QByteArray *output) const;

    QProcess server;
    QString display;
    // The windows typed into since they were last looked for: each has waited for the dialog's delays.
    mutable QSet<QString> settledWindows;
};
