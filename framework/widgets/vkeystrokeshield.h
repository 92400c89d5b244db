// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QObject>
#include <QPointer>

class QEvent;
class QLineEdit;

// Keeps the keys typed into a line that hides its text away from the accessibility layer's keystroke
// listeners. Qt's AT-SPI bridge, while any assistive technology listens to events, holds back every
// key typed in the application and first sends it, with its text, to the accessibility registry,
// which passes it on to whoever asks for keystrokes. This filter of the application runs ahead of the
// bridge's and delivers the keys that carry text to the line itself, no longer marked spontaneous,
// which the bridge lets pass. The bridge puts its filter in front again whenever a listener comes or
// goes, so this one moves back in front between any two rounds of the event loop, and just before each
// key the platform delivers (not while the application's filters run: that would make them skip one).
class VKeystrokeShield : public QObject
{
public:
    // Shields line while it has the focus and hides its text; goes with parent.
    VKeystrokeShield(QLineEdit *line, QObject *parent);

    void moveToFront();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool goesToHiddenLine(QObject *receiver) const;

    QPointer<QLineEdit> line;
    bool delivering = false;
};
