#include "drevanamodule.h"

#include "askpasswordagent.h"

#include <QStandardPaths>

DrevanaModule::DrevanaModule(QObject *parent, const QVariantList &args)
    : ZONDModule(parent)
{
    Q_UNUSED(args);
    // Appended as is: the agent gets exactly what the runtime location says, plus the protocol's
    // folder.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
        + QStringLiteral("/systemd/ask-password");
    new AskPasswordAgent(directory, this);
}

DrevanaModule::~DrevanaModule() = default;
