// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QRandomGenerator>
#include <QString>

#include <iterator>

// Ranges of code points, one per script a requester may write its prompt in: Latin, Cyrillic, Greek,
// Arabic, Hebrew, Devanagari, Thai, CJK, Hiragana, Hangul, emoji and random code points. The emoji are
// the pictographs and the emoticons: DejaVu Sans draws most emoticons itself, in black and white, so
// only the pictographs reach a colour emoji font where one is installed.
inline constexpr char32_t scriptRanges[][2] = {
    {U'A', U'z'},     {0x0410, 0x044f}, {0x0391, 0x03c9},   {0x0627, 0x064a},
    {0x05d0, 0x05ea}, {0x0905, 0x0939}, {0x0e01, 0x0e2e},   {0x4e00, 0x9fff},
    {0x3041, 0x3096}, {0xac00, 0xd7a3}, {0x1f300, 0x1f64f}, {0x20, 0x2fff},
};

// A prompt of 40 random characters of one script, chosen by number.
inline QString promptInScript(int number, QRandomGenerator &random)
{
    const auto &range = scriptRanges[size_t(number) % std::size(scriptRanges)];
    QString prompt;
    for (int i = 0; i < 40; ++i) {
        const char32_t c = range[0] + random.bounded(quint32(range[1] - range[0] + 1));
        prompt += QString::fromUcs4(&c, 1);
    }
    return prompt;
}
