// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// The AT-SPI client of atspilistener.py, run by Debian's Python: it registers for events as a screen
// reader does and answers one command at a time (see the script). What it says never holds the text
// of a password field, only descriptions of it.
class AtSpiListener
{
public:
    AtSpiListener() = default;
    AtSpiListener(const AtSpiListener &) = delete;
    AtSpiListener &operator=(const AtSpiListener &) = delete;
    ~AtSpiListener();

    // Starts the script in environment and waits until it listens; false with the reason in whyNot.
    bool start(const QProcessEnvironment &environment, QString *whyNot);
    // Sends command and returns its answer; an empty object when none comes in time.
    QJsonObject command(const QByteArray &command, int timeoutMs = 60000);

private:
    QJsonObject readAnswer(int timeoutMs);

    QProcess script;
    QByteArray pending;
};
