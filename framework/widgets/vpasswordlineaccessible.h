// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#pragma once

#include <QAccessibleWidget>
#include <QString>

class VPasswordLine;

// What assistive technology sees of a password line: while the text is hidden, a mask character for
// each character typed (nothing at all in NoEcho mode), the caret and the selection; once revealed,
// the text as shown on screen. Text change events of hidden lines are rewritten the same way before
// any accessibility bridge sees them.
class VPasswordLineAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    // The interface of line.
    explicit VPasswordLineAccessible(VPasswordLine *line);

    // Installs, once per process, the factory that gives password lines this interface and the
    // update handler that masks their text events; later calls do nothing.
    static void installMasking();

    // Has screen readers say message, as a notification of owner's that is never on screen; does
    // nothing while no assistive technology is active.
    static void announce(QWidget *owner, const QString &message);

    // The character that stands for each hidden character.
    static QChar maskCharacter();

    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QAccessible::State state() const override;
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match = QAccessible::AllRelations) const override;
    void *interface_cast(QAccessible::InterfaceType t) override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    VPasswordLine *line() const;
    // Whether the interface of label says that it labels owner or the line.
    bool saysItLabels(QAccessibleInterface *label, QWidget *owner) const;
    // What may be told of the text: itself while shown, masks while hidden, nothing in NoEcho mode.
    QString exposedText() const;
    // offset, with -2 read as the caret and -1 as the end, as assistive technology means them.
    int normalOffset(int offset) const;
};
