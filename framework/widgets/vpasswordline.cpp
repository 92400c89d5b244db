// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vpasswordline.h"

#include "vkeystrokeshield.h"
#include "vpasswordlineaccessible.h"
#include "widgetstranslation.h"

#include <secretbytes.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// Text a key press types, as the toolkit's own line edit accepts it; a NUL never enters.
bool isAcceptableInput(const QKeyEvent &event)
{
    const QString text = event.text();
    if (text.isEmpty() || text.contains(QChar(0)))
        return false;
    const QChar c = text.at(0);
    // Formatting characters such as ZWNJ and RLM, which Ctrl+Shift sometimes types.
    if (c.category() == QChar::Other_Format)
        return true;
    // Ctrl and Ctrl+Shift are commands; AltGr (Ctrl+Alt) types on some keyboards.
    if (event.modifiers() == Qt::ControlModifier
        || event.modifiers() == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    if (c.isPrint() || c.category() == QChar::Other_PrivateUse)
        return true;
    return c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate();
}

// The graphemes of a text, found without a copy of it. The finder's character properties stay on
// the stack for a text of common length, and are overwritten when it goes.
class Graphemes
{
public:
    explicit Graphemes(const QString &text)
        : size(int(text.size()))
        , heap(text.size() < qsizetype(properties.size()) ? 0 : text.size() + 1)
        , finder(QTextBoundaryFinder::Grapheme, text.constData(), text.size(),
                 heap.empty() ? properties.data() : heap.data(),
                 heap.empty() ? properties.size() : heap.size())
    { }
    ~Graphemes()
    {
        SecretBytes::wipe(properties.data(), properties.size());
        SecretBytes::wipe(heap.data(), heap.size());
    }
    Graphemes(const Graphemes &) = delete;
    Graphemes &operator=(const Graphemes &) = delete;

    // How many graphemes the text holds.
    int count() { return indexOf(size); }
    // The grapheme that holds the character at offset, or the count at the end.
    int indexOf(int offset)
    {
        int index = 0;
        finder.toStart();
        for (qsizetype at = finder.toNextBoundary(); at >= 0 && at <= offset; at = finder.toNextBoundary())
            ++index;
        return index;
    }
    // Where the grapheme numbered index starts, the end of the text past the last.
    int offsetOf(int index)
    {
        finder.toStart();
        qsizetype at = 0;
        for (int i = 0; i < index && at >= 0 && at < size; ++i)
            at = finder.toNextBoundary();
        return at < 0 ? size : int(at);
    }
    // The position after the grapheme that starts at position.
    int next(int position)
    {
        finder.setPosition(position);
        const qsizetype at = finder.toNextBoundary();
        return at < 0 ? size : int(at);
    }

private:
    int size;
    std::array<unsigned char, 1024> properties {};
    std::vector<unsigned char> heap;
    QTextBoundaryFinder finder;
};

} // namespace

VPasswordLine::VPasswordLine(QWidget *parent)
    : QLineEdit(parent)
{
    VPasswordLineAccessible::installMasking();
    // An interface made while the toolkit's line edit was being built would read the text itself.
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(this);
        iface && !dynamic_cast<VPasswordLineAccessible *>(iface)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    }

    setAcceptDrops(false);
    setDragEnabled(false);
    setSecretEchoMode(QLineEdit::Password);
    new VKeystrokeShield(this, this);

    // Changes made through the toolkit's own editing functions (insert(), del() and the like, which a
    // program may call) are taken into the secret buffer at once.
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (!editing)
            takeOverChange();
    });
    // Selecting, even by a call from outside such as the dialog's selectAll(), lays the displayed
    // text out anew: another copy in the normal echo mode.
    connect(this, &QLineEdit::selectionChanged, this, &VPasswordLine::followDisplayText);
    connect(this, &QLineEdit::cursorPositionChanged, this, &VPasswordLine::followDisplayText);
}

VPasswordLine::~VPasswordLine()
{
    const QSignalBlocker blocker(this);
    const QScopedValueRollback busy(editing, true);
    const QScopedValueRollback moving(movingText, true);
    followDisplayText();
    setText(QString());
    secret.releaseUnused();
}

