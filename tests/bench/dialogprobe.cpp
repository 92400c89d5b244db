// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "dialogprobe.h"

#include "benchstatistics.h"

#include <askpassworddialog.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

// Times a dialog from within the application's event stream. The first Show of an
// AskPasswordDialog records the dialog, its window and the time; the first Expose of that window
// records the second time and ends the loop that waitForExposed may be running. To time another
// dialog, call reset before it is shown.
DialogProbe::DialogProbe(QObject *parent)
    : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

DialogProbe::~DialogProbe()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

void DialogProbe::reset()
{
    shownDialog.clear();
    shownWindow.clear();
    shownTime = 0;
    exposedTime = 0;
}

bool DialogProbe::waitForExposed(int timeoutMs)
{
    // The expose may have come before this call, and waiting for another could last the whole
    // timeout.
    if (exposedTime != 0)
        return true;
    QEventLoop loop;
    waitLoop = &loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // The loop is a local object, so an expose handled later must not find a pointer to it.
    waitLoop = nullptr;
    return exposedTime != 0;
}

bool DialogProbe::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && !shownDialog) {
        // AskPasswordDialog has no meta-object of its own, so qobject_cast cannot tell it.
        if (auto *dialog = dynamic_cast<AskPasswordDialog *>(watched)) {
            shownTime = BenchStatistics::monotonicNanoseconds();
            shownDialog = dialog;
            shownWindow = dialog->windowHandle();
        }
    } else if (event->type() == QEvent::Expose && shownWindow && watched == shownWindow.data()
               && exposedTime == 0 && shownWindow->isExposed()) {
        exposedTime = BenchStatistics::monotonicNanoseconds();
        if (waitLoop)
            waitLoop->quit();
    }
    // The base class returns false, so the event still reaches its receiver.
    return QObject::eventFilter(watched, event);
}
