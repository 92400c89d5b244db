// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The module that the process tests load into zond-x11: it records what it sees of its host, can
// take its time in the constructor (or wait there until released, or crash there), can end the
// event loop with a chosen code, can warn once the loop runs, and can do then what might make a
// careless host quit.
#include "testtrace.h"

#include <vpluginfactory.h>
#include <zondmodule.h>

#include <QEventLoopLocker>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Blocks until the test opens the FIFO at path for writing and closes it again.
void waitForRelease(const QByteArray &path)
{
    appendTrace("hold");
    const int fifo = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fifo < 0)
        return;
    char buffer[16];
    while (::read(fifo, buffer, sizeof buffer) > 0) { }
    (void)::close(fifo);
}

// What might end the event loop of a host that leaves the toolkit's quit settings as they are.
void tryToEndTheHost(const QByteArray &how)
{
    if (how == "window") {
        QWindow window;
        window.resize(32, 32);
        window.show();
        window.close();
    } else if (how == "quitlock") {
        const QEventLoopLocker locker;
    }
}

// Runs step in a pass of the event loop after the next one: a quit that was posted before reaches the
// loop first, and the step never runs.
void afterNextPass(QObject *context, std::function<void()> step)
{
    QMetaObject::invokeMethod(
        context, [context, step] { QMetaObject::invokeMethod(context, step, Qt::QueuedConnection); },
        Qt::QueuedConnection);
}

bool x11ConnectionAlive()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && x11->connection() && xcb_connection_has_error(x11->connection()) == 0;
}

class ProbeModule : public ZONDModule
{
public:
    explicit ProbeModule(QObject *parent)
        : ZONDModule(parent)
    {
        if (const int delay = qEnvironmentVariableIntValue("ZONDX11_TEST_DELAY_MS"); delay > 0)
            QThread::msleep(delay);
        // Aborts, as a failed assertion does: the sanitizers leave SIGABRT alone, unlike SIGSEGV.
        if (qEnvironmentVariableIsSet("ZONDX11_TEST_CRASH"))
            std::abort();
        if (const QByteArray hold = qgetenv("ZONDX11_TEST_HOLD"); !hold.isEmpty())
            waitForRelease(hold);
        appendTrace("platform " + QGuiApplication::platformName().toUtf8());
        if (qEnvironmentVariableIsSet("ZONDX11_TEST_TRACE_LANGUAGE")) {
            const bool rightToLeft = QGuiApplication::layoutDirection() == Qt::RightToLeft;
            appendTrace("language " + QCoreApplication::translate("QPlatformTheme", "Cancel").toUtf8()
                        + (rightToLeft ? " rtl" : " ltr"));
        }
        if (qEnvironmentVariableIsSet("ZONDX11_TEST_TRACE_ARGUMENTS"))
            appendTrace("arguments " + QCoreApplication::arguments().mid(1).join(u' ').toUtf8());
        if (qEnvironmentVariableIsSet("ZONDX11_TEST_ONCE_RUNNING")) {
            QTimer::singleShot(0, this, [this] {
                tryToEndTheHost(qgetenv("ZONDX11_TEST_ONCE_RUNNING"));
                afterNextPass(this, [] { appendTrace("running"); });
            });
        }
        if (qEnvironmentVariableIsSet("ZONDX11_TEST_WARN_ONCE_RUNNING"))
            QTimer::singleShot(0, this, [] { qWarning("The probe module runs"); });
        bool hasExitCode = false;
        const int exitCode = qEnvironmentVariableIntValue("ZONDX11_TEST_EXIT_CODE", &hasExitCode);
        if (hasExitCode)
            QTimer::singleShot(0, this, [exitCode] { QCoreApplication::exit(exitCode); });
        appendTrace("create probe");
    }
    ~ProbeModule() override
    {
        appendTrace(QByteArray("delete probe app=") + (qGuiApp ? "yes" : "no")
                    + " x11=" + (x11ConnectionAlive() ? "yes" : "no"));
    }
};

QObject *createProbe(QWidget *, QObject *parent, const VPluginMetaData &, const QVariantList &)
{
    return new ProbeModule(parent);
}

} // namespace

class ProbeModuleFactory : public VPluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID VPluginFactory_iid FILE "testplugin.json")
    Q_INTERFACES(VPluginFactory)

public:
    ProbeModuleFactory() { registerPlugin(&ZONDModule::staticMetaObject, &createProbe); }
};

#include "probemodule.moc"
