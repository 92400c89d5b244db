// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "hellomodule.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <unistd.h>

// Queues one report at construction; the event loop later runs it, appending one line about the
// host process to the trace file, or nothing when HELLO_X11_TRACE is unset or empty.
HelloModule::HelloModule(QObject *parent)
    : ZONDModule(parent)
{
    // With this as context object, the queued call is dropped if the module is destroyed first.
    QTimer::singleShot(0, this, [this] { report(); });
}

HelloModule::~HelloModule() = default;

void HelloModule::report() const
{
    const QByteArray path = qgetenv("HELLO_X11_TRACE");
    if (path.isEmpty())
        return;
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a primary screen the default QSize prints as -1x-1.
    const QSize size = screen ? screen->size() : QSize();
    const QString line = QStringLiteral("hello name=%1 pid=%2 platform=%3 screen=%4x%5\n")
                             .arg(moduleName())
                             .arg(::getpid())
                             .arg(QGuiApplication::platformName())
                             .arg(size.width())
                             .arg(size.height());
    QFile file(QFile::decodeName(path));
    if (file.open(QIODevice::Append))
        (void)file.write(line.toUtf8());
}
