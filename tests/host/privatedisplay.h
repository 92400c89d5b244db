#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// A private Xvfb on a display number it picks itself, and xdotool to find, focus and type into the
// windows on it as a user would; the server stops when the object goes.
class PrivateDisplay
{
public:
    PrivateDisplay() = default;
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;
    ~PrivateDisplay();

    // Starts Xvfb and waits until it serves; false with the reason in whyNot when Xvfb or xdotool is
    // missing or the server does not come up.
    bool start(QString *whyNot);
    // ":N" of the running server.
    QString name() const { return display; }

    // The ids of the mapped windows whose title is exactly title.
    QStringList windowsTitled(const QString &title) const;
    // Gives window the input focus, types text (any Unicode) and then presses keys (xdotool key names
    // such as "Return"); false when xdotool fails.
    bool typeInto(const QString &window, const QString &text, const QStringList &keys = {}) const;

private:
    bool xdotool(const QStringList &arguments, QByteArray *output = nullptr) const;

    QProcess server;
    QString display;
};
