// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Logs a fixed set of messages of every kind but fatal, through VMessageHandler when the first argument
// is --handler and through Qt's own handler otherwise, so that a test can compare the two outputs.
#include <vmessagehandler.h>

#include <QCoreApplication>
#include <QDebug>
#include <QLoggingCategory>

#include <cstring>

Q_LOGGING_CATEGORY(SAMPLE, "brisna.test.sample")

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--handler") == 0)
        VMessageHandler::install();
    qCWarning(SAMPLE) << "before the application object";

    QCoreApplication app(argc, argv);
    qCDebug(SAMPLE) << "a debug message with a number:" << 42;
    qCInfo(SAMPLE, "an info message with a %s", "format");
    qCWarning(SAMPLE) << "a quoted string" << QStringLiteral("ünïcödé \"x\"");
    qCCritical(SAMPLE).nospace().noquote() << "a critical message, " << QStringLiteral("unquoted");
    qWarning("a warning in the default category\nwith a second line");
    qDebug() << "a debug message in the default category";
    qInfo() << "";
    return 0;
}
