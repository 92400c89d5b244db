// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// A table of figures printed to standard output with aligned columns: the first column left-aligned,
// the others right-aligned, and notes below it.
class BenchTable
{
public:
    // A table under title with the given column headers.
    BenchTable(const QString &title, const QStringList &headers);

    // Appends a row; missing cells print empty, surplus cells are dropped.
    void addRow(const QStringList &cells);
    // Appends a line printed under the table.
    void addNote(const QString &note);
    // Writes the title, the header, the rows and the notes, and flushes standard output.
    void print() const;

    // A number with the given count of decimals, as the table prints figures.
    static QString number(double value, int decimals = 1);
    // value / reference as "x1.23", or "-" when the reference is not positive.
    static QString ratio(double value, double reference);

private:
    QString title;
    QStringList headers;
    QList<QStringList> rows;
    QStringList notes;
};
