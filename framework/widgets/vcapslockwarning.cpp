// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vcapslockwarning.h"

#include "vcapslockwatcher.h"
#include "widgetstranslation.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>

namespace {

// Screen readers announce a notification as it becomes showing, which the warning does as Caps Lock
// goes on; Qt's AT-SPI bridge drops alert events.
QAccessibleInterface *createAccessible(const QString &className, QObject *object)
{
    // Qt asks with the object's own class name first, then with those of its base classes, so a
    // subclass gets this role too.
    if (className == QLatin1String(VCapsLockWarning::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<VCapsLockWarning *>(object), QAccessible::Notification);
    return nullptr;
}

// Withdrawn before the library that holds the factory is unloaded.
struct AccessibleFactoryRegistration
{
    AccessibleFactoryRegistration() { QAccessible::installFactory(&createAccessible); }
    ~AccessibleFactoryRegistration() { QAccessible::removeFactory(&createAccessible); }
};

} // namespace

VCapsLockWarning::VCapsLockWarning(QWidget *field, QWidget *parent)
    : VCapsLockWarning(field, new VCapsLockWatcher, parent)
{
    capsLock->setParent(this);
}

VCapsLockWarning::VCapsLockWarning(QWidget *field, VCapsLockWatcher *watcher, QWidget *parent)
    : QLabel(parent)
    , field(field)
    , capsLock(watcher)
{
    static const AccessibleFactoryRegistration accessibleFactory;
    setObjectName(QStringLiteral("capsLockWarning"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    retranslate();
    hide();
    connect(watcher, &VCapsLockWatcher::changed, this, &VCapsLockWarning::refresh);
    connect(qApp, &QApplication::focusChanged, this, &VCapsLockWarning::refresh);
    refresh();
}

VCapsLockWarning::~VCapsLockWarning() = default;

VCapsLockWatcher *VCapsLockWarning::watcher() const
{
    return capsLock;
}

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

namespace {

// Whether the keyboard goes to field, or to a widget inside it, in the active window.
bool hasKeyboard(const QWidget *field)
{
    QWidget *focus = QApplication::focusWidget();
    return field && focus && (focus == field || field->isAncestorOf(focus)) && focus->isActiveWindow();
}

} // namespace

bool VCapsLockWarning::isWanted(const QWidget *field, const VCapsLockWatcher *watcher)
{
    return watcher && watcher->isOn() && hasKeyboard(field);
}

bool VCapsLockWarning::fieldHasKeyboard() const
{
    return hasKeyboard(field);
}

void VCapsLockWarning::refresh()
{
    const bool show = capsLock && capsLock->isOn() && fieldHasKeyboard();
    if (show == !isHidden())
        return;
    setVisible(show);
}
