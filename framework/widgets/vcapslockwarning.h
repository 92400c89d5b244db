// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnawidgets_export.h"

#include <QLabel>
#include <QPointer>

class VCapsLockWatcher;

// A line saying "Caps Lock is on", shown while Caps Lock is on and the keyboard goes to field (or a
// widget inside it); screen readers see a notification named by its text, announced as it appears.
class BRISNA_WIDGETS_EXPORT VCapsLockWarning : public QLabel
{
    Q_OBJECT

public:
    // A hidden warning for field, with parent as its parent widget.
    explicit VCapsLockWarning(QWidget *field, QWidget *parent = nullptr);
    ~VCapsLockWarning() override;

    // The watcher whose state the warning shows.
    VCapsLockWatcher *watcher() const { return capsLock; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void refresh();
    bool fieldHasKeyboard() const;

    QPointer<QWidget> field;
    VCapsLockWatcher *capsLock = nullptr;
};
