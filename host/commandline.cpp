// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "commandline.h"

#include <algorithm>
#include <array>

using namespace std::string_view_literals;

namespace {

// The options QGuiApplication and its X11 platform read from the command line, but the choice of the
// platform itself.
constexpr std::array x11WithValue {
    "platformpluginpath"sv, "platformtheme"sv, "plugin"sv,  "qwindowgeometry"sv,
    "qwindowicon"sv,        "qwindowtitle"sv,  "session"sv, "display"sv,
    "geometry"sv,           "name"sv,          "title"sv};
constexpr std::array x11Flags {"reverse"sv};
// QApplication's, on any platform, with the style options.
constexpr std::array widgetWithValue {
    "platform"sv,        "platformpluginpath"sv, "platformtheme"sv, "plugin"sv,
    "qwindowgeometry"sv, "qwindowicon"sv,        "qwindowtitle"sv,  "session"sv,
    "display"sv,         "geometry"sv,           "name"sv,          "title"sv,
    "style"sv,           "stylesheet"sv};
constexpr std::array widgetFlags {"reverse"sv, "widgetcount"sv};

bool contains(std::span<const std::string_view> names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

int refuse(FILE *err, std::string_view program, const char *what, std::string_view argument,
           std::string_view usage)
{
    std::fprintf(err, "%.*s: %s '%.*s'\n%.*s", int(program.size()), program.data(), what,
                 int(argument.size()), argument.data(), int(usage.size()), usage.data());
    return 2;
}

} // namespace

CommandLine::ToolkitOptions CommandLine::x11Options()
{
    return {x11WithValue, x11Flags};
}

CommandLine::ToolkitOptions CommandLine::widgetOptions()
{
    return {widgetWithValue, widgetFlags};
}

std::optional<int> CommandLine::answer(int argc, char **argv, std::string_view program,
                                       std::string_view usage, ToolkitOptions toolkit, FILE *out, FILE *err)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help"sv || argument == "-h"sv) {
            std::fprintf(out, "%.*s", int(usage.size()), usage.data());
            return 0;
        }
        if (argument == "--version"sv) {
            std::fprintf(out, "%.*s (brisna) %s\n", int(program.size()), program.data(), BRISNA_VERSION);
            return 0;
        }
        if (argument.size() < 2 || argument[0] != '-')
            return refuse(err, program, "unexpected argument", argument, usage);

        std::string_view name = argument.substr(argument.starts_with("--"sv) ? 2 : 1);
        // Qt also takes "-style=name".
        if (const size_t equals = name.find('='); equals != std::string_view::npos) {
            if (name.substr(0, equals) == "style"sv && contains(toolkit.withValue, "style"sv))
                continue;
            return refuse(err, program, "unknown option", argument, usage);
        }
        if (contains(toolkit.flags, name))
            continue;
        if (!contains(toolkit.withValue, name))
            return refuse(err, program, "unknown option", argument, usage);
        if (i + 1 >= argc)
            return refuse(err, program, "missing value for option", argument, usage);
        ++i;
    }
    return std::nullopt;
}
