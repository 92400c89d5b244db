// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "platformfailureguard.h"

#include <QList>
#include <QLoggingCategory>
#include <QMutex>

#include <cstdio>
#include <unistd.h>

namespace {

// Copied: a platform plug-in that failed may be unloaded, and its strings with it.
struct HeldMessage
{
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

// A copied string as Qt gave it: null where Qt gave none.
const char *orNull(const QByteArray &text)
{
    return text.isNull() ? nullptr : text.constData();
}

// One guard at a time, around the one application object of the process.
struct GuardState
{
    QtMessageHandler previous = nullptr;
    const char *category = nullptr;
    QString description;
    std::function<void()> beforeExit;
    // Threads that exist already (D-Bus's) may log meanwhile.
    QMutex heldLock;
    QList<HeldMessage> held;
};
// Static, so that a thread still logging as the guard goes never meets a freed state.
GuardState guardState;
GuardState *const state = &guardState;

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
    const QMutexLocker locker(&state->heldLock);
    state->held.append({type, context.file, context.line, context.function, context.category, message});
}

} // namespace

PlatformFailureGuard::PlatformFailureGuard(const QLoggingCategory &category, QString description,
                                           std::function<void()> beforeExit)
{
    state->category = category.categoryName();
    state->description = std::move(description);
    state->beforeExit = std::move(beforeExit);
    state->previous = qInstallMessageHandler(guardingHandler);
}

PlatformFailureGuard::~PlatformFailureGuard()
{
    qInstallMessageHandler(state->previous);
    QList<HeldMessage> held;
    {
        const QMutexLocker locker(&state->heldLock);
        held = std::move(state->held);
    }
    state->description.clear();
    state->beforeExit = {};
    for (const HeldMessage &message : held) {
        const QMessageLogContext context(orNull(message.file), message.line, orNull(message.function),
                                         orNull(message.category));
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
