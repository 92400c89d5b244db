// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "sessionuser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QStringList sanitizerVariables = {u"ASAN_OPTIONS"_s, u"UBSAN_OPTIONS"_s, u"LSAN_OPTIONS"_s};
constexpr QFile::Permissions everyoneReadsAndEnters = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// The temporary folder when every user can pass through each folder on its way, /tmp otherwise.
QString reachableTemporaryRoot()
{
    const QString temporary = QDir::tempPath();
    for (QString folder = temporary; !folder.isEmpty() && folder != u"/"_s;
         folder = QFileInfo(folder).absolutePath()) {
        struct stat status = {};
        if (::stat(QFile::encodeName(folder).constData(), &status) != 0 || !(status.st_mode & S_IXOTH))
            return u"/tmp"_s;
    }
    return temporary;
}

bool chown(const QString &path, uid_t uid, gid_t gid)
{
    return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

// Runs useradd or userdel; both fail for a while when another run holds the lock on the user
// database, so each failure is tried again a few times.
int runUserTool(const QString &tool, const QStringList &arguments, const QList<int> &finalStatuses)
{
    int status = -1;
    for (int attempt = 0; attempt < 40; ++attempt) {
        status = QProcess::execute(tool, arguments);
        if (status == 0 || finalStatuses.contains(status))
            return status;
        QThread::msleep(250);
    }
    return status;
}

} // namespace

SessionUser::SessionUser()
    : runtime(reachableTemporaryRoot() + u"/brisna-session-XXXXXX"_s)
    , staging(reachableTemporaryRoot() + u"/brisna-staging-XXXXXX"_s)
{ }

SessionUser::~SessionUser()
{
    collectSanitizerReports();
    if (!userName.isEmpty())
        (void)runUserTool(u"userdel"_s, {userName}, {});
}

bool SessionUser::setUp(QString *whyNot)
{
    if (!runtime.isValid() || !staging.isValid()) {
        *whyNot = u"no temporary folders for the session"_s;
        return false;
    }
    if (::geteuid() == 0 && !createUser(whyNot))
        return false;
    // The runtime directory is the session user's own, as Qt and the agent want it; the staging
    // folder is the test's, readable by everyone.
    if (!QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        || !QFile::setPermissions(staging.path(), everyoneReadsAndEnters)
        || (!userName.isEmpty() && !chown(runtime.path(), userId, groupId))) {
        *whyNot = u"cannot prepare the session's folders"_s;
        return false;
    }
    movedSanitizerOptions = moveSanitizerOptions();
    return true;
}

bool SessionUser::createUser(QString *whyNot)
{
    for (const QString &tool : {u"setpriv"_s, u"useradd"_s, u"userdel"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()
            && QStandardPaths::findExecutable(tool, {u"/usr/sbin"_s, u"/sbin"_s}).isEmpty()) {
            *whyNot = tool + u" is not installed (Debian packages util-linux and passwd)"_s;
            return false;
        }
    }
    // useradd says 9 when the name is taken: then another one is drawn.
    constexpr int nameInUse = 9;
    for (int attempt = 0; attempt < 5 && userName.isEmpty(); ++attempt) {
        const QString candidate
            = u"brisna-session-%1"_s.arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
        const int status = runUserTool(u"useradd"_s,
                                       {u"--system"_s, u"--no-create-home"_s, u"--home-dir"_s,
                                        u"/nonexistent"_s, u"--shell"_s, u"/usr/sbin/nologin"_s,
                                        u"--comment"_s, u"brisna test session"_s, candidate},
                                       {nameInUse});
        if (status == 0)
            userName = candidate;
    }
    const passwd *entry = userName.isEmpty() ? nullptr : ::getpwnam(qPrintable(userName));
    if (!entry) {
        *whyNot = u"running as root, and cannot create an unprivileged user for the session (compositors "
                  u"refuse root)"_s;
        return false;
    }
    userId = entry->pw_uid;
    groupId = entry->pw_gid;
    // setpriv and env replace themselves with the program, so the test's signals and exit statuses are
    // the program's own; env starts it in a folder the user can enter, whatever the test's is.
    launcher = {u"setpriv"_s,
                u"--reuid=%1"_s.arg(userId),
                u"--regid=%1"_s.arg(groupId),
                u"--clear-groups"_s,
                u"--"_s,
                u"env"_s,
                u"--chdir="_s + staging.path()};
    return true;
}

QStringList SessionUser::command(const QString &program, const QStringList &arguments) const
{
    return launcher + QStringList {program} + arguments;
}

QString SessionUser::stage(const QString &file, const QString &relativePath)
{
    const QString copy = staging.filePath(relativePath);
    (void)QFile::remove(copy);
    if (!QDir().mkpath(QFileInfo(copy).absolutePath()) || !QFile::copy(file, copy))
        return QString();
    (void)QFile::setPermissions(copy, everyoneReadsAndEnters);
    // The folders on the way, made with the test's umask, must let the session's user through.
    for (QString folder = QFileInfo(copy).absolutePath(); folder.startsWith(staging.path() + u'/');
         folder = QFileInfo(folder).absolutePath())
        (void)QFile::setPermissions(folder, everyoneReadsAndEnters);
    return copy;
}

QProcessEnvironment SessionUser::moveSanitizerOptions()
{
    // A sanitizer that cannot read its suppressions, or write its report, where the test's options
    // point (a build tree other users cannot reach) would end the program or lose the report.
    QProcessEnvironment moved;
    const QString reports = staging.filePath(u"sanitizer-reports"_s);
    for (const QString &variable : sanitizerVariables) {
        if (!qEnvironmentVariableIsSet(qPrintable(variable)))
            continue;
        QStringList options = qEnvironmentVariable(qPrintable(variable)).split(u':');
        for (QString &option : options) {
            const QString key = option.section(u'=', 0, 0);
            const QString value = option.section(u'=', 1);
            if (key == u"log_path"_s) {
                reportFolders.append(QFileInfo(value).absolutePath());
                (void)QDir().mkpath(reports);
                if (!userName.isEmpty())
                    (void)chown(reports, userId, groupId);
                option = key + u'=' + reports + u'/' + QFileInfo(value).fileName();
            } else if (key == u"suppressions"_s) {
                option = key + u'=' + stage(value, u"sanitizer/"_s + QFileInfo(value).fileName());
            }
        }
        // A library unloaded before the leak check, as Mesa's EGL driver is, is named in a stack only
        // when the stack is unwound in full, and the suppressions name libraries.
        if (variable == u"ASAN_OPTIONS"_s)
            options.append(u"fast_unwind_on_malloc=0"_s);
        moved.insert(variable, options.join(u':'));
    }
    return moved;
}

void SessionUser::collectSanitizerReports()
{
    // Reports of the session's programs go where the test's own would.
    const QDir reports(staging.filePath(u"sanitizer-reports"_s));
    for (const QString &name : reports.entryList(QDir::Files)) {
        for (const QString &folder : std::as_const(reportFolders))
            (void)QFile::copy(reports.filePath(name), folder + u'/' + name);
    }
}
