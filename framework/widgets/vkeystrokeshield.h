// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>

class QEvent;
class QKeyEvent;
class QLineEdit;

// Keeps the keys typed into a line that hides its text away from the accessibility layer's keystroke
// listeners. Qt's AT-SPI bridge, while any assistive technology listens to events, holds back every
// key typed in the application and first sends it, with its text, to the accessibility registry,
// which passes it on to whoever asks for keystrokes. This filter of the application runs ahead of the
// bridge's and delivers every key the line uses (those that type, edit or move in it, and modifiers
// alone) to the line itself, no longer marked spontaneous, which the bridge lets pass. Keys the line
// does not use go on to the bridge; a key the bridge holds back is not overtaken: the keys after it
// wait until the bridge has delivered it. The bridge puts its filter in front again whenever a
// listener comes or goes, so this one moves back in front between any two rounds of the event loop,
// and just before each key the platform delivers (not while the application's filters run: that
// would make them skip one).
class VKeystrokeShield : public QObject
{
public:
    // Shields line while it has the focus and hides its text; goes with parent.
    VKeystrokeShield(QLineEdit *line, QObject *parent);
    ~VKeystrokeShield() override;

    void moveToFront();

    // Keeps filter, an event filter of the application, in front of the accessibility bridge's as
    // this shield keeps itself; a filter kept later runs before those kept earlier.
    static void keepInFront(QObject *filter);

    // Whether a line that hides its text uses key: it types (a character that is not a control
    // character, of any plane), edits or moves in the line (Ctrl with a letter included), or is a dead
    // key, compose or a modifier alone. Decided on the event's key and on each code point of its text.
    static bool lineUses(const QKeyEvent &key);
    // Whether key is a modifier (Shift, Ctrl, Alt, AltGr, Meta, Super, Hyper); locks are not.
    static bool isModifier(int key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool goesToHiddenLine(QObject *receiver) const;
    bool takesKey(const QKeyEvent &key);
    void deliver(QObject *receiver, QEvent *event);
    void passToBridge(QObject *receiver, QEvent *event);
    bool isHeldKey(QObject *receiver, const QEvent *event) const;
    void releaseHeldKey();
    static void discard(QEvent *event);

    QPointer<QLineEdit> line;
    bool delivering = false;
    // The keys whose press went to the line, until their release.
    QSet<quint32> takenDown;
    // A key passed on to the bridge that has not reached its receiver yet, and the keys that came
    // after it, in order, waiting for it.
    struct HeldKey;
    HeldKey *held = nullptr;
    quint64 heldSerial = 0;
    QList<std::pair<QPointer<QObject>, QEvent *>> waiting;
};
