// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vstandardbuttontexts.h"

#include "widgetstranslation.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QPushButton>

namespace {

struct ButtonText
{
    QDialogButtonBox::StandardButton button;
    // The text as Qt's catalogue has it, where the platform theme takes it from.
    const char *qtText;
    const char *ownText;
};

constexpr ButtonText buttonTexts[] = {
    {QDialogButtonBox::Ok, "OK", "OK"},
    {QDialogButtonBox::Cancel, "Cancel", "Cancel"},
};

} // namespace

VStandardButtonTexts::VStandardButtonTexts(QDialogButtonBox *box)
    : QObject(box)
    , box(box)
{
    box->installEventFilter(this);
    apply();
}

void VStandardButtonTexts::apply()
{
    for (const ButtonText &text : buttonTexts) {
        QPushButton *button = box->button(text.button);
        if (!button)
            continue;
        const QString qtTranslation = QCoreApplication::translate("QPlatformTheme", text.qtText);
        if (qtTranslation == QLatin1String(text.qtText))
            button->setText(widgetsI18n("@action:button", text.ownText).toString());
    }
}

bool VStandardButtonTexts::eventFilter(QObject *watched, QEvent *event)
{
    // The box resets its buttons' texts as it handles the change; the own texts follow after.
    if (watched == box && event->type() == QEvent::LanguageChange)
        QMetaObject::invokeMethod(this, &VStandardButtonTexts::apply, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}
