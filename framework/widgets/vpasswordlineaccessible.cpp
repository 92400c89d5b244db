// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vpasswordlineaccessible.h"

#include "vpasswordline.h"

#include <QAccessible>
#include <QLabel>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

namespace {

QAccessible::UpdateHandler previousHandler = nullptr;
bool maskingInstalled = false;

// A message for screen readers alone: a notification that is never on screen. Readers speak a
// notification as it becomes showing; a change of description, which they would present too, reaches
// them from Qt 6.4's bridge without its text.
class Announcement : public QAccessibleObject
{
public:
    Announcement(QObject *carrier, QWidget *owner)
        : QAccessibleObject(carrier)
        , owner(owner)
    { }

    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(owner); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override { return {}; }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? message : QString(); }

    QPointer<QWidget> owner;
    QString message;
};

// A run of count mask characters.
QString masks(qsizetype count)
{
    return QString(count, VPasswordLineAccessible::maskCharacter());
}

struct Range
{
    int start = -1;
    int end = -1;
};

// The item of the kind boundary that holds the character at offset; empty at the end of the text.
// A line holds one line and one paragraph. (The toolkit's own search loops forever at some offsets.)
Range itemAt(const QString &text, int offset, QAccessible::TextBoundaryType boundary)
{
    const int size = int(text.size());
    if (offset < 0 || offset > size || size == 0)
        return {};
    if (offset == size)
        return {size, size};
    QTextBoundaryFinder::BoundaryType kind = QTextBoundaryFinder::Grapheme;
    switch (boundary) {
    case QAccessible::CharBoundary:
        break;
    case QAccessible::WordBoundary:
        kind = QTextBoundaryFinder::Word;
        break;
    case QAccessible::SentenceBoundary:
        kind = QTextBoundaryFinder::Sentence;
        break;
    default:
        return {0, size};
    }
    QTextBoundaryFinder finder(kind, text);
    finder.setPosition(offset);
    const int start = finder.isAtBoundary() ? offset : int(finder.toPreviousBoundary());
    finder.setPosition(offset);
    const int end = int(finder.toNextBoundary());
    return {std::max(start, 0), end < 0 ? size : end};
}

QString textOf(const QString &text, Range range, int *startOffset, int *endOffset)
{
    *startOffset = range.start;
    *endOffset = range.end;
    if (range.start < 0 || range.end <= range.start)
        return QString();
    return text.mid(range.start, range.end - range.start);
}

QAccessibleInterface *createInterface(const QString &className, QObject *object)
{
    if (className != QLatin1String("VPasswordLine"))
        return nullptr;
    auto *line = qobject_cast<VPasswordLine *>(object);
    return line ? new VPasswordLineAccessible(line) : nullptr;
}

void maskingHandler(QAccessibleEvent *event);

// Hands event on as if this handler were not there: to the handler installed before it, or else to
// the platform's bridge, which updateAccessibility() reaches while no handler is installed.
void forward(QAccessibleEvent *event)
{
    if (previousHandler) {
        previousHandler(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(maskingHandler);
}

// Passes on one event for an edit of line at position: removed went, inserted came.
void forwardEdit(VPasswordLine &line, int position, const QString &removed, const QString &inserted)
{
    const int cursor = position + int(inserted.size());
    if (!removed.isEmpty() && !inserted.isEmpty()) {
        QAccessibleTextUpdateEvent event(&line, position, removed, inserted);
        event.setCursorPosition(cursor);
        forward(&event);
    } else if (!inserted.isEmpty()) {
        QAccessibleTextInsertEvent event(&line, position, inserted);
        event.setCursorPosition(cursor);
        forward(&event);
    } else if (!removed.isEmpty()) {
        QAccessibleTextRemoveEvent event(&line, position, removed);
        event.setCursorPosition(cursor);
        forward(&event);
    }
}

// The edit a text event of line describes: the one the line announced, or else what the event
// itself says, counted. Nothing when the line only moves its text to another buffer.
std::optional<VPasswordLine::Edit> editOf(const VPasswordLine &line, QAccessibleEvent *event)
{
    if (const auto announced = line.currentEdit())
        return announced;
    if (line.isMovingText())
        return std::nullopt;
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
        return VPasswordLine::Edit {inserted->changePosition(), 0, int(inserted->textInserted().size())};
    }
    case QAccessible::TextRemoved: {
        auto *removed = static_cast<QAccessibleTextRemoveEvent *>(event);
        return VPasswordLine::Edit {removed->changePosition(), int(removed->textRemoved().size()), 0};
    }
    case QAccessible::TextUpdated: {
        auto *updated = static_cast<QAccessibleTextUpdateEvent *>(event);
        return VPasswordLine::Edit {updated->changePosition(), int(updated->textRemoved().size()),
                                    int(updated->textInserted().size())};
    }
    default:
        return std::nullopt;
    }
}

