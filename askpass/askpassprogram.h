// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <string>
#include <vector>

// drevana-askpass as a whole: asks the session's password agent, through the per-user password-agent
// protocol, the question its caller (ssh, sudo, git) gave on its command line, and prints the answer.
namespace AskpassProgram {

// How a run ended: the exit status, or the signal that ended it, which the caller raises again once
// everything is cleaned up, so that its own caller sees it die by that signal.
struct Ending
{
    int status = 0;
    int signal = 0;
};

// Runs the program with arguments (its command line without the program's name); the password goes
// to standard output, messages to standard error. The ask file and the socket are gone when it
// returns, whichever way it ended.
Ending run(const std::vector<std::string> &arguments);

// Ends the process as ending says: exit(status), or by raising its signal with the default action.
[[noreturn]] void end(const Ending &ending);

} // namespace AskpassProgram
