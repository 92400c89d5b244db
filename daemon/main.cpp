// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "daemonstartup.h"

#include <vmessagehandler.h>
#include <vqttranslation.h>
#include <widgetstranslation.h>

#include <QCoreApplication>

namespace {

// Qt's own texts and the layout direction for the modules' dialogs follow the framework's, from
// the moment the application exists in the background process.
void installQtTranslation()
{
    VQtTranslation::install(brisnaWidgetsDomain);
}
Q_COREAPP_STARTUP_FUNCTION(installQtTranslation)

} // namespace

int main(int argc, char **argv)
{
    VMessageHandler::install();
    return runDaemon(argc, argv);
}
