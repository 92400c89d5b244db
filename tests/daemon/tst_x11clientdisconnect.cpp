// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The client-disconnect step in-process: its decisions on the server's answers, and its requests on
// real X servers reached through connections of the test's own.
#include "messagerecorder.h"
#include "xrelay.h"
#include "xvfbserver.h"

#include <x11clientdisconnect.h>

#include <QProcess>
#include <QTest>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// xcb_connect hands back an object even when connecting fails, and xcb_disconnect releases that
// one as well, so the deleter needs no check of the connection's state.
struct ConnectionCloser
{
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// The result is not null even when the server cannot be reached, so callers check
// xcb_connection_has_error before they use it. Tests declare the connection after the server, so
// it is closed before the server object goes.
Connection connectTo(const XvfbServer &server)
{
    return Connection(xcb_connect(server.display().toLocal8Bit().constData(), nullptr));
}

// Requests are numbered from 1 on each connection, so the number of the next one counts those sent.
unsigned int requestsSent(xcb_connection_t *connection)
{
    // The probe takes a number itself, hence the minus one: after a lookup, a version query and a
    // mode request its sequence is 4 and the result is 3. A second call would count this probe
    // too.
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection);
    // Waiting for the reply makes this a full round trip: the server handles a connection's
    // requests in order, so the earlier ones have arrived by then. answersOfTheServer calls the
    // function for this effect alone.
    free(xcb_get_input_focus_reply(connection, cookie, nullptr));
    return cookie.sequence - 1;
}

// A request as the server received it, in words: the core ones by name where it matters here.
QString describe(const XRelay::Request &request, uint8_t xfixes)
{
    // Reads a 32-bit field at a byte offset into the request. A request too short to hold it
    // yields 0 rather than a read past the end, and memcpy avoids any demand on alignment.
    const auto card32 = [&request](int at) {
        uint32_t value = 0;
        if (request.bytes.size() >= at + 4)
            std::memcpy(&value, request.bytes.constData() + at, sizeof value);
        return value;
    };
    // The name starts at byte 8 and its length stands at byte 4. For XFIXES that is 6, so the two
    // bytes that pad the request to a multiple of four stay out of the text.
    if (request.major == 98)
        return QStringLiteral("QueryExtension ")
            + QString::fromLatin1(request.bytes.mid(8, request.bytes.at(4)));
    if (request.major == 43)
        return QStringLiteral("GetInputFocus");
    // The server assigns an extension's major opcode at run time, so it is passed in rather than
    // fixed like the core ones. With 0 both XFIXES branches are skipped and the request falls
    // through to the plain numbers.
    if (xfixes != 0 && request.major == xfixes && request.minor == 0)
        return QStringLiteral("XFIXES QueryVersion %1.%2").arg(card32(4)).arg(card32(8));
    if (xfixes != 0 && request.major == xfixes && request.minor == 33)
        return QStringLiteral("XFIXES SetClientDisconnectMode %1").arg(card32(4));
    return QStringLiteral("request %1.%2").arg(request.major).arg(request.minor);
}

// Keeps the relay's order, so a comparison with the expected list also catches requests that are
// extra, missing or out of turn.
QStringList describe(const XRelay &relay)
{
    QStringList described;
    for (const XRelay::Request &request : relay.requests())
        described.append(describe(request, relay.xfixesOpcode()));
    return described;
}

// A client that connects, queries and leaves. True only when it ended by itself with code 0 within
// 30 seconds; a program that could not be started gives false as well.
bool runXdpyinfo(const XvfbServer &server)
{
    QProcess xdpyinfo;
    xdpyinfo.setStandardOutputFile(QProcess::nullDevice());
    xdpyinfo.start(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), server.display()});
    return xdpyinfo.waitForFinished(30000) && xdpyinfo.exitStatus() == QProcess::NormalExit
        && xdpyinfo.exitCode() == 0;
}

} // namespace

// QTest keeps column values in QVariants, so the enum must be a known metatype before addColumn
// and QFETCH can use it. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(XRelay::XfixesVersion)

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
    void answersOfTheServer_data();
    void answersOfTheServer();
    void setsTerminateModeOnServer();
};

void TestX11ClientDisconnect::extensionPresence_data()
{
    QTest::addColumn<bool>("hasData");
    QTest::addColumn<int>("present");
    QTest::addColumn<bool>("expected");
    // Without data the test passes a null pointer, and the value in the second column plays no
    // part.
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
    // Read as a signed number this major would be -1 and fall below 6, so the row holds the
    // comparison to unsigned values.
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
    // The handler is replaced for the whole process from here to the end of the scope, so the
    // recorder has to exist before the step runs.
    MessageRecorder recorder;
    applyClientDisconnectMode();
    QCOMPARE(recorder.recorded(), QStringList());
}

void TestX11ClientDisconnect::warnsWhenServerLacksXfixes()
{
    // Starts the server with the extension switched off, so the lookup is answered with "not
    // present".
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

void TestX11ClientDisconnect::answersOfTheServer_data()
{
    QTest::addColumn<XRelay::XfixesVersion>("answer");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("requests");

    // An old version and a failed query must end alike: one warning, and no mode request after the
    // version query.
    const QStringList unsupported {
        QStringLiteral("warning default: xcb_xfixes_set_client_disconnect_mode is unsupported")};
    const QString lookup = QStringLiteral("QueryExtension XFIXES");
    const QString version = QStringLiteral("XFIXES QueryVersion 6.0");
    QTest::newRow("XFIXES 6") << XRelay::XfixesVersion::AsServer << QStringList()
                              << QStringList {lookup, version,
                                              QStringLiteral("XFIXES SetClientDisconnectMode 1")};
    QTest::newRow("XFIXES 5") << XRelay::XfixesVersion::Major5 << unsupported
                              << QStringList {lookup, version};
    QTest::newRow("an error for the version query")
        << XRelay::XfixesVersion::Error << unsupported << QStringList {lookup, version};
}

void TestX11ClientDisconnect::answersOfTheServer()
{
    QFETCH(XRelay::XfixesVersion, answer);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, requests);

    XvfbServer server;
    QVERIFY(server.start());
    XRelay relay(server.display(), answer);
    // Declared after the relay, so the connection is closed while the relay still exists.
    const Connection connection(relay.connect());
    QVERIFY(connection);
    QCOMPARE(xcb_connection_has_error(connection.get()), 0);

    MessageRecorder recorder;
    applyClientDisconnectMode(connection.get());
    QCOMPARE(recorder.recorded(), messages);
    if (requests.last().contains(QLatin1String("SetClientDisconnectMode"))) {
        // The mode reaches the server with nothing else sent on the connection: the step flushed it.
        QVERIFY(relay.waitForRequest(relay.xfixesOpcode(), 33, 30000));
    }
    // One round trip more, and everything the step sent has arrived.
    (void)requestsSent(connection.get());
    // The last entry is the probe sent by requestsSent just above, not a request of the step.
    QCOMPARE(describe(relay), requests + QStringList {QStringLiteral("GetInputFocus")});
}

void TestX11ClientDisconnect::setsTerminateModeOnServer()
{
    // With -terminate the server exits when its last counted client leaves, which makes the effect
    // of the mode visible from outside.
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
    // The test's own connection is still open here, so the server's exit shows that the mode took
    // effect.
    QVERIFY(server.waitForExit(30000));
}

// Creates the application object before any slot runs; silentWithoutX11Connection needs it for the
// platform name.
QTEST_MAIN(TestX11ClientDisconnect)

#include "tst_x11clientdisconnect.moc"