void VPasswordLine::setSecretEchoMode(QLineEdit::EchoMode mode)
{
    const int cursor = toSecret(cursorPosition());
    int anchor = cursor;
    if (hasSelectedText())
        anchor = toSecret(cursorPosition() == selectionStart() ? selectionEnd() : selectionStart());
    echoingOnEdit = false;
    // The masks go in before the toolkit hides anything, and the text only once it shows it.
    if (mode != QLineEdit::Normal)
        showInLine(true, cursor, anchor);
    setEchoMode(mode);
    if (mode == QLineEdit::Normal)
        showInLine(false, cursor, anchor);
    setInputMethodHints(inputMethodHints() | secretHints);
    followDisplayText();
}

// Hands the toolkit's line the masks or the text itself, and puts the caret and the selection (given
// on the text) where they were.
void VPasswordLine::showInLine(bool masked, int secretCursor, int secretAnchor)
{
    const QString &current = secret.text();
    {
        const QScopedValueRollback busy(editing, true);
        const QScopedValueRollback moving(movingText, true);
        setText(masked ? masksFor(current) : current);
    }
    const int cursor = masked ? Graphemes(current).indexOf(secretCursor) : secretCursor;
    const int anchor = masked ? Graphemes(current).indexOf(secretAnchor) : secretAnchor;
    if (anchor != cursor)
        setSelection(anchor, cursor - anchor);
    else
        setCursorPosition(cursor);
    followDisplayText();
}

int VPasswordLine::toSecret(int linePosition) const
{
    return holdsMasks() ? Graphemes(secret.text()).offsetOf(linePosition) : linePosition;
}

int VPasswordLine::toLine(const QString &text, int secretOffset) const
{
    return holdsMasks() ? Graphemes(text).indexOf(secretOffset) : secretOffset;
}

QString VPasswordLine::masksFor(const QString &text) const
{
    return QString(Graphemes(text).count(), maskCharacter());
}

QChar VPasswordLine::maskCharacter() const
{
    return QChar(char32_t(style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, this)));
}

int VPasswordLine::maskCount() const
{
    return holdsMasks() ? int(text().size()) : Graphemes(secret.text()).count();
}

void VPasswordLine::replaceAll(QStringView text)
{
    editAt(0, int(secret.text().size()), text, int(text.size()));
}

void VPasswordLine::edit(int position, int removed, QStringView inserted)
{
    editAt(position, removed, inserted, position + int(inserted.size()));
}

// Every change of the text ends here, given on the text itself: the new text is written into the
// secret buffer, and the line shows it, or one mask per grapheme of it, without the toolkit
// recording the change.
void VPasswordLine::editAt(int position, int removed, QStringView inserted, int cursor)
{
    const QString &before = secret.text();
    const qsizetype room = std::max<qsizetype>(0, maxLength() - (before.size() - removed));
    if (inserted.size() > room) {
        inserted.truncate(room);
        if (!inserted.isEmpty() && inserted.back().isHighSurrogate())
            inserted.chop(1);
        cursor = std::min(cursor, position + int(inserted.size()));
    }
    if (removed == 0 && inserted.isEmpty()) {
        setCursorPosition(toLine(before, cursor));
        return;
    }

    const bool masked = holdsMasks();
    Edit change {position, removed, int(inserted.size())};
    int countBefore = 0;
    if (masked) {
        Graphemes graphemes(before);
        countBefore = graphemes.count();
        change.position = graphemes.indexOf(position);
        const int end = removed > 0 ? graphemes.indexOf(position + removed - 1) + 1 : change.position;
        change.removed = end - change.position;
    }
    const QString &next = secret.replace(position, removed, inserted);
    QString masks;
    if (masked) {
        masks = masksFor(next);
        // An insertion may join graphemes: then fewer masks stand where more stood.
        change.inserted = change.removed + int(masks.size()) - countBefore;
        if (change.inserted < 0) {
            change.removed -= change.inserted;
            change.inserted = 0;
            change.position = std::max(0, std::min(change.position, countBefore - change.removed));
        }
    }
    {
        const QScopedValueRollback busy(editing, true);
        const QScopedValueRollback<std::optional<Edit>> announce(announcedEdit, change);
        setText(masked ? masks : next);
    }
    setCursorPosition(toLine(next, cursor));
    followDisplayText();
    Q_EMIT passwordChanged(next);
}

