// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

// zond binds every symbol of every library, and of every plug-in it loads later, when the library is
// loaded. Bound lazily, a symbol's first call runs the dynamic linker, which saves all vector
// registers on the stack, and those may hold pieces of a password the dialog has just copied.
// Debian's libraries are not all linked for immediate binding, and linking zond with -z now binds only
// zond's own references; the dynamic linker binds everything at once, plug-ins opened later included,
// only when LD_BIND_NOW is set to a non-empty value at start. So zond starts itself again with it, and
// then takes every trace of it away: its children inherit no LD_BIND_NOW, /proc/PID/environ shows
// none, and the process keeps its own name rather than the "exe" of /proc/self/exe.
class ImmediateBinding
{
public:
    // Starts the program again with LD_BIND_NOW=1 unless the variable is set to a non-empty value (an
    // empty one binds lazily, as if unset). In the program started again, removes the variable from
    // the environment and from the copy the kernel shows, and names the process after argv[0] again;
    // a variable that the user set stays. Returns when the program is bound at load, or when it cannot
    // be started again, and then it runs on as it is. Call it first thing, before any other thread.
    static void ensure(char **argv);

    ImmediateBinding() = delete;
};
