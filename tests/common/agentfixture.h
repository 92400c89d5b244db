// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <askpasswordagent.h>

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class AskPasswordDialog;
class AskRequester;

// What stands at a path where the agent looks for an ask file.
enum class AskEntry { Regular, SymbolicLink, Fifo, Socket, Directory };
Q_DECLARE_METATYPE(AskEntry)

// A test's own ask directory in a temporary root, and the agent that serves it: the set-up and the
// steps that the tests of the whole agent share. A test class derives from it beside QObject.
class AgentFixture
{
public:
    // Run by the test's main before the application object: the toolkit looks up the runtime
    // directory as it starts, and finds a private one, never the user's.
    static void initMain();
    // Shows and hides a dialog once, so that the toolkit has opened what it keeps open (fonts,
    // platform) before a test counts descriptors.
    static void warmUpToolkit();

protected:
    // A new temporary root, with the ask directory's path in it; false when none could be made.
    bool createRoot();
    // A path in the root.
    QString inRoot(const QString &name) const { return root->filePath(name); }
    // The absolute path of the entry name in the ask directory.
    QString askPath(const QString &name) const;

    // Writes requester's ask file, with lines after its keys, as name into the ask directory and lets
    // the agent scan; the one dialog shown then, or null, also when the file could not be written (which
    // it warns of).
    AskPasswordDialog *writeAndScan(const AskRequester &requester, const QString &name,
                                    const QByteArray &lines = QByteArray());

    // Puts an entry of the given kind at path: a regular file holding content; a symbolic link to such
    // a file written at linkTarget; a FIFO; a socket, bound while socketEntry holds it; an empty
    // directory. False when it could not be made.
    static bool makeEntry(AskEntry kind, const QString &path, const QByteArray &content,
                          const QString &linkTarget, std::unique_ptr<AskRequester> &socketEntry);

    std::unique_ptr<QTemporaryDir> root;
    QString askDir;
    std::unique_ptr<AskPasswordAgent> agent;
};
