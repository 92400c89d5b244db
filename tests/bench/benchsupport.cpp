#include "benchsupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <csignal>

#include <linux/magic.h>
#include <sys/prctl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace BenchSupport {

void runEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    // The benches drive requests from main, outside any event loop, and Qt runs a deleteLater from
    // there only once a loop at that level returns, which none does: a dialog answered by a key sent
    // from main would stay, and every later dialog would pay for walking the widgets left over.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::unique_ptr<QTemporaryDir> workDirectory(const QString &name, QString &fileSystem)
{
    struct statfs status;
    if (::statfs("/dev/shm", &status) == 0 && status.f_type == TMPFS_MAGIC
        && ::access("/dev/shm", W_OK) == 0) {
        auto onTmpfs = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/%1-XXXXXX").arg(name));
        if (onTmpfs->isValid()) {
            fileSystem = QStringLiteral("tmpfs");
            return onTmpfs;
        }
    }
    fileSystem = QStringLiteral("the temporary folder's file system");
    return std::make_unique<QTemporaryDir>();
}

bool writeNewFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    return file.write(content) == content.size() && file.flush();
}

WaitingRequester::WaitingRequester()
{
    pid = fork();
    if (pid == 0) {
        (void)::prctl(PR_SET_NAME, "bench-requester");
        (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;)
            (void)::pause();
    }
}

WaitingRequester::~WaitingRequester()
{
    if (pid <= 0)
        return;
    (void)::kill(pid, SIGKILL);
    (void)::waitpid(pid, nullptr, 0);
}

pid_t exitedProcessId()
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    if (pid < 0 || waitpid(pid, nullptr, 0) != pid)
        return -1;
    return pid;
}

QList<QByteArray> environmentWith(const QMap<QByteArray, QByteArray> &replaced)
{
    QList<QByteArray> environment;
    for (char **variable = environ; *variable; ++variable) {
        const QByteArray entry(*variable);
        if (!replaced.contains(entry.left(entry.indexOf('='))))
            environment.append(entry);
    }
    for (auto it = replaced.begin(); it != replaced.end(); ++it)
        environment.append(it.key() + '=' + it.value());
    return environment;
}

QList<char *> environmentPointers(const QList<QByteArray> &environment)
{
    QList<char *> envp;
    for (const QByteArray &entry : environment)
        envp.append(const_cast<char *>(entry.constData()));
    envp.append(nullptr);
    return envp;
}

} // namespace BenchSupport