// Takes a change that the toolkit made into the secret buffer; the toolkit announced it already.
void VPasswordLine::takeOverChange()
{
    if (holdsMasks()) {
        takeOverMaskedChange();
        return;
    }
    const int cursor = cursorPosition();
    const int selectionStart = this->selectionStart();
    const int selectionLength = this->selectionLength();
    {
        const QString changed = text();
        secret.overwriteWhenReleased(changed);
        const QString &next = secret.assign(changed);
        const QScopedValueRollback busy(editing, true);
        const QScopedValueRollback moving(movingText, true);
        setText(next);
    }
    if (selectionLength > 0 && cursor == selectionStart)
        setSelection(selectionStart + selectionLength, -selectionLength);
    else if (selectionLength > 0)
        setSelection(selectionStart, selectionLength);
    else
        setCursorPosition(cursor);
    followDisplayText();
    Q_EMIT passwordChanged(secret.text());
}

// The toolkit changed masks: the masks kept at both ends stand for the graphemes they stood for,
// what it put between them replaces the graphemes of the masks it took away.
void VPasswordLine::takeOverMaskedChange()
{
    const QString changed = text();
    secret.overwriteWhenReleased(changed);
    const int size = int(changed.size());
    const int lineCursor = cursorPosition();
    const QChar mask = maskCharacter();
    int secretCursor = 0;
    {
        Graphemes graphemes(secret.text());
        const int count = graphemes.count();
        int prefix = 0;
        while (prefix < count && prefix < size && changed.at(prefix) == mask)
            ++prefix;
        int suffix = 0;
        while (suffix < count - prefix && suffix < size - prefix && changed.at(size - 1 - suffix) == mask)
            ++suffix;
        const int from = graphemes.offsetOf(prefix);
        const int to = graphemes.offsetOf(count - suffix);
        const QStringView inserted = QStringView(changed).mid(prefix, size - prefix - suffix);
        secretCursor = lineCursor <= prefix ? graphemes.offsetOf(lineCursor) : from + int(inserted.size());
        if (lineCursor > size - suffix)
            secretCursor += graphemes.offsetOf(count - (size - lineCursor)) - to;
        secret.replace(from, to - from, inserted);
    }
    showInLine(true, secretCursor, secretCursor);
    Q_EMIT passwordChanged(secret.text());
}

// The line lays its displayed text out from a string of its own; in the normal echo mode that is a
// copy of the text, made anew at every change. It is held here until the line drops it, and then
// overwritten. (Masks need no such care.) Buffers nobody holds any more are overwritten here too.
void VPasswordLine::followDisplayText()
{
    if (holdsMasks()) {
        displayedStorage = nullptr;
        secret.releaseUnused();
        return;
    }
    const QString shown = displayText();
    const void *storage = SecretString::storageOf(shown);
    if (storage && storage != displayedStorage && storage != SecretString::storageOf(text()))
        secret.overwriteWhenReleased(shown);
    displayedStorage = storage;
    secret.releaseUnused();
}

void VPasswordLine::insertTyped(QStringView typed)
{
    if (isReadOnly() || typed.contains(QChar(0)))
        return;
    if (hasSelectedText()) {
        const int from = toSecret(selectionStart());
        edit(from, toSecret(selectionEnd()) - from, typed);
    } else {
        edit(toSecret(cursorPosition()), 0, typed);
    }
}

void VPasswordLine::removeSelection()
{
    if (hasSelectedText())
        removeRange(selectionStart(), selectionEnd());
}

// Removes what lies between two positions of the line.
void VPasswordLine::removeRange(int from, int to)
{
    if (isReadOnly() || from >= to)
        return;
    const int start = toSecret(from);
    edit(start, toSecret(to) - start, {});
}

// Backspace removes one code point of a shown text, as the toolkit's line edit does, and the grapheme
// of one mask of a hidden one, but for an invisible format character (such as ZWNJ) that ends it: that
// was typed on its own, and goes on its own. Delete removes one grapheme.
void VPasswordLine::backspace()
{
    if (hasSelectedText()) {
        removeSelection();
        return;
    }
    const int cursor = cursorPosition();
    if (cursor == 0)
        return;
    if (holdsMasks()) {
        const int end = toSecret(cursor);
        if (const int start = toSecret(cursor - 1);
            end - start > 1 && secret.text().at(end - 1).category() == QChar::Other_Format) {
            if (!isReadOnly())
                edit(end - 1, 1, {});
            return;
        }
        removeRange(cursor - 1, cursor);
        return;
    }
    const QString &current = text();
    const bool pair
        = cursor >= 2 && current.at(cursor - 1).isLowSurrogate() && current.at(cursor - 2).isHighSurrogate();
    removeRange(cursor - (pair ? 2 : 1), cursor);
}

