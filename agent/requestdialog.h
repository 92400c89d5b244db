// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "askfileparser.h"

class AskPasswordDialog;
class RequestIcons;
class RequesterName;

// Sets up the dialog of a request from its ask file's fields: the title, the prompt (Message= as plain
// text, or "Password:"), who asks, the icon (Icon=, a theme name), and how the password line shows
// what is typed (Echo=, Silent=).
void configureRequestDialog(AskPasswordDialog &dialog, const AskFields &fields,
                            const RequesterName &requester, RequestIcons &icons);

// Prepares what the first dialog of a process, or the first after a release of the fonts, would
// otherwise set up while a person waits for it; shows nothing.
void warmUpRequestDialog(RequestIcons &icons);
