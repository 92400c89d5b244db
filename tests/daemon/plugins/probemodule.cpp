// The module that the process tests load into zond-x11: it records what it sees of its host, can
// take its time in the constructor and can end the event loop with a chosen code.
#include "testtrace.h"

#include <vpluginfactory.h>
#include <zondmodule.h>

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QThread>
#include <QTimer>

#include <xcb/xcb.h>

namespace {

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
        appendTrace("platform " + QGuiApplication::platformName().toUtf8());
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