// Passes on, in place of a text event of a hidden line, one that tells only where and how many
// characters changed, in mask characters; nothing at all when nothing changed or the line shows
// nothing.
void forwardMasked(VPasswordLine &line, QAccessibleEvent *event)
{
    const std::optional<VPasswordLine::Edit> edit = editOf(line, event);
    if (!edit || line.showsNothing())
        return;
    forwardEdit(line, edit->position, masks(edit->removed), masks(edit->inserted));
}

// The texts before and after the change a text event of the toolkit tells: it sets the whole text.
std::pair<QString, QString> textsOf(QAccessibleEvent *event)
{
    switch (event->type()) {
    case QAccessible::TextInserted:
        return {QString(), static_cast<QAccessibleTextInsertEvent *>(event)->textInserted()};
    case QAccessible::TextRemoved:
        return {static_cast<QAccessibleTextRemoveEvent *>(event)->textRemoved(), QString()};
    default:
        return {static_cast<QAccessibleTextUpdateEvent *>(event)->textRemoved(),
                static_cast<QAccessibleTextUpdateEvent *>(event)->textInserted()};
    }
}

// Passes on, in place of the toolkit's "all removed, all inserted" for a shown text that the line
// replaced, the edit the line made; the text is on screen, so it is told as it is.
void forwardShown(VPasswordLine &line, QAccessibleEvent *event)
{
    const std::optional<VPasswordLine::Edit> edit = line.currentEdit();
    if (!edit) {
        if (!line.isMovingText())
            forward(event);
        return;
    }
    const auto [before, after] = textsOf(event);
    forwardEdit(line, edit->position, before.mid(edit->position, edit->removed),
                after.mid(edit->position, edit->inserted));
}

bool isTextEvent(QAccessibleEvent *event)
{
    return event->type() == QAccessible::TextInserted || event->type() == QAccessible::TextRemoved
        || event->type() == QAccessible::TextUpdated;
}

void maskingHandler(QAccessibleEvent *event)
{
    auto *line = qobject_cast<VPasswordLine *>(event->object());
    if (!line) {
        forward(event);
        return;
    }
    if (!line->isTextHidden()) {
        if (isTextEvent(event))
            forwardShown(*line, event);
        else
            forward(event);
        return;
    }
    if (isTextEvent(event)) {
        forwardMasked(*line, event);
        return;
    }
    switch (event->type()) {
    case QAccessible::ValueChanged:
        // The value of a line is its text: what changed is told by the text events.
        return;
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
        // In NoEcho mode the caret would tell how long the text is.
        if (!line->showsNothing())
            forward(event);
        return;
    default:
        forward(event);
        return;
    }
}

} // namespace

VPasswordLineAccessible::VPasswordLineAccessible(VPasswordLine *line)
    : QAccessibleWidget(line, QAccessible::EditableText)
{ }

void VPasswordLineAccessible::installMasking()
{
    if (std::exchange(maskingInstalled, true))
        return;
    QAccessible::installFactory(createInterface);
    previousHandler = QAccessible::installUpdateHandler(maskingHandler);
}

