#include "vcapslockwarning.h"

#include "vcapslockwatcher.h"
#include "widgetstranslation.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>

VCapsLockWarning::VCapsLockWarning(QWidget *field, QWidget *parent)
    : QLabel(parent)
    , field(field)
    , capsLock(new VCapsLockWatcher(this))
{
    setObjectName(QStringLiteral("capsLockWarning"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    retranslate();
    hide();
    connect(capsLock, &VCapsLockWatcher::changed, this, &VCapsLockWarning::refresh);
    connect(qApp, &QApplication::focusChanged, this, &VCapsLockWarning::refresh);
    refresh();
}

VCapsLockWarning::~VCapsLockWarning() = default;

void VCapsLockWarning::retranslate()
{
    const QString warning = widgetsI18n("@info", "Caps Lock is on").toString();
    setText(warning);
    setAccessibleName(warning);
}

void VCapsLockWarning::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

bool VCapsLockWarning::fieldHasKeyboard() const
{
    QWidget *focus = QApplication::focusWidget();
    return field && focus && (focus == field || field->isAncestorOf(focus)) && focus->isActiveWindow();
}

void VCapsLockWarning::refresh()
{
    const bool show = capsLock->isOn() && fieldHasKeyboard();
    if (show == !isHidden())
        return;
    setVisible(show);
    if (show) {
        // Qt's AT-SPI bridge passes the name change on; the alert reaches bridges that know alerts.
        QAccessibleEvent alert(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
        QAccessibleEvent name(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&name);
    }
}
