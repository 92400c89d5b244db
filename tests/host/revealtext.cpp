#include "revealtext.h"

#include "memoryscan.h"
#include "privatedisplay.h"
#include "runtool.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

bool shown(pid_t pid, const QString &password, int timeoutMs)
{
    return QTest::qWaitFor([&] { return MemoryScan(pid, {password}).wholeCopies() >= 2; }, timeoutMs);
}

} // namespace

bool revealText(const PrivateDisplay &display, const QString &window, pid_t pid, const QString &password)
{
    if (!display.typeInto(window, {}, {u"ctrl+h"_s}))
        return false;
    if (shown(pid, password, 3000))
        return true;

    // The control sits at the end of the line, which runs across the middle of the dialog, 27 pixels
    // in from the window's edge.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display.name());
    QByteArray geometry;
    if (!runTool({u"xdotool"_s, u"getwindowgeometry"_s, u"--shell"_s, window}, environment, &geometry))
        return false;
    int width = 0;
    int height = 0;
    for (const QByteArray &line : geometry.split('\n')) {
        if (line.startsWith("WIDTH="))
            width = line.mid(6).toInt();
        else if (line.startsWith("HEIGHT="))
            height = line.mid(7).toInt();
    }
    return width > 0
        && runTool({u"xdotool"_s, u"mousemove"_s, u"--window"_s, window, QString::number(width - 27),
                    QString::number(height / 2), u"click"_s, u"1"_s},
                   environment)
        && shown(pid, password, 10000);
}
