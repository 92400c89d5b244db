// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "privatedisplay.h"

#include "humanpace.h"
#include "runtool.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

PrivateDisplay::~PrivateDisplay()
{
    if (server.state() != QProcess::NotRunning) {
        server.terminate();
        if (!server.waitForFinished(10000))
            server.kill();
        (void)server.waitForFinished(10000);
    }
}

bool PrivateDisplay::start(QString *whyNot)
{
    for (const QString &tool : {u"Xvfb"_s, u"xdotool"_s, u"xprop"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            *whyNot = tool + u" is not installed (Debian packages xvfb, xdotool and x11-utils)"_s;
            return false;
        }
    }
    // -displayfd makes Xvfb choose a free display number and report it once it accepts clients, so
    // that tests running side by side never meet.
    server.setProgram(u"Xvfb"_s);
    server.setArguments(
        {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s});
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QIODevice::ReadOnly);
    if (!server.waitForStarted(10000)) {
        *whyNot = u"Xvfb does not start: "_s + server.errorString();
        return false;
    }
    QByteArray reported;
    while (!reported.contains('\n') && server.waitForReadyRead(20000))
        reported += server.readAllStandardOutput();
    bool ok = false;
    const int number = reported.trimmed().toInt(&ok);
    if (!ok) {
        *whyNot = u"Xvfb reported no display number"_s;
        return false;
    }
    display = u":"_s + QString::number(number);
    return true;
}

QStringList PrivateDisplay::windowsTitled(const QString &title) const
{
    QByteArray output;
    // xdotool exits 1 when nothing matches.
    (void)xdotool(
        {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^"_s + QRegularExpression::escape(title) + u"$"_s},
        &output);
    const QStringList windows = QString::fromLatin1(output).split(u'\n', Qt::SkipEmptyParts);
    // A window looked for is a dialog (perhaps the same window) that comes anew and has to be waited
    // for once more.
    for (const QString &window : windows)
        settledWindows.remove(window);
    return windows;
}

bool PrivateDisplay::typeInto(const QString &window, const QString &text, const QStringList &keys,
                              int asciiDelayMs) const
{
    // Nothing here gives the window the keyboard, as nothing would for a user: it must take the focus
    // itself when it appears. Typing waits only until the server says it has it, since keys sent in
    // between would go to the window under the pointer.
    if (!waitForFocus(window))
        return false;
    if (!settledWindows.contains(window)) {
        settledWindows.insert(window);
        QTest::qWait(typingDelayMs);
    }
    // xdotool types a character that has no key by binding it to a spare keycode around the key press;
    // the client must read the changed keymap before the binding is undone, which takes a while on a
    // busy machine. So such characters go one by one, with time to spare, and ASCII in quick runs.
    QString run;
    auto typeRun = [&] {
        const bool typed = run.isEmpty()
            || xdotool({u"type"_s, u"--delay"_s, QString::number(asciiDelayMs), u"--"_s, run});
        run.clear();
        return typed;
    };
    for (const char32_t character : text.toUcs4()) {
        if (character < 0x80) {
            run += QChar(character);
            continue;
        }
        if (!typeRun()
            || !xdotool({u"type"_s, u"--delay"_s, u"400"_s, u"--"_s, QString::fromUcs4(&character, 1)}))
            return false;
    }
    if (!typeRun())
        return false;
    return keys.isEmpty() || xdotool(QStringList {u"key"_s, u"--delay"_s, u"40"_s, u"--"_s} + keys);
}

bool PrivateDisplay::waitForFocus(const QString &window) const
{
    return QTest::qWaitFor(
        [&] {
            QByteArray focused;
            return xdotool({u"getwindowfocus"_s}, &focused) && focused.trimmed() == window.toLatin1();
        },
        30000);
}

QByteArray PrivateDisplay::property(const QString &window, const QString &name) const
{
    QByteArray output;
    if (!run(u"xprop"_s, {u"-id"_s, window, name}, &output) || output.contains("not found"))
        return QByteArray();
    return output.trimmed();
}

bool PrivateDisplay::runClient(const QString &program, const QStringList &arguments) const
{
    return run(program, arguments, nullptr);
}

bool PrivateDisplay::xdotool(const QStringList &arguments, QByteArray *output) const
{
    return run(u"xdotool"_s, arguments, output);
}

bool PrivateDisplay::run(const QString &program, const QStringList &arguments, QByteArray *output) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display);
    return runTool(QStringList {program} + arguments, environment, output);
}
