// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "benchtable.h"

#include <algorithm>
#include <cstdio>

// Gathers rows and notes as plain strings and lays them out only in print, because a column's
// width depends on all its cells. addRow fits each row to the number of headers, which lets print
// use a cell's column as an index into the widths. Callers format figures with number and ratio
// before adding them as cells.
BenchTable::BenchTable(const QString &title, const QStringList &headers)
    : title(title)
    , headers(headers)
{ }

void BenchTable::addRow(const QStringList &cells)
{
    QStringList row = cells.mid(0, headers.size());
    while (row.size() < headers.size())
        row.append(QString());
    rows.append(row);
}

void BenchTable::addNote(const QString &note)
{
    notes.append(note);
}

void BenchTable::print() const
{
    QList<qsizetype> widths;
    for (const QString &header : headers)
        widths.append(header.size());
    for (const QStringList &row : rows) {
        for (qsizetype column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths.at(column), row.at(column).size());
    }

    const auto line = [&widths](const QStringList &cells) {
        QString text;
        for (qsizetype column = 0; column < cells.size(); ++column) {
            if (column > 0)
                text += QStringLiteral("  ");
            text += column == 0 ? cells.at(column).leftJustified(widths.at(column))
                                : cells.at(column).rightJustified(widths.at(column));
        }
        return text;
    };

    // Each column counts two extra for the gap after it, and the last has none: widths 5, 3 and 4
    // give 18 - 2 = 16. A longer title sets the rule's length instead.
    qsizetype totalWidth = 0;
    for (const qsizetype width : widths)
        totalWidth += width + 2;
    const QString rule(std::max<qsizetype>(totalWidth - 2, title.size()), u'-');

    QString text = u'\n' + title + u'\n' + rule + u'\n' + line(headers) + u'\n' + rule + u'\n';
    for (const QStringList &row : rows)
        text += line(row) + u'\n';
    text += rule + u'\n';
    for (const QString &note : notes)
        text += note + u'\n';
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

QString BenchTable::number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString BenchTable::ratio(double value, double reference)
{
    if (reference <= 0)
        return QStringLiteral("-");
    // 25 against 2 prints as "x12.50", 250 against 2 as "x125".
    return u'x' + QString::number(value / reference, 'f', value / reference >= 100 ? 0 : 2);
}
