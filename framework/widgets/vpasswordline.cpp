#include "vpasswordline.h"

#include "vpasswordlineaccessible.h"

#include <QAccessible>
#include <QFontMetrics>

VPasswordLine::VPasswordLine(QWidget *parent)
    : QLineEdit(parent)
{
    VPasswordLineAccessible::installMasking();
    // An interface made while the toolkit's line edit was being built would read the text itself.
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(this);
        iface && !dynamic_cast<VPasswordLineAccessible *>(iface)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    }
}

VPasswordLine::~VPasswordLine() = default;

QRect VPasswordLine::characterRectangle(int offset) const
{
    const QString current = text();
    // The text itself is measured where it lies, never copied.
    const QString shown = isTextHidden() ? QString(current.size(), VPasswordLineAccessible::maskCharacter())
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
