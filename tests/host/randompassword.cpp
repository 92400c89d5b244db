// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "randompassword.h"

#include <QRandomGenerator>

// Draws each character independently from an alphabet without l, I, O, 0 and 1; a length of zero
// or less gives an empty string.
QString randomPassword(int length)
{
    static const QString alphabet
        = QStringLiteral("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString password;
    for (int i = 0; i < length; ++i)
        password += alphabet.at(QRandomGenerator::system()->bounded(int(alphabet.size())));
    return password;
}
