// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "askpassoptions.h"

#include <charconv>
#include <optional>

namespace {

// A year: a longer wait is a typing error, and microseconds of it must fit the ask file's deadline.
constexpr long long maximumTimeout = 365LL * 24 * 3600;

std::optional<std::chrono::seconds> parseTimeout(const std::string &text)
{
    long long seconds = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds);
    if (text.empty() || error != std::errc() || stop != end || seconds < 0 || seconds > maximumTimeout)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

AskpassOptions usageError(std::string reason)
{
    AskpassOptions options;
    options.action = AskpassOptions::Action::UsageError;
    options.error = std::move(reason);
    return options;
}

} // namespace

AskpassOptions AskpassOptions::parse(const std::vector<std::string> &arguments)
{
    AskpassOptions options;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const bool takesValue = name == "--timeout" || name == "--icon";
        std::optional<std::string> value;
        if (equals != std::string::npos)
            value = argument.substr(equals + 1);
        if (takesValue && !value) {
            if (i + 1 == arguments.size())
                return usageError("option " + name + " needs a value");
            value = arguments[++i];
        } else if (!takesValue && value) {
            return usageError("option " + name + " takes no value");
        }

        if (name == "--help") {
            options.action = Action::Help;
        } else if (name == "--version") {
            options.action = Action::Version;
        } else if (name == "--echo") {
            options.echo = true;
        } else if (name == "--icon") {
            if (value->empty())
                return usageError("option --icon needs an icon name");
            options.icon = *value;
        } else if (name == "--timeout") {
            const std::optional<std::chrono::seconds> timeout = parseTimeout(*value);
            if (!timeout)
                return usageError("invalid timeout \"" + *value + "\": give whole seconds, 0 for none");
            options.timeout = *timeout;
        } else {
            return usageError("unknown option " + name);
        }
    }
    // Help and version win over anything else on the line, as in most programs.
    if (options.action != Action::Ask)
        return options;
    if (operands.size() > 1)
        return usageError("too many arguments: give the prompt as one argument");
    if (!operands.empty())
        options.prompt = operands.front();
    if (asksForNoSecret(options.prompt))
        options.echo = true;
    return options;
}

bool asksForNoSecret(const std::string &prompt)
{
    // git asks "Username for 'https://example.org': "; some tools ask "Username: ".
    return prompt.starts_with("Username for ") || prompt.starts_with("Username:")
        || prompt.find("(yes/no/[fingerprint])?") != std::string::npos
        || prompt.find("(yes/no)?") != std::string::npos;
}
