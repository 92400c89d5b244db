// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

// What a program's command line asks before the program does anything else: --help or -h, --version,
// or to run, passing on the toolkit's own options. Anything else is refused. Plain C++ on argv, cheap
// enough to come before the application object.
class CommandLine
{
public:
    // The toolkit options a program passes on: those that take a value and those that do not, each
    // spelt without its leading dash (Qt takes "-name" and "--name" alike).
    struct ToolkitOptions
    {
        std::span<const std::string_view> withValue;
        std::span<const std::string_view> flags;
    };

    // The options of Qt's GUI application object on X11, the platform chosen already; and those of its
    // widget application object on any platform.
    static ToolkitOptions x11Options();
    static ToolkitOptions widgetOptions();

    // Answers argv: for --help or -h prints usage to out and gives 0; for --version prints
    // "<program> (brisna) <version>" to out and gives 0; for an unknown option, a missing value or
    // an argument that is no option prints one line naming it and then usage to err and gives 2.
    // Nothing when the program is to run.
    static std::optional<int> answer(int argc, char **argv, std::string_view program, std::string_view usage,
                                     ToolkitOptions toolkit, FILE *out = stdout, FILE *err = stderr);

    CommandLine() = delete;
};
