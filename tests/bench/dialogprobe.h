// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QObject>
#include <QPointer>
#include <QtGlobal>
#include <QWindow>

class AskPasswordDialog;
class QEventLoop;

// Watches the whole application for the next AskPasswordDialog to be shown and for its window to be
// exposed, and notes the monotonic time of both.
class DialogProbe : public QObject
{
public:
    // Installs the probe as an event filter of the application, which must exist.
    explicit DialogProbe(QObject *parent = nullptr);
    ~DialogProbe() override;

    // Forgets the last dialog, so that the next one shown is noted.
    void reset();
    // Runs the event loop until the noted dialog's window is exposed; false after timeoutMs without.
    bool waitForExposed(int timeoutMs);

    // The dialog noted since the last reset, or null.
    AskPasswordDialog *dialog() const { return shownDialog.data(); }
    // Monotonic nanoseconds of its show event, or 0.
    qint64 shownAt() const { return shownTime; }
    // Monotonic nanoseconds of the expose event that put its window on screen, or 0.
    qint64 exposedAt() const { return exposedTime; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<AskPasswordDialog> shownDialog;
    QPointer<QWindow> shownWindow;
    qint64 shownTime = 0;
    qint64 exposedTime = 0;
    QEventLoop *waitLoop = nullptr;
};