void VPasswordLineAccessible::announce(QWidget *owner, const QString &message)
{
    if (!owner || !QAccessible::isActive())
        return;
    static const QString carrierName = QStringLiteral("vAnnouncement");
    QObject *carrier = owner->findChild<QObject *>(carrierName, Qt::FindDirectChildrenOnly);
    auto *announcement
        = carrier ? static_cast<Announcement *>(QAccessible::queryAccessibleInterface(carrier)) : nullptr;
    if (!announcement) {
        // The interface goes with its carrier, which goes with the owner.
        carrier = new QObject(owner);
        carrier->setObjectName(carrierName);
        announcement = new Announcement(carrier, owner);
        QAccessible::registerAccessibleInterface(announcement);
    }
    announcement->message = message;
    QAccessibleEvent shown(announcement, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

QChar VPasswordLineAccessible::maskCharacter()
{
    return QChar(0x25cf);
}

VPasswordLine *VPasswordLineAccessible::line() const
{
    return static_cast<VPasswordLine *>(widget());
}

QString VPasswordLineAccessible::exposedText() const
{
    if (!line()->isTextHidden())
        return line()->text();
    if (line()->showsNothing())
        return QString();
    return masks(line()->text().size());
}

QString VPasswordLineAccessible::text(QAccessible::Text t) const
{
    QString str;
    if (t == QAccessible::Value)
        str = exposedText();
    if (str.isEmpty())
        str = QAccessibleWidget::text(t);
    if (str.isEmpty() && t == QAccessible::Description)
        str = line()->placeholderText();
    return str;
}

// The text changes only through the line's own editing, never from outside.
void VPasswordLineAccessible::setText(QAccessible::Text t, const QString &text)
{
    if (t != QAccessible::Value)
        QAccessibleWidget::setText(t, text);
}

// Whether label's interface says itself that it labels owner or the line in it: a label that must not
// be a buddy (its text would turn into mnemonics) can still name the line.
bool VPasswordLineAccessible::saysItLabels(QAccessibleInterface *label, QWidget *owner) const
{
    const auto labelled = label->relations(QAccessible::Labelled);
    return std::any_of(labelled.begin(), labelled.end(), [&](const auto &relation) {
        QObject *target = relation.first ? relation.first->object() : nullptr;
        return target == owner || target == line();
    });
}

// A label may name the line itself or the widget around it that hands it the focus.
QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
VPasswordLineAccessible::relations(QAccessible::Relation match) const
{
    auto found = QAccessibleWidget::relations(match);
    QWidget *owner = line()->parentWidget();
    if (!(match & QAccessible::Label) || !owner || owner->focusProxy() != line() || !owner->parentWidget())
        return found;
    const QList<QLabel *> labels = owner->parentWidget()->findChildren<QLabel *>(Qt::FindDirectChildrenOnly);
    for (QLabel *label : labels) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(label);
        if (iface && (label->buddy() == owner || label->buddy() == line() || saysItLabels(iface, owner)))
            found.append(qMakePair(iface, QAccessible::Label));
    }
    return found;
}

QAccessible::State VPasswordLineAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.selectableText = true;
    if (line()->isReadOnly())
        state.readOnly = true;
    if (line()->isTextHidden())
        state.passwordEdit = true;
    return state;
}

void *VPasswordLineAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
}

void VPasswordLineAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0 || line()->showsNothing() || !line()->hasSelectedText())
        return;
    *startOffset = line()->selectionStart();
    *endOffset = line()->selectionEnd();
}

int VPasswordLineAccessible::selectionCount() const
{
    return !line()->showsNothing() && line()->hasSelectedText() ? 1 : 0;
}

void VPasswordLineAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void VPasswordLineAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        line()->deselect();
}

void VPasswordLineAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0 && !line()->showsNothing())
        line()->setSelection(startOffset, endOffset - startOffset);
}

int VPasswordLineAccessible::cursorPosition() const
{
    return line()->showsNothing() ? 0 : line()->cursorPosition();
}

void VPasswordLineAccessible::setCursorPosition(int position)
{
    if (!line()->showsNothing())
        line()->setCursorPosition(position);
}

QString VPasswordLineAccessible::text(int startOffset, int endOffset) const
{
    if (startOffset > endOffset)
        return QString();
    return exposedText().mid(startOffset, endOffset - startOffset);
}

QString VPasswordLineAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                  int *startOffset, int *endOffset) const
{
    const QString text = exposedText();
    const Range at = itemAt(text, normalOffset(offset), boundaryType);
    return textOf(text, at.start > 0 ? itemAt(text, at.start - 1, boundaryType) : Range {}, startOffset,
                  endOffset);
}

QString VPasswordLineAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                 int *startOffset, int *endOffset) const
{
    const QString text = exposedText();
    const Range at = itemAt(text, normalOffset(offset), boundaryType);
    return textOf(text, at.end >= 0 && at.end < text.size() ? itemAt(text, at.end, boundaryType) : Range {},
                  startOffset, endOffset);
}

QString VPasswordLineAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                              int *startOffset, int *endOffset) const
{
    const QString text = exposedText();
    return textOf(text, itemAt(text, normalOffset(offset), boundaryType), startOffset, endOffset);
}

int VPasswordLineAccessible::normalOffset(int offset) const
{
    if (offset == -2)
        return cursorPosition();
    if (offset == -1)
        return characterCount();
    return offset;
}

int VPasswordLineAccessible::characterCount() const
{
    return line()->showsNothing() ? 0 : int(line()->text().size());
}

QRect VPasswordLineAccessible::characterRect(int offset) const
{
    return line()->showsNothing() ? QRect() : line()->characterRectangle(offset);
}

int VPasswordLineAccessible::offsetAtPoint(const QPoint &point) const
{
    if (line()->showsNothing())
        return -1;
    return line()->cursorPositionAt(line()->mapFromGlobal(point));
}

void VPasswordLineAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    if (line()->showsNothing())
        return;
    line()->setCursorPosition(endIndex);
    line()->setCursorPosition(startIndex);
}

QString VPasswordLineAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = offset;
    return QString();
}
