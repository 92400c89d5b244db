// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A desktop session's accessibility plumbing, private to a test: a session bus of its own, and on it
// Debian's AT-SPI bus launcher with the registry daemon, as a session starts them for a screen
// reader. Every process is stopped when the object goes.
class AccessibilityBus
{
public:
    AccessibilityBus() = default;
    AccessibilityBus(const AccessibilityBus &) = delete;
    AccessibilityBus &operator=(const AccessibilityBus &) = delete;
    ~AccessibilityBus();

    // Starts the session bus; false with the reason in whyNot when dbus-daemon is missing or fails.
    bool startSessionBus(QString *whyNot);
    // Starts the AT-SPI bus launcher (with accessibility switched on from the start when
    // enabledAtLaunch) and the registry, and waits until both serve; false with the reason in whyNot.
    bool startAtSpi(bool enabledAtLaunch, QString *whyNot);
    // Sets org.a11y.Status IsEnabled on the session bus, as a screen reader starting does.
    bool setEnabled(bool enabled) const;

    // The address of the session bus, and of the AT-SPI bus once it runs.
    QString sessionAddress() const { return sessionBusAddress; }
    QString atSpiAddress() const { return atSpiBusAddress; }
    // An environment whose programs find this session bus and nothing of the test's own session: no X
    // display (whose root window could name another AT-SPI bus) and no AT-SPI address of its own.
    QProcessEnvironment clientEnvironment() const;

private:
    bool sendOnSessionBus(const QStringList &arguments, QByteArray *output = nullptr) const;
    bool registryServes() const;

    QTemporaryDir directory;
    QProcess sessionBus;
    QProcess launcher;
    QProcess registry;
    QString sessionBusAddress;
    QString atSpiBusAddress;
};
