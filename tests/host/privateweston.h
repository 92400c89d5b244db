// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A private headless weston: one virtual output and, as on a machine whose compositor has no input
// devices, no seat at all, so no keyboard and no pointer. It runs as the test's own user in a runtime
// directory of its own (mode 0700), and stops when the object goes.
class PrivateWeston
{
public:
    PrivateWeston() = default;
    PrivateWeston(const PrivateWeston &) = delete;
    PrivateWeston &operator=(const PrivateWeston &) = delete;
    ~PrivateWeston();

    // Starts weston and waits until it takes clients; false with the reason in whyNot.
    bool start(QString *whyNot);

    QString runtimeDirectory() const { return runtime.path(); }
    // The path of the compositor's socket.
    QString socketPath() const;
    // The environment of a client of the session: its runtime directory and Wayland socket, no X.
    QProcessEnvironment environment() const;
    bool isRunning() const { return compositor.state() != QProcess::NotRunning; }

private:
    QTemporaryDir runtime;
    QProcess compositor;
};
