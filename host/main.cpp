// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "clientsideinputcontext.h"
#include "commandline.h"
#include "iconthemefallback.h"
#include "immediatebinding.h"
#include "instancelock.h"
#include "instancelockkeeper.h"
#include "platformfailureguard.h"
#include "unixsignalnotifier.h"
#include "waylandseatprobe.h"
#include "zondhost.h"
#include "zondhostlogging.h"

#include <vmessagehandler.h>
#include <vqttranslation.h>
#include <vsessionbus.h>
#include <widgetstranslation.h>

#include <QApplication>
#include <QDebug>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr std::string_view usage = R"(Usage: zond [OPTION]... [QT OPTION]...
Hosts the desktop modules of the plug-in namespace zq6/zond, among them the password
agent drevana, in the graphical session; one zond runs per user.

  -h, --help     show this help and exit
      --version  show the version and exit

Qt's own options, such as -platform NAME, -display NAME or -reverse, go to the toolkit.
zond is started by the user unit zond.service or the session's autostart; see zond(1).
)";

void reportRunningInstance(pid_t holder)
{
    if (holder > 0) {
        qCInfo(ZOND_HOST).nospace() << "Another zond is already running for this user (PID " << holder
                                    << "); exiting";
    } else {
        qCInfo(ZOND_HOST) << "Another zond is already running for this user; exiting";
    }
}

// Whether this zond is the one of its runtime directory; says why not, or that it cannot tell yet.
bool isOnlyInstance(const InstanceLock &lock, const QString &path)
{
    switch (lock.status()) {
    case InstanceLock::Status::Held:
        return true;
    case InstanceLock::Status::HeldElsewhere:
        reportRunningInstance(lock.holderPid());
        return false;
    case InstanceLock::Status::Failed:
        qCWarning(ZOND_HOST).nospace() << "Cannot lock " << path << ": " << strerror(-lock.error())
                                       << "; until a later try succeeds, a second zond would not be noticed";
        return true;
    }
    return true;
}

// The one line for a session whose display cannot be used: Qt tried the platform it chose from these.
QString noDisplayDescription()
{
    return QStringLiteral("Cannot connect to a display (%1, %2); exiting")
        .arg(PlatformFailureGuard::describeVariable("WAYLAND_DISPLAY"),
             PlatformFailureGuard::describeVariable("DISPLAY"));
}

// On Wayland, says in the log when the compositor offers no keyboard: a dialog still shows, and its
// request can end by its requester or its deadline, but nothing can be typed into it.
void warnWhenTypingIsImpossible()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    const std::optional<WaylandSeatProbe::Input> input
        = WaylandSeatProbe::query(WaylandSeatProbe::socketPath(), 5000);
    if (!input || input->keyboard)
        return;
    qCWarning(ZOND_HOST).noquote()
        << (input->seats == 0 ? QStringLiteral("The Wayland compositor offers no seat, so no keyboard:")
                              : QStringLiteral("The Wayland compositor offers no keyboard:"))
        << "nothing can be typed into a password dialog until it offers one; requests still end when "
           "their requesters cancel them or their deadlines pass";
}

} // namespace

int main(int argc, char **argv)
{
    if (const std::optional<int> answered
        = CommandLine::answer(argc, argv, "zond", usage, CommandLine::widgetOptions()))
        return *answered;
    ImmediateBinding::ensure(argv);
    VMessageHandler::install();
    // Before the application object: a second zond leaves without touching the display.
    const QString lockPath = ZondHost::instanceLockPath();
    InstanceLock instance = InstanceLock::acquire(lockPath);
    if (!isOnlyInstance(instance, lockPath))
        return 0;

    // Without a session bus, D-Bus stays unavailable rather than starting a bus of its own.
    VSessionBus::keepFromAutolaunching();
    // Started by systemd with the graphical session; no session manager should restart it.
    QCoreApplication::setAttribute(Qt::AA_DisableSessionManager, true);
    std::optional<ClientSideInputContext> inputContext(std::in_place);
    std::optional<PlatformFailureGuard> platformFailure(std::in_place, ZOND_HOST(), noDisplayDescription());
    QApplication app(argc, argv);
    platformFailure.reset();
    inputContext.reset();
    // Before any module's dialog: Qt's own texts and the layout direction follow the framework's.
    VQtTranslation::install(brisnaWidgetsDomain);
    // A module's dialog is closed all the time; that never ends the host.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setQuitLockEnabled(false);
    applyIconThemeFallback();
    warnWhenTypingIsImpossible();

    const std::unique_ptr<UnixSignalNotifier> termination = UnixSignalNotifier::create({SIGTERM, SIGINT});
    if (termination) {
        QObject::connect(termination.get(), &UnixSignalNotifier::activated, &app, [](int signalNumber) {
            qCInfo(ZOND_HOST).nospace() << "Quitting on SIG" << sigabbrev_np(signalNumber);
            // Not quit(): that closes every window first, and a closed password dialog answers its
            // request with a refusal. Ending the modules withdraws their requests without a reply.
            QCoreApplication::exit(0);
        });
    } else {
        qCWarning(ZOND_HOST) << "Cannot catch SIGTERM and SIGINT, they will end zond abruptly:"
                             << strerror(errno);
    }

    // A lock that could not be made at start is tried again, so that two zonds never serve one
    // runtime directory for long: the one that finds the other holding it goes.
    InstanceLockKeeper instanceKeeper(std::move(instance), lockPath, 2s);
    QObject::connect(&instanceKeeper, &InstanceLockKeeper::taken, &app, [&lockPath] {
        qCInfo(ZOND_HOST).nospace() << "Locked " << lockPath << " now; a second zond will be noticed";
    });
    QObject::connect(&instanceKeeper, &InstanceLockKeeper::heldElsewhere, &app, [](pid_t holder) {
        reportRunningInstance(holder);
        QCoreApplication::exit(0);
    });

    auto host = std::make_unique<ZondHost>();
    const int result = QApplication::exec();
    // Modules go while the application still exists, and so do the windows they left to the event
    // loop for deletion.
    host.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
