// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Keeps Qt's AT-SPI bridge in step with the session's accessibility status. Qt 6.4 reads
// org.a11y.Status (IsEnabled, ScreenReaderEnabled) once, when the accessibility bus appears on the
// session bus, and never again: a screen reader started later, which switches the status on, would
// never hear the dialogs. This object listens for the status's changes and has the bridge read the
// status again, which brings it onto the accessibility bus (or takes it off) while the process runs:
// a dialog shown at the time is then on the bus, and so is every later one.
class AccessibilityStatusFollower : public QObject
{
    Q_OBJECT

public:
    // Starts following the status on the session bus; does nothing where there is no session bus or
    // the platform has no AT-SPI bridge (see isFollowing()).
    explicit AccessibilityStatusFollower(QObject *parent = nullptr);

    // True when changes of the status reach the bridge.
    bool isFollowing() const { return following; }

private Q_SLOTS:
    void propertiesChanged(const QString &interface, const QVariantMap &changed,
                           const QStringList &invalidated);

private:
    bool following = false;
};
