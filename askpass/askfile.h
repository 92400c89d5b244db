// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "uniquefd.h"

#include <cstdint>
#include <string>

#include <sys/types.h>

// What an ask file says about one request.
struct AskFileFields
{
    // The process that asks: the request ends when it exits.
    pid_t pid = 0;
    // Absolute path of the datagram socket the answer goes to.
    std::string socketPath;
    std::string message;
    std::string icon;
    // Deadline in microseconds of CLOCK_MONOTONIC; zero for none.
    std::uint64_t notAfter = 0;
    bool echo = false;
};

// The ask file for fields, with the keys in the order systemd's requesters write them. The message
// and the icon name are kept to one line each: their control characters become spaces, so that a
// prompt, which may come from a remote server, can never add a key of its own.
std::string askFileContent(const AskFileFields &fields);

// One ask file in an ask directory, made visible whole (written under a temporary name, then renamed
// to "ask.<random>") and removed again when the object goes.
class AskFile
{
public:
    AskFile() = default;
    AskFile(const AskFile &) = delete;
    AskFile &operator=(const AskFile &) = delete;
    // Removes the file if it was published.
    ~AskFile();

    // Writes content into directory as a new ask file; 0, or a negative errno. Before the rename,
    // the file is watched for being opened (see openNotifier()).
    int publish(const std::string &directory, const std::string &content);
    // The path of the published file, empty before.
    const std::string &path() const { return filePath; }
    // An inotify descriptor that turns readable when someone opens the file, an agent reading it;
    // negative when it could not be watched.
    int openNotifier() const { return notifier.get(); }
    // Reads what openNotifier() has and tells whether anyone has opened the file since.
    bool takeOpened();
    // Removes the file now.
    void remove();

private:
    std::string filePath;
    UniqueFd notifier;
};
