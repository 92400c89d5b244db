// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "daemonstartup.h"

#include <commandline.h>
#include <vmessagehandler.h>
#include <vqttranslation.h>
#include <widgetstranslation.h>

#include <QCoreApplication>

#include <string_view>

namespace {

constexpr std::string_view usage = R"(Usage: zond-x11 [OPTION]... [QT OPTION]...
Hosts the modules of the plug-in namespace zq6/zond-x11, which need an X11 connection, in a
background process of its own; one zond-x11 runs per user and display.

  -h, --help     show this help and exit
      --version  show the version and exit

Qt's own options for X11, such as -display NAME, go to the toolkit.
zond-x11 returns once its modules are loaded; see zond-x11(1).
)";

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
    if (const std::optional<int> answered
        = CommandLine::answer(argc, argv, "zond-x11", usage, CommandLine::x11Options()))
        return *answered;
    VMessageHandler::install();
    return runDaemon(argc, argv);
}
