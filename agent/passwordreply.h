// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QString>

// Sends the answer to a password request as one datagram to the requester's socket at socketPath: "+"
// and the password in UTF-8 when ok, "-" when the user cancelled. The datagram is built in memory that
// is overwritten once it is sent. 0, or a negative errno when it was not sent, which is logged.
int sendPasswordReply(const QString &socketPath, const QString &password, bool ok);
