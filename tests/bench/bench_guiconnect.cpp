// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The least a Qt program on X11 does: a QGuiApplication that connects to the display and exits. The
// reference for the start-up time of zond-x11 on the same X server.
//   bench_guiconnect [<descriptor>]
// Given a descriptor, it writes one byte to it once connected, as zond-x11 reports readiness.
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>

#include <unistd.h>

int main(int argc, char **argv)
{
    const int readyFd = argc > 1 ? std::atoi(argv[1]) : -1;
    // As zond-x11 sets them, so that both take the same path through Qt.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QCoreApplication::setAttribute(Qt::AA_DisableSessionManager, true);
    QGuiApplication app(argc, argv);
    if (readyFd >= 0) {
        const char ready = 1;
        (void)!write(readyFd, &ready, 1);
        (void)close(readyFd);
    }
    return 0;
}
