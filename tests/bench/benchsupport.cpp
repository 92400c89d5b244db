#include "benchsupport.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

namespace BenchSupport {

void runEventLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool writeNewFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    return file.write(content) == content.size() && file.flush();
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

} // namespace BenchSupport
