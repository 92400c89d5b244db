// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnawidgets_export.h"

#include <QObject>

class QDialogButtonBox;

// Gives a button box's OK and Cancel the framework's own translations wherever Qt's catalogue leaves
// them in English, as it does for the many languages Qt has no catalogue of; again after every
// language change, which makes the box take Qt's texts anew.
class BRISNA_WIDGETS_EXPORT VStandardButtonTexts : public QObject
{
    Q_OBJECT

public:
    // Translates the buttons of box now and after each language change, for as long as box exists.
    explicit VStandardButtonTexts(QDialogButtonBox *box);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();

    QDialogButtonBox *box;
};
