// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "askpassrun.h"

#include "askfileparser.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using namespace Qt::StringLiterals;

AskpassRun::AskpassRun()
    : environment(QProcessEnvironment::systemEnvironment())
{
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    environment.remove(u"SSH_ASKPASS_PROMPT"_s);
}

AskpassRun::~AskpassRun()
{
    if (program.state() != QProcess::NotRunning) {
        program.kill();
        (void)program.waitForFinished(10000);
    }
}

bool AskpassRun::start(const QStringList &arguments)
{
    program.setProcessEnvironment(environment);
    if (wrapper.isEmpty())
        program.start(QStringLiteral(DREVANA_ASKPASS_PATH), arguments);
    else
        program.start(u"sh"_s,
                      QStringList {u"-c"_s, wrapper, QStringLiteral(DREVANA_ASKPASS_PATH)} + arguments);
    return program.waitForStarted(10000);
}

QString AskpassRun::waitForAskFile()
{
    QString found;
    (void)QTest::qWaitFor(
        [&] {
            const QStringList files
                = QDir(askDirectory()).entryList({u"ask.*"_s}, QDir::Files | QDir::System);
            found = files.isEmpty() ? QString() : askDirectory() + u'/' + files.constFirst();
            return !found.isEmpty();
        },
        30000);
    return found;
}

QByteArray AskpassRun::read(const QString &askFile)
{
    QFile file(askFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool AskpassRun::answer(const QString &askFile, const QByteArray &datagram)
{
    const QByteArray path = parseAskFile(read(askFile)).value(AskKey::socket).toUtf8();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool sent = fd >= 0
        && ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0,
                    reinterpret_cast<sockaddr *>(&address), sizeof address)
            == datagram.size();
    if (fd >= 0)
        (void)::close(fd);
    return sent;
}

QStringList AskpassRun::leftovers() const
{
    const auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QStringList names = QDir(askDirectory()).entryList(everything);
    for (const QString &name : QDir(runtime.path()).entryList(everything)) {
        if (name != u"systemd"_s)
            names.append(name);
    }
    return names;
}

bool AskpassRun::waitForExit(int timeoutMs)
{
    const bool exited = program.state() == QProcess::NotRunning || program.waitForFinished(timeoutMs);
    (void)standardOutput();
    (void)standardError();
    return exited;
}
