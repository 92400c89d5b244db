// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "agentfixture.h"

#include "askrequester.h"
#include "asktest.h"
#include "asktestdialogs.h"
#include "testruntimedir.h"

#include <askpassworddialog.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// Supplies the steps that tests of the agent share: private directories, ask files and other
// entries, and a scan that yields the dialog. createRoot has to come before askPath and
// writeAndScan, which use the askDir it sets, and the deriving test must have set agent before
// writeAndScan calls it.
void AgentFixture::initMain()
{
    useTemporaryRuntimeDir();
}

void AgentFixture::warmUpToolkit()
{
    AskPasswordDialog warmUp;
    warmUp.setPrompt(QStringLiteral("warm up"));
    warmUp.show();
    // Handles the events that show has queued while the dialog is still up.
    QCoreApplication::processEvents();
    warmUp.hide();
}

bool AgentFixture::createRoot()
{
    root = std::make_unique<QTemporaryDir>();
    // Only the path is put together; this function does not create the folders.
    askDir = root->filePath(QStringLiteral("runtime/systemd/ask-password"));
    return root->isValid();
}

QString AgentFixture::askPath(const QString &name) const
{
    return QDir(askDir).absoluteFilePath(name);
}

AskPasswordDialog *AgentFixture::writeAndScan(const AskRequester &requester, const QString &name,
                                              const QByteArray &lines)
{
    if (AskTest::writeAskFile(askDir, name, requester.askFile(lines)).isEmpty()) {
        qWarning("Could not write the ask file %s", qPrintable(name));
        return nullptr;
    }
    // Called directly, so the dialog can be looked up as soon as the scan returns.
    agent->scanDirectory();
    return AskTest::shownDialog();
}

bool AgentFixture::makeEntry(AskEntry kind, const QString &path, const QByteArray &content,
                             const QString &linkTarget, std::unique_ptr<AskRequester> &socketEntry)
{
    const QFileInfo entry(path);
    switch (kind) {
    case AskEntry::Regular:
        // An empty result, the sign of a failed write, differs from path and so gives false.
        return AskTest::writeAskFile(entry.path(), entry.fileName(), content) == path;
    case AskEntry::SymbolicLink: {
        const QFileInfo target(linkTarget);
        // The argument is evaluated first, so the target file is written before the link to it is
        // made.
        return QFile::link(AskTest::writeAskFile(target.path(), target.fileName(), content), path);
    }
    case AskEntry::Fifo:
        // Nobody writes to it: opening it must not wait.
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case AskEntry::Socket:
        // Handed to the caller because the socket would be closed with a local object on return.
        socketEntry = std::make_unique<AskRequester>(path);
        return socketEntry->isValid();
    case AskEntry::Directory:
        return QDir().mkdir(path);
    }
    return false;
}
