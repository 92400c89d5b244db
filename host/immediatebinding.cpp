// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "immediatebinding.h"

#include <cstring>

#include <stdlib.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr char variable[] = "LD_BIND_NOW";
constexpr char restartValue[] = "1";
// The path the program starts itself again from; the kernel names such a process "exe".
constexpr char selfPath[] = "/proc/self/exe";

// The program's own start again: executed from selfPath, with the value set for it.
bool isRestart()
{
    const char *executed = reinterpret_cast<const char *>(::getauxval(AT_EXECFN));
    const char *value = ::getenv(variable);
    return executed && std::strcmp(executed, selfPath) == 0 && value && std::strcmp(value, restartValue) == 0;
}

// Takes every trace of the restart away in the program started again.
void forgetRestart(const char *argv0)
{
    // The string in the block the program started with, which /proc/PID/environ shows as long as it
    // is there; unsetenv() only drops the pointer to it.
    char *entry = nullptr;
    for (char **current = environ; *current; ++current) {
        if (std::strncmp(*current, variable, sizeof variable - 1) == 0
            && (*current)[sizeof variable - 1] == '=')
            entry = *current;
    }
    (void)::unsetenv(variable);
    if (entry)
        std::memset(entry, 0, std::strlen(entry));

    const char *slash = argv0 ? std::strrchr(argv0, '/') : nullptr;
    const char *name = slash ? slash + 1 : argv0;
    if (name && *name)
        (void)::prctl(PR_SET_NAME, name, 0, 0, 0);
}

} // namespace

void ImmediateBinding::ensure(char **argv)
{
    if (isRestart()) {
        forgetRestart(argv[0]);
        return;
    }
    const char *value = ::getenv(variable);
    if (value && *value)
        return;
    if (::setenv(variable, restartValue, 1) != 0)
        return;
    (void)::execv(selfPath, argv);
    (void)::unsetenv(variable);
}
