#pragma once

#include "brisnawidgets_export.h"

#include <QLineEdit>

#include <optional>

// The line inside VPasswordLineEdit. It tells the accessibility layer what it needs to describe the
// text without reading it: whether the text is hidden, and which edit is being made.
class BRISNA_WIDGETS_EXPORT VPasswordLine : public QLineEdit
{
    Q_OBJECT

public:
    // One change of the text: at position, removed characters went and inserted ones came.
    struct Edit
    {
        int position = 0;
        int removed = 0;
        int inserted = 0;
    };

    // An empty line; the accessibility layer that masks it is set up with the first line.
    explicit VPasswordLine(QWidget *parent = nullptr);
    ~VPasswordLine() override;

    // True while the text is not shown on screen as it is (every echo mode but Normal).
    bool isTextHidden() const { return echoMode() != QLineEdit::Normal; }
    // True while the line shows nothing at all, not even how long the text is.
    bool showsNothing() const { return echoMode() == QLineEdit::NoEcho; }

    // The edit the text change now under way makes, if it was announced with announceEdit().
    std::optional<Edit> currentEdit() const { return announcedEdit; }
    // True while the text is put into another buffer without changing: nothing to announce.
    bool isMovingText() const { return movingText; }

    // The screen rectangle of the character at offset as displayed, empty outside the text.
    QRect characterRectangle(int offset) const;

protected:
    // Set around a change of the text that this line or its owner makes.
    std::optional<Edit> announcedEdit;
    bool movingText = false;

    friend class VPasswordLineEdit;
};