void VPasswordLine::deleteForward()
{
    if (hasSelectedText()) {
        removeSelection();
        return;
    }
    const int cursor = cursorPosition();
    if (cursor < text().size())
        removeRange(cursor, holdsMasks() ? cursor + 1 : Graphemes(text()).next(cursor));
}

// Reads the clipboard's text and types it; the copy read is overwritten afterwards where nothing
// else in this process holds it. Text with a NUL is refused whole.
void VPasswordLine::paste(QClipboard::Mode mode)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (isReadOnly() || (mode == QClipboard::Selection && !clipboard->supportsSelection()))
        return;
    QString pasted = clipboard->text(mode);
    if (pasted.contains(QChar(0))) {
        Q_EMIT inputRefused(
            widgetsI18n("@info",
                        "Nothing was pasted: the text contains a null character, which a password "
                        "cannot hold.")
                .toString());
    } else if (!pasted.isEmpty() || hasSelectedText()) {
        insertTyped(pasted);
    }
    if (pasted.isDetached())
        SecretBytes::wipeStorage(pasted);
}

// In PasswordEchoOnEdit mode, typing into a line that shows masks starts over with an empty line that
// shows what is typed until it loses the focus, as the toolkit's line edit does.
void VPasswordLine::beginEchoOnEdit()
{
    if (echoMode() != QLineEdit::PasswordEchoOnEdit || echoingOnEdit)
        return;
    if (!secret.text().isEmpty())
        replaceAll({});
    // An input method event, empty here, is the toolkit's way in: on an empty line it changes nothing
    // but the echo.
    QInputMethodEvent start;
    QLineEdit::inputMethodEvent(&start);
    echoingOnEdit = true;
    followDisplayText();
}

bool VPasswordLine::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && !ownerShortcut.isEmpty()) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (QKeySequence(key->keyCombination()) == ownerShortcut) {
            key->ignore();
            return true;
        }
    }
    const bool handled = QLineEdit::event(event);
    // A new font or password character, or the end of echoing on edit, lays the text out anew.
    switch (event->type()) {
    case QEvent::FocusOut:
        // The toolkit's line masks what it echoed; it gets masks in its place.
        if (echoingOnEdit) {
            echoingOnEdit = false;
            const int cursor = cursorPosition();
            showInLine(true, cursor, cursor);
        }
        followDisplayText();
        break;
    case QEvent::StyleChange:
        // Another style may mask with another character.
        if (holdsMasks()) {
            const int cursor = toSecret(cursorPosition());
            showInLine(true, cursor, cursor);
        }
        followDisplayText();
        break;
    case QEvent::FontChange:
        followDisplayText();
        break;
    default:
        break;
    }
    return handled;
}

void VPasswordLine::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The toolkit's line edit says it was accepted, and leaves the key to the dialog.
        QLineEdit::keyPressEvent(event);
        return;
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // For the dialog and the focus chain. (In PasswordEchoOnEdit mode the toolkit's line edit
        // would empty itself through its undo history first.)
        event->ignore();
        return;
    default:
        break;
    }

    if (!isReadOnly() && !event->text().isEmpty() && !(event->modifiers() & Qt::ControlModifier))
        beginEchoOnEdit();

    if (handleEditingKey(event) || handleMovingKey(event)) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Direction_L || event->key() == Qt::Key_Direction_R) {
        setLayoutDirection(event->key() == Qt::Key_Direction_L ? Qt::LeftToRight : Qt::RightToLeft);
        event->accept();
        return;
    }
    if (!isReadOnly() && isAcceptableInput(*event)) {
        insertTyped(event->text());
        event->accept();
        return;
    }
    event->ignore();
}

