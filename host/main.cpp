// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "accessibilitystatusfollower.h"
#include "clientsideinputcontext.h"
#include "iconthemefallback.h"
#include "immediatebinding.h"
#include "instancelock.h"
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
#include <cstring>
#include <memory>
#include <optional>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Whether this zond is the one of its runtime directory; says why not, or that it cannot tell.
bool isOnlyInstance(const InstanceLock &lock, const QString &path)
{
    switch (lock.status()) {
    case InstanceLock::Status::Held:
        return true;
    case InstanceLock::Status::HeldElsewhere:
        if (lock.holderPid() > 0) {
            qCInfo(ZOND_HOST).nospace()
                << "Another zond is already running for this user (PID " << lock.holderPid() << "); exiting";
        } else {
            qCInfo(ZOND_HOST) << "Another zond is already running for this user; exiting";
        }
        return false;
    case InstanceLock::Status::Failed:
        qCWarning(ZOND_HOST).nospace() << "Cannot lock " << path << ": " << strerror(-lock.error())
                                       << "; a second zond would not be noticed";
        return true;
    }
    return true;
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
    ImmediateBinding::ensure(argv);
    VMessageHandler::install();
    // Before the application object: a second zond leaves without touching the display.
    const QString lockPath = ZondHost::instanceLockPath();
    const InstanceLock instance = InstanceLock::acquire(lockPath);
    if (!isOnlyInstance(instance, lockPath))
        return 0;

    // Without a session bus, D-Bus stays unavailable rather than starting a bus of its own.
    VSessionBus::keepFromAutolaunching();
    // Started by systemd with the graphical session; no session manager should restart it.
    QCoreApplication::setAttribute(Qt::AA_DisableSessionManager, true);
    std::optional<ClientSideInputContext> inputContext(std::in_place);
    QApplication app(argc, argv);
    inputContext.reset();
    // Before any module's dialog: Qt's own texts and the layout direction follow the framework's.
    VQtTranslation::install(brisnaWidgetsDomain);
    // A module's dialog is closed all the time; that never ends the host.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setQuitLockEnabled(false);
    applyIconThemeFallback();
    // Qt reads whether accessibility is on only at start; a screen reader may come at any time.
    const AccessibilityStatusFollower accessibilityStatus;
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

    auto host = std::make_unique<ZondHost>();
    const int result = QApplication::exec();
    // Modules go while the application still exists, and so do the windows they left to the event
    // loop for deletion.
    host.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
