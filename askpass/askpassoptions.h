// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <chrono>
#include <string>
#include <vector>

// What drevana-askpass was asked to do, read from its command line as ssh, sudo and git call it: the
// prompt as the one argument, options before it.
struct AskpassOptions
{
    // What the command line asks for.
    enum class Action { Ask, Help, Version, UsageError };

    // systemd-ask-password's own default: long enough to type a passphrase, short enough that a
    // script whose session has no agent does not hang for good.
    static constexpr std::chrono::seconds defaultTimeout {90};
    // The icon of a password request when the caller names none.
    static constexpr const char *defaultIcon = "dialog-password";
    // The question when the caller gives none.
    static constexpr const char *defaultPrompt = "Password:";

    Action action = Action::Ask;
    std::string prompt = defaultPrompt;
    // Zero waits as long as the caller does.
    std::chrono::seconds timeout = defaultTimeout;
    // Shows what is typed: an explicit --echo, or a prompt that asks for a user name.
    bool echo = false;
    std::string icon = defaultIcon;
    // What is wrong with the command line, for a UsageError.
    std::string error;

    // Reads arguments, the command line without the program's name; never fails, a bad command line
    // gives a UsageError with the reason in error.
    static AskpassOptions parse(const std::vector<std::string> &arguments);
};

// Whether prompt asks for something that is no secret, whose answer is shown as it is typed: a user
// name, as git's "Username for 'https://host': ", or ssh's question whether to trust a new host key,
// "... (yes/no/[fingerprint])? ".
bool asksForNoSecret(const std::string &prompt);
