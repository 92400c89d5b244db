// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

// systemd's system-wide ask directory, /run/systemd/ask-password, in which systemd 252's
// systemd-ask-password --no-tty asks, held by one test process at a time: another that uses it on
// this machine, such as the same suite in another build, waits for it instead of answering this
// one's requests. It is released when the object goes, or at the latest when the process ends.
class SystemAskDirectory
{
public:
    SystemAskDirectory() = default;
    SystemAskDirectory(const SystemAskDirectory &) = delete;
    SystemAskDirectory &operator=(const SystemAskDirectory &) = delete;
    ~SystemAskDirectory();

    // The directory's path.
    static QString path();
    // The lock file that every test using the directory takes.
    static const char *lockPath();

    // Creates the directory; false with the reason in whyNot when this process is not root or cannot
    // create it, which a test takes as a reason to skip.
    bool prepare(QString *whyNot);
    // Takes the lock, waiting while another test holds it; false when it cannot be taken.
    bool lock();

private:
    int lockFile = -1;
};
