// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

// Who runs a private compositor session and its clients, and the folders they share. Compositors
// refuse to run as root, so a test running as root runs the session as an unprivileged user of this
// run's own, with a name no other run on the machine has, created at setUp() and removed again when
// the object goes; otherwise the session is the test's own user. That user may not reach the build
// tree (a checkout below a private folder, say): its programs run from copies made with stage(), in
// folders every user can enter, and start in the staging folder.
class SessionUser
{
public:
    SessionUser();
    SessionUser(const SessionUser &) = delete;
    SessionUser &operator=(const SessionUser &) = delete;
    ~SessionUser();

    // Makes the folders and, as root, the user; false with the reason in whyNot.
    bool setUp(QString *whyNot);

    // The session's runtime directory, the user's own with mode 0700.
    QString runtimeDirectory() const { return runtime.path(); }
    // The folder of the copies, readable by everyone.
    QString stagingDirectory() const { return staging.path(); }
    // The user's name; empty when the session is the test's own user.
    QString name() const { return userName; }
    uid_t uid() const { return userId; }
    gid_t gid() const { return groupId; }

    // The command line that runs program with arguments as the session's user.
    QStringList command(const QString &program, const QStringList &arguments = {}) const;
    // Copies file to relativePath in the staging folder, readable and runnable by everyone; the
    // copy's path, empty when the copy fails.
    QString stage(const QString &file, const QString &relativePath);
    // The test's sanitizer options with their report and suppression paths moved to where the
    // session's user can reach them; the reports come back to the test's folders when the object goes.
    QProcessEnvironment sanitizerOptions() const { return movedSanitizerOptions; }

private:
    bool createUser(QString *whyNot);
    QProcessEnvironment moveSanitizerOptions();
    void collectSanitizerReports();

    QTemporaryDir runtime;
    QTemporaryDir staging;
    QString userName;
    uid_t userId = 0;
    gid_t groupId = 0;
    QStringList launcher;
    QProcessEnvironment movedSanitizerOptions;
    QStringList reportFolders;
};
