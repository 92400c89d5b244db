// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "platformfailureguard.h"

#include <QList>
#include <QLoggingCategory>

#include <cstdio>
#include <unistd.h>

namespace {

struct HeldMessage
{
    QtMsgType type;
    // Qt's categories, files and functions are static strings: the pointers stay valid.
    const char *file;
    int line;
    const char *function;
    const char *category;
    QString text;
};

// One guard at a time, around the one application object of the process.
struct GuardState
{
    QtMessageHandler previous = nullptr;
    const char *category = nullptr;
    QString description;
    std::function<void()> beforeExit;
    QList<HeldMessage> held;
};
GuardState *state = nullptr;

void guardingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        const QtMessageHandler previous = state->previous;
        const QMessageLogContext ours(__FILE__, __LINE__, Q_FUNC_INFO, state->category);
        if (previous)
            previous(QtCriticalMsg, ours, state->description);
        std::fflush(stderr);
        if (state->beforeExit)
            state->beforeExit();
        ::_exit(1);
    }
    if (type == QtFatalMsg) {
        state->previous(type, context, message);
        return;
    }
    // Not only Qt's platform categories: the Wayland plug-in also warns in the default one.
    state->held.append({type, context.file, context.line, context.function, context.category, message});
}

} // namespace

PlatformFailureGuard::PlatformFailureGuard(const QLoggingCategory &category, QString description,
                                           std::function<void()> beforeExit)
{
    Q_ASSERT(!state);
    state = new GuardState {
        nullptr, category.categoryName(), std::move(description), std::move(beforeExit), {}};
    state->previous = qInstallMessageHandler(guardingHandler);
}

PlatformFailureGuard::~PlatformFailureGuard()
{
    qInstallMessageHandler(state->previous);
    const QList<HeldMessage> held = std::move(state->held);
    delete state;
    state = nullptr;
    for (const HeldMessage &message : held) {
        const QMessageLogContext context(message.file, message.line, message.function, message.category);
        qt_message_output(message.type, context, message.text);
    }
}

QString PlatformFailureGuard::describeVariable(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        return QLatin1String(name) + QLatin1String(" unset");
    return QLatin1String(name) + QLatin1String("=\"") + value + u'"';
}
