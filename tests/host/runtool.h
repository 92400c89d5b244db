// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

// Runs the command line command (a program and its arguments) under environment with input on its
// standard input, and puts its standard output into output; false unless it exits 0 within a
// generous time.
bool runTool(const QStringList &command, const QProcessEnvironment &environment, QByteArray *output = nullptr,
             const QByteArray &input = {});
