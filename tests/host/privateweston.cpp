// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "privateweston.h"

#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Launches weston in a temporary runtime directory and gives clients what they need to reach it.
// start() restricts the directory, launches weston under a fixed socket name and polls that socket
// until a connection succeeds. environment() points clients at the same directory and name, so a
// client can connect only after start() has returned true. The destructor's body stops the process
// while the directory still exists.
const QString socketName = u"brisna-weston"_s;

// Makes a real connection instead of looking for the file, because a socket file exists from
// bind() on, before anything listens on it.
bool accepts(const QString &path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // sun_path is a fixed array, 108 bytes on Linux, so a path of up to 107 bytes passes and the
    // zeroed struct supplies its terminating null.
    if (encoded.size() >= qsizetype(sizeof address.sun_path))
        return false;
    memcpy(address.sun_path, encoded.constData(), encoded.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected
        = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        (void)::close(fd);
    return connected;
}

} // namespace

PrivateWeston::~PrivateWeston()
{
    if (compositor.state() != QProcess::NotRunning) {
        compositor.terminate();
        if (!compositor.waitForFinished(10000))
            compositor.kill();
        (void)compositor.waitForFinished(10000);
    }
}

bool PrivateWeston::start(QString *whyNot)
{
    if (QStandardPaths::findExecutable(u"weston"_s).isEmpty()) {
        *whyNot = u"weston is not installed (Debian package weston)"_s;
        return false;
    }
    if (!runtime.isValid()
        || !QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *whyNot = u"no runtime directory for weston"_s;
        return false;
    }
    // Begins empty rather than as a copy of the test's environment, so a DISPLAY or
    // WAYLAND_DISPLAY set there does not reach weston.
    QProcessEnvironment environment;
    environment.insert(u"PATH"_s, qEnvironmentVariable("PATH", u"/usr/bin:/bin"_s));
    environment.insert(u"HOME"_s, runtime.path());
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    compositor.setProcessEnvironment(environment);
    compositor.setStandardOutputFile(QProcess::nullDevice());
    // The headless back end has no input devices, so weston announces no seat; no configuration file
    // of the machine's may add any.
    compositor.start(u"weston"_s,
                     {u"--backend=headless-backend.so"_s, u"--no-config"_s, u"--socket="_s + socketName,
                      u"--idle-time=0"_s, u"--width=1024"_s, u"--height=768"_s});
    if (!compositor.waitForStarted(10000)) {
        *whyNot = u"weston does not start: "_s + compositor.errorString();
        return false;
    }
    // An early exit of weston ends the wait too, instead of using up the 30 seconds; the second
    // isRunning() tells that case from success.
    const bool serving = QTest::qWaitFor([this] { return !isRunning() || accepts(socketPath()); }, 30000);
    if (!serving || !isRunning()) {
        *whyNot = u"weston does not come up here; it said: "_s
            + QString::fromUtf8(compositor.readAllStandardError().right(2000));
        return false;
    }
    return true;
}

QString PrivateWeston::socketPath() const
{
    return runtime.filePath(socketName);
}

QProcessEnvironment PrivateWeston::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : {u"DISPLAY"_s, u"XAUTHORITY"_s, u"QT_IM_MODULE"_s})
        environment.remove(name);
    environment.insert(u"HOME"_s, runtime.path());
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    environment.insert(u"WAYLAND_DISPLAY"_s, socketName);
    // Mesa's EGL driver is unloaded before the leak check, so only a stack unwound in full names it,
    // as the suppressions need.
    if (environment.contains(u"ASAN_OPTIONS"_s)) {
        // Appended last because a later sanitizer option overrides an earlier one: "a=1" becomes
        // "a=1:fast_unwind_on_malloc=0".
        environment.insert(u"ASAN_OPTIONS"_s,
                           environment.value(u"ASAN_OPTIONS"_s) + u":fast_unwind_on_malloc=0"_s);
    }
    return environment;
}