// Keys that change the text. Nothing is ever copied: Cut only deletes, Copy, Undo and Redo do
// nothing.
bool VPasswordLine::handleEditingKey(QKeyEvent *event)
{
    const bool hidden = isTextHidden();
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)
        || event->matches(QKeySequence::Copy)) {
        return true;
    }
    if (event->matches(QKeySequence::Cut)) {
        removeSelection();
    } else if (event->matches(QKeySequence::Paste)) {
        const bool selection = event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)
            && event->key() == Qt::Key_Insert;
        paste(selection ? QClipboard::Selection : QClipboard::Clipboard);
    } else if (event->matches(QKeySequence::DeleteEndOfLine)) {
        removeRange(cursorPosition(), int(text().size()));
    } else if (event->matches(QKeySequence::Delete)) {
        deleteForward();
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        if (!isReadOnly()) {
            // Where the words of a hidden text end is not to be seen: it goes to its end.
            hidden ? end(true) : cursorWordForward(true);
            removeSelection();
        }
    } else if (event->matches(QKeySequence::DeleteStartOfWord)
               || (event->key() == Qt::Key_Backspace && (event->modifiers() & Qt::ControlModifier))) {
        if (!isReadOnly()) {
            hidden ? home(true) : cursorWordBackward(true);
            removeSelection();
        }
    } else if (event->matches(QKeySequence::DeleteCompleteLine)) {
        removeRange(0, int(text().size()));
    } else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & Qt::ControlModifier)) {
        if (!isReadOnly())
            backspace();
    } else {
        return false;
    }
    return true;
}

// Keys that move the caret or the selection, as the toolkit's line edit handles them; the words of a
// hidden text are not to be seen, so word moves go to its ends.
bool VPasswordLine::handleMovingKey(QKeyEvent *event)
{
    const bool hidden = isTextHidden();
    const bool leftToRight = layoutDirection() == Qt::LeftToRight;
    const int forward = cursorMoveStyle() == Qt::VisualMoveStyle ? 1 : (leftToRight ? 1 : -1);
    const auto wordForward = [&](bool mark) {
        if (hidden)
            leftToRight ? end(mark) : home(mark);
        else
            leftToRight ? cursorWordForward(mark) : cursorWordBackward(mark);
    };
    const auto wordBackward = [&](bool mark) {
        if (hidden)
            leftToRight ? home(mark) : end(mark);
        else
            leftToRight ? cursorWordBackward(mark) : cursorWordForward(mark);
    };

    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::MoveToStartOfLine)
               || event->matches(QKeySequence::MoveToStartOfBlock)) {
        home(false);
    } else if (event->matches(QKeySequence::MoveToEndOfLine)
               || event->matches(QKeySequence::MoveToEndOfBlock)) {
        end(false);
    } else if (event->matches(QKeySequence::SelectStartOfLine)
               || event->matches(QKeySequence::SelectStartOfBlock)) {
        home(true);
    } else if (event->matches(QKeySequence::SelectEndOfLine)
               || event->matches(QKeySequence::SelectEndOfBlock)) {
        end(true);
    } else if (event->matches(QKeySequence::MoveToNextChar)) {
        if (hasSelectedText())
            setCursorPosition(selectionEnd());
        else
            cursorForward(false, forward);
    } else if (event->matches(QKeySequence::SelectNextChar)) {
        cursorForward(true, forward);
    } else if (event->matches(QKeySequence::MoveToPreviousChar)) {
        if (hasSelectedText())
            setCursorPosition(selectionStart());
        else
            cursorForward(false, -forward);
    } else if (event->matches(QKeySequence::SelectPreviousChar)) {
        cursorForward(true, -forward);
    } else if (event->matches(QKeySequence::MoveToNextWord)) {
        wordForward(false);
    } else if (event->matches(QKeySequence::MoveToPreviousWord)) {
        wordBackward(false);
    } else if (event->matches(QKeySequence::SelectNextWord)) {
        wordForward(true);
    } else if (event->matches(QKeySequence::SelectPreviousWord)) {
        wordBackward(true);
    } else {
        return false;
    }
    return true;
}

