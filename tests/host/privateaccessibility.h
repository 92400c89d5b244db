// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <sys/types.h>

// A desktop session's accessibility plumbing, private to a test: a session bus of its own that starts
// no services, and on it Debian's AT-SPI bus launcher with the registry daemon, as a session starts
// them for a screen reader; and listeners on it, real assistive clients (atspilistener.py, run by
// Debian's pyatspi) that register for events as a screen reader does and answer commands. Everything
// runs as the given user and stops when the object goes.
class PrivateAccessibility
{
public:
    // When accessibility is switched on: by the launcher from its start, or right after it, by
    // setting org.a11y.Status IsEnabled as a screen reader starting does; or only by switchOn().
    enum class SwitchedOn { AtLaunch, AfterLaunch, Later };
    // What the listener may say of the texts it meets: only descriptions of them, or (for comparing,
    // never for printing) the texts themselves, kept from every text and focus event.
    enum class Texts { Described, Kept };

    PrivateAccessibility();
    PrivateAccessibility(const PrivateAccessibility &) = delete;
    PrivateAccessibility &operator=(const PrivateAccessibility &) = delete;
    ~PrivateAccessibility();

    // Starts the session bus as uid (gid), or as this process's user when uid is -1; false with the
    // reason in whyNot when a tool is missing or the bus does not come up.
    bool startSessionBus(uid_t uid, gid_t gid, QString *whyNot);
    // Starts the AT-SPI bus launcher, switched on as switchedOn says, and the registry, and waits
    // until both serve; false with the reason in whyNot.
    bool startAtSpi(SwitchedOn switchedOn, QString *whyNot);
    // Sets org.a11y.Status IsEnabled to true on the running launcher, as a screen reader starting
    // does; false with the reason in whyNot.
    bool switchOn(QString *whyNot);
    // Starts both buses, accessibility switched on right after the launcher started.
    bool start(uid_t uid, gid_t gid, QString *whyNot);

    // The home folder of the buses' user, where clients keep their settings; private to the object.
    QString home() const { return runtime.path(); }
    // Starts program as the buses' user, in their environment with extra added; false when it does
    // not start. It runs until process goes.
    bool startClient(QProcess &process, const QString &program, const QStringList &arguments,
                     const QProcessEnvironment &extra);

    // The address of the session bus, which leads a program to the AT-SPI bus.
    QString sessionAddress() const { return sessionBusAddress; }
    // The process of the AT-SPI registry once it runs, to stop and continue it.
    qint64 registryProcessId() const { return registry.processId(); }
    // The address of the AT-SPI bus once it runs.
    QString atSpiAddress() const { return atSpiBusAddress; }

    // Starts the listener, after stopping those that run, and waits until it listens; false with the
    // reason in whyNot when it does not come up.
    bool startListener(Texts texts, QString *whyNot);
    // Sends command (see atspilistener.py) to the listener and returns its answer; an empty object
    // when none comes within timeoutMs.
    QJsonObject command(const QByteArray &command, int timeoutMs = 60000);
    // Starts one more listener, as a second screen reader coming, and waits until it answers; it
    // runs until the listeners stop. False with the reason in whyNot.
    bool startAnotherListener(QString *whyNot);
    // The names of the applications on the AT-SPI bus, as the listener sees them now.
    QStringList applications();
    // With Texts::Kept, every text the listener received in an event or read from the object an
    // event came from since it started.
    QList<QByteArray> texts();
    // With Texts::Kept, the names and texts of every object of the application that process pid
    // runs, as the listener reads them at the moment.
    QList<QByteArray> shownTexts(qint64 pid);
    // Stops the listeners and forgets what they received.
    void stopListeners();

private:
    class Listener;

    QProcessEnvironment clientEnvironment() const;
    bool startAsUser(QProcess &process, const QString &program, const QStringList &arguments,
                     const QProcessEnvironment &extra = {});
    bool runAsUser(const QStringList &command, QByteArray *output = nullptr) const;
    bool registryServes() const;
    std::unique_ptr<Listener> newListener(Texts texts, QString *whyNot);

    QTemporaryDir runtime;
    QProcess sessionBus;
    QProcess launcher;
    QProcess registry;
    QString sessionBusAddress;
    QString atSpiBusAddress;
    uid_t user = uid_t(-1);
    gid_t group = gid_t(-1);
    std::vector<std::unique_ptr<Listener>> listeners;
};
