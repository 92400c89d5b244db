// The client-disconnect step in-process: its decisions on the server's answers, and its requests on
// real X servers reached through connections of the test's own.
#include "messagerecorder.h"
#include "xvfbserver.h"

#include <x11clientdisconnect.h>

#include <QProcess>
#include <QTest>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct ConnectionCloser
{
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

Connection connectTo(const XvfbServer &server)
{
    return Connection(xcb_connect(server.display().toLocal8Bit().constData(), nullptr));
}

// Requests are numbered from 1 on each connection, so the number of the next one counts those sent.
unsigned int requestsSent(xcb_connection_t *connection)
{
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection);
    free(xcb_get_input_focus_reply(connection, cookie, nullptr));
    return cookie.sequence - 1;
}

bool runXdpyinfo(const XvfbServer &server)
{
    QProcess xdpyinfo;
    xdpyinfo.setStandardOutputFile(QProcess::nullDevice());
    xdpyinfo.start(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), server.display()});
    return xdpyinfo.waitForFinished(30000) && xdpyinfo.exitStatus() == QProcess::NormalExit
        && xdpyinfo.exitCode() == 0;
}

} // namespace

class TestX11ClientDisconnect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void extensionPresence_data();
    void extensionPresence();
    void versionSupport_data();
    void versionSupport();

    void silentWithoutX11Connection();
    void warnsWhenServerLacksXfixes();
    void setsTerminateModeOnServer();
};

void TestX11ClientDisconnect::extensionPresence_data()
{
    QTest::addColumn<bool>("hasData");
    QTest::addColumn<int>("present");
    QTest::addColumn<bool>("expected");
    QTest::newRow("no extension data") << false << 0 << false;
    QTest::newRow("not present") << true << 0 << false;
    QTest::newRow("present") << true << 1 << true;
}

void TestX11ClientDisconnect::extensionPresence()
{
    QFETCH(bool, hasData);
    QFETCH(int, present);
    QFETCH(bool, expected);
    xcb_query_extension_reply_t extension {};
    extension.present = uint8_t(present);
    QCOMPARE(xfixesPresent(hasData ? &extension : nullptr), expected);
}

void TestX11ClientDisconnect::versionSupport_data()
{
    QTest::addColumn<bool>("hasReply");
    QTest::addColumn<uint32_t>("major");
    QTest::addColumn<uint32_t>("minor");
    QTest::addColumn<bool>("expected");
    QTest::newRow("no reply") << false << 0u << 0u << false;
    QTest::newRow("0.0") << true << 0u << 0u << false;
    QTest::newRow("5.0") << true << 5u << 0u << false;
    QTest::newRow("5.99, minor ignored") << true << 5u << 99u << false;
    QTest::newRow("6.0") << true << 6u << 0u << true;
    QTest::newRow("6.1") << true << 6u << 1u << true;
    QTest::newRow("largest major") << true << UINT32_MAX << 0u << true;
}

void TestX11ClientDisconnect::versionSupport()
{
    QFETCH(bool, hasReply);
    QFETCH(uint32_t, major);
    QFETCH(uint32_t, minor);
    QFETCH(bool, expected);
    xcb_xfixes_query_version_reply_t version {};
    version.major_version = major;
    version.minor_version = minor;
    QCOMPARE(clientDisconnectModeSupported(hasReply ? &version : nullptr), expected);
}

void TestX11ClientDisconnect::silentWithoutX11Connection()
{
    // The test application runs on the offscreen platform: no X11 interface, so nothing to do or say.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    MessageRecorder recorder;
    applyClientDisconnectMode();
    QCOMPARE(recorder.recorded(), QStringList());
}

void TestX11ClientDisconnect::warnsWhenServerLacksXfixes()
{
    XvfbServer server({QStringLiteral("-extension"), QStringLiteral("XFIXES")});
    QVERIFY(server.start());
    const Connection connection = connectTo(server);
    QCOMPARE(xcb_connection_has_error(connection.get()), 0);

    MessageRecorder recorder;
    applyClientDisconnectMode(connection.get());
    QCOMPARE(recorder.recorded(),
             QStringList {QStringLiteral("warning default: No xfixes, zond-x11 may keep Xwayland around")});
    // Only the extension lookup went out: no version query, no mode request.
    QCOMPARE(requestsSent(connection.get()), 1u);
}

void TestX11ClientDisconnect::setsTerminateModeOnServer()
{
    XvfbServer server({QStringLiteral("-terminate")});
    QVERIFY(server.start());
    const Connection connection = connectTo(server);
    QCOMPARE(xcb_connection_has_error(connection.get()), 0);

    MessageRecorder recorder;
    applyClientDisconnectMode(connection.get());
    QCOMPARE(recorder.recorded(), QStringList());
    // The extension lookup, the version query and the mode request.
    QCOMPARE(requestsSent(connection.get()), 3u);

    // Once another client has come and gone, only our connection is left, and it does not count.
    QVERIFY(runXdpyinfo(server));
    QVERIFY(server.waitForExit(30000));
}

QTEST_MAIN(TestX11ClientDisconnect)

#include "tst_x11clientdisconnect.moc"