// The commit and the replacement are applied here; what is left, the preedit, is the toolkit's to
// show.
void VPasswordLine::inputMethodEvent(QInputMethodEvent *event)
{
    if (isReadOnly()) {
        event->ignore();
        return;
    }
    beginEchoOnEdit();
    const QString &commit = event->commitString();
    if (!commit.isEmpty() || event->replacementLength() > 0 || !event->preeditString().isEmpty())
        removeSelection();

    if (!commit.isEmpty() || event->replacementLength() > 0) {
        const int size = int(secret.text().size());
        const int cursor = toSecret(cursorPosition());
        const int start = std::clamp(cursor + event->replacementStart(), 0, size);
        const int removed = std::clamp(event->replacementLength(), 0, size - start);
        const QStringView inserted = commit.contains(QChar(0)) ? QStringView() : QStringView(commit);
        int after = start + int(inserted.size());
        if (inserted.isEmpty()) {
            const int before = event->replacementStart() <= 0
                ? std::min(-event->replacementStart(), event->replacementLength())
                : 0;
            after = std::clamp(cursor - before, 0, size - removed);
        }
        editAt(start, removed, inserted, after);
    }

    QInputMethodEvent preedit(event->preeditString(), event->attributes());
    QLineEdit::inputMethodEvent(&preedit);
    followDisplayText();
    event->accept();
}

QVariant VPasswordLine::inputMethodQuery(Qt::InputMethodQuery query) const
{
    return inputMethodQuery(query, QVariant());
}

// An input method learns nothing of the text: it may keep what it is told, or send it to another
// process.
QVariant VPasswordLine::inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const
{
    switch (query) {
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor:
        return QString();
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    case Qt::ImAbsolutePosition:
        return 0;
    case Qt::ImHints:
        return int(inputMethodHints() | secretHints);
    default:
        return QLineEdit::inputMethodQuery(query, argument);
    }
}

void VPasswordLine::focusInEvent(QFocusEvent *event)
{
    clickCausedFocus = event->reason() == Qt::MouseFocusReason;
    QLineEdit::focusInEvent(event);
}

// The toolkit would copy a selection made with the mouse to the X selection here; instead the middle
// button pastes from it, and a click asks for the software input panel where the platform has one.
void VPasswordLine::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton && event->button() != Qt::MiddleButton) {
        QLineEdit::mouseReleaseEvent(event);
        return;
    }
    if (event->button() == Qt::MiddleButton && !isReadOnly()) {
        deselect();
        paste(QClipboard::Selection);
    }
    if (event->button() == Qt::LeftButton && !isReadOnly() && rect().contains(event->position().toPoint())
        && qApp->autoSipEnabled()) {
        const auto behavior
            = QStyle::RequestSoftwareInputPanel(style()->styleHint(QStyle::SH_RequestSoftwareInputPanel));
        if (!clickCausedFocus || behavior == QStyle::RSIP_OnMouseClick)
            QGuiApplication::inputMethod()->show();
    }
    clickCausedFocus = false;
    event->accept();
}

void VPasswordLine::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *pasteAction = menu->addAction(widgetsI18n("@action:inmenu", "Paste").toString(), this,
                                           [this] { paste(QClipboard::Clipboard); });
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    pasteAction->setEnabled(!isReadOnly() && clipboard && clipboard->hasText());
    menu->addSeparator();
    QAction *selectAllAction = menu->addAction(widgetsI18n("@action:inmenu", "Select All").toString(), this,
                                               &QLineEdit::selectAll);
    selectAllAction->setEnabled(!text().isEmpty());
    menu->popup(event->globalPos());
}

void VPasswordLine::dragEnterEvent(QDragEnterEvent *event)
{
    event->ignore();
}

void VPasswordLine::dragMoveEvent(QDragMoveEvent *event)
{
    event->ignore();
}

void VPasswordLine::dropEvent(QDropEvent *event)
{
    event->ignore();
}

QRect VPasswordLine::characterRectangle(int offset) const
{
    const QString current = text();
    // The text itself is measured where it lies, never copied.
    const QString shown = isTextHidden() ? QString(current.size(), maskCharacter())
                                         : QString::fromRawData(current.constData(), current.size());
    if (offset < 0 || offset >= shown.size())
        return QRect();
    const auto width = [&](int from, int count) {
        return QFontMetrics(font()).horizontalAdvance(QString::fromRawData(shown.constData() + from, count));
    };
    // Measured from the caret, the one place whose position on screen the line tells.
    const int cursor = cursorPosition();
    const QRect caret = cursorRect();
    const int caretX = caret.center().x();
    const int x = offset >= cursor ? caretX + width(cursor, offset - cursor)
                                   : caretX - width(offset, cursor - offset);
    QRect rect(x, caret.top(), width(offset, 1), QFontMetrics(font()).height());
    rect.moveTo(mapToGlobal(rect.topLeft()));
    return rect;
}
