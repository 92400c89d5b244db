// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include "brisnawidgets_export.h"

#include <QLabel>
#include <QPointer>

class VCapsLockWatcher;

// A line saying "Caps Lock is on", shown while Caps Lock is on and the keyboard goes to field (or a
// widget inside it); screen readers see a notification named by its text, announced as it appears.
// A form makes it only once it is wanted (isWanted), so that most dialogs never build it.
class BRISNA_WIDGETS_EXPORT VCapsLockWarning : public QLabel
{
    Q_OBJECT

public:
    // A warning for field with a watcher of its own, with parent as its parent widget; shown at once
    // when it is wanted.
    explicit VCapsLockWarning(QWidget *field, QWidget *parent = nullptr);
    // A warning for field that follows watcher (which must outlive it), with parent as its parent
    // widget; shown at once when it is wanted.
    VCapsLockWarning(QWidget *field, VCapsLockWatcher *watcher, QWidget *parent = nullptr);
    ~VCapsLockWarning() override;

    // Whether a warning for field would show now: Caps Lock is on and the keyboard goes to field.
    static bool isWanted(const QWidget *field, const VCapsLockWatcher *watcher);

    // The watcher whose state the warning shows.
    VCapsLockWatcher *watcher() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void refresh();
    bool fieldHasKeyboard() const;

    QPointer<QWidget> field;
    QPointer<VCapsLockWatcher> capsLock;
};
