// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// Every "password" typed here is dummy test data that is obviously not a secret, so comparing it in
// the open is harmless.

// What of the keys the platform delivers reaches the password dialog, and in which order: input that
// began elsewhere (VInputGuard) and keys held back by the accessibility bridge (VKeystrokeShield).
// Keys come as a platform plug-in delivers them, queued and synchronously.

#include <vinputguard.h>
#include <vpassworddialog.h>
#include <vpasswordlineedit.h>

#include "testruntimedir.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <qpa/qwindowsysteminterface.h>

using namespace Qt::StringLiterals;

namespace {

enum class Delivery { Queued, Synchronous };

// One key as the platform reports it: a scan code of its own, so that press and release pair up.
struct Key
{
    int key;
    QString text;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

quint32 scanCodeOf(const Key &key)
{
    return quint32(qHash(key.key) ^ qHash(key.text)) % 200 + 9;
}

void deliver(QWindow *window, Delivery delivery, QEvent::Type type, const Key &key, bool autoRepeat = false)
{
    // A platform plug-in chooses for all its events whether they are queued or delivered at once.
    QWindowSystemInterface::setSynchronousWindowSystemEvents(delivery == Delivery::Synchronous);
    QWindowSystemInterface::handleExtendedKeyEvent(window, type, key.key, key.modifiers, scanCodeOf(key), 0,
                                                   0, key.text, autoRepeat);
    QWindowSystemInterface::setSynchronousWindowSystemEvents(false);
    QWindowSystemInterface::sendWindowSystemEvents(QEventLoop::AllEvents);
}

void click(QWindow *window, Delivery delivery, const Key &key)
{
    deliver(window, delivery, QEvent::KeyPress, key);
    deliver(window, delivery, QEvent::KeyRelease, key);
}

// Keys for each character of text (a surrogate pair is one character).
QList<Key> keysFor(const QString &text)
{
    QList<Key> keys;
    for (const char32_t c : text.toUcs4()) {
        const QString character = QString::fromUcs4(&c, 1);
        const int key = c < 0x80 ? character.toUpper().at(0).unicode() : int(Qt::Key_unknown);
        keys.append({key, character});
    }
    return keys;
}

void type(QWindow *window, Delivery delivery, const QString &text)
{
    for (const Key &key : keysFor(text))
        click(window, delivery, key);
}

const Key returnKey {Qt::Key_Return, u"\r"_s};

VPasswordLineEdit *passwordLine(const VPasswordDialog &dialog)
{
    return dialog.findChild<VPasswordLineEdit *>();
}

// The notice's text while the dialog shows it, empty while it does not.
QString shownNotice(const VPasswordDialog &dialog)
{
    const QLabel *label = dialog.findChild<QLabel *>(u"earlyTypingNotice"_s);
    return label && label->isVisibleTo(&dialog) ? label->text() : QString();
}

bool showAndActivate(QWidget &window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// A filter of the application that stands for Qt's accessibility bridge with a listener registered:
// it sees the keys the platform delivers and, when holding, keeps each back and delivers a copy a
// while later, no longer spontaneous, as the bridge does once the registry has answered.
class BridgeStandIn : public QObject
{
public:
    explicit BridgeStandIn(bool holding)
        : holding(holding)
    {
        qApp->installEventFilter(this);
    }

    // The keys seen, as their text or, for those without one, their code.
    QStringList seen;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!event->spontaneous()
            || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        seen.append(key->text().isEmpty() ? QString::number(key->key(), 16) : key->text());
        if (!holding)
            return false;
        QPointer<QObject> receiver(watched);
        QKeyEvent *copy = key->clone();
        QTimer::singleShot(100, this, [receiver, copy] {
            if (receiver)
                QCoreApplication::postEvent(receiver, copy);
            else
                delete copy;
        });
        return true;
    }

private:
    bool holding;
};

// The presses that reach a widget, in order, by key code.
class ArrivingPresses : public QObject
{
public:
    explicit ArrivingPresses(QWidget *watched) { watched->installEventFilter(this); }
    QList<int> keys;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            keys.append(static_cast<QKeyEvent *>(event)->key());
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

Q_DECLARE_METATYPE(Delivery)
Q_DECLARE_METATYPE(Key)
Q_DECLARE_METATYPE(QLineEdit::EchoMode)

class TestVInputGuard : public QObject
{
    Q_OBJECT

public:
    static void initMain() { useTemporaryRuntimeDir(); }

private Q_SLOTS:
    void burstFromBeforeIsIgnored_data();
    void burstFromBeforeIsIgnored();
    void burstIntoTheSettlingTimeIsIgnored();
    void heldKeyCountsFromItsNextPress_data();
    void heldKeyCountsFromItsNextPress();
    void heldKeyRepeatedAsUnmarkedPairs();
    void confirmWaitsForTheEnableDelay_data();
    void confirmWaitsForTheEnableDelay();
    void enableDelayRestartsWithTheFocus();

    void lineKeysReachNoListener_data();
    void lineKeysReachNoListener();
    void otherKeysReachListeners_data();
    void otherKeysReachListeners();
    void keysKeepTheirOrder_data();
    void keysKeepTheirOrder();
};

void TestVInputGuard::burstFromBeforeIsIgnored_data()
{
    QTest::addColumn<Delivery>("delivery");
    QTest::newRow("queued") << Delivery::Queued;
    QTest::newRow("synchronous") << Delivery::Synchronous;
}

// Keys that come as the dialog gets the keyboard, their Return included, were typed for another
// window: none counts, and the dialog says so; after a pause typing counts again.
void TestVInputGuard::burstFromBeforeIsIgnored()
{
    QFETCH(Delivery, delivery);
    // The whole test runs inside the settling time; the pause is short enough to wait out.
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, {60000, 300, 0});
    QSignalSpy got(&dialog, &VPasswordDialog::gotPassword);
    QVERIFY(showAndActivate(dialog));
    QVERIFY(shownNotice(dialog).isEmpty());

    type(dialog.windowHandle(), delivery, u"uvwxyz0123456789"_s);
    click(dialog.windowHandle(), delivery, returnKey);
    QCOMPARE(got.count(), 0);
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.password().isEmpty());
    QVERIFY(!shownNotice(dialog).isEmpty());
    QCOMPARE(shownNotice(dialog), u"Typing that began before this dialog appeared was ignored."_s);
}

// A burst that begins inside the settling time and runs on past it sends nothing, up to the first
// pause; a password typed after the pause is taken as it is.
void TestVInputGuard::burstIntoTheSettlingTimeIsIgnored()
{
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, {400, 1500, 0});
    QSignalSpy got(&dialog, &VPasswordDialog::gotPassword);
    QVERIFY(showAndActivate(dialog));
    QElapsedTimer sinceShown;
    sinceShown.start();
    // Keys 30 ms apart, from inside the settling time to well past it.
    while (sinceShown.elapsed() < 1000) {
        type(dialog.windowHandle(), Delivery::Queued, u"q"_s);
        QTest::qWait(30);
    }
    click(dialog.windowHandle(), Delivery::Queued, returnKey);
    QCOMPARE(got.count(), 0);
    QVERIFY(dialog.password().isEmpty());
    QVERIFY(!shownNotice(dialog).isEmpty());

    QTest::qWait(1700);
    type(dialog.windowHandle(), Delivery::Queued, u"not-a-secret"_s);
    click(dialog.windowHandle(), Delivery::Queued, returnKey);
    QCOMPARE(got.count(), 1);
    QCOMPARE(got.at(0).at(0).toString(), u"not-a-secret"_s);
}

void TestVInputGuard::heldKeyCountsFromItsNextPress_data()
{
    QTest::addColumn<Key>("held");
    QTest::addColumn<Delivery>("delivery");
    QTest::newRow("Return, queued") << returnKey << Delivery::Queued;
    QTest::newRow("Return, synchronous") << returnKey << Delivery::Synchronous;
    QTest::newRow("letter") << Key {Qt::Key_A, u"a"_s} << Delivery::Queued;
}

// The X server repeats a held key as a release and a press of the same time, and Qt marks them as a
// repeat only when it sees the press behind the release: on a busy machine neither is marked.
void TestVInputGuard::heldKeyRepeatedAsUnmarkedPairs()
{
    // The first repeat comes inside the settling time; the pairs after it, past it, with no pause
    // that would end a burst: only their times tell them apart from new presses.
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, {300, 0, 0});
    QVERIFY(showAndActivate(dialog));
    const Key held {Qt::Key_A, u"a"_s};
    QWindow *window = dialog.windowHandle();
    const auto send = [&](ulong timestamp, QEvent::Type type) {
        QWindowSystemInterface::handleExtendedKeyEvent(window, timestamp, type, held.key, held.modifiers,
                                                       scanCodeOf(held), 0, 0, held.text);
        QWindowSystemInterface::sendWindowSystemEvents(QEventLoop::AllEvents);
    };
    send(1000, QEvent::KeyPress);
    QTest::qWait(400);
    for (ulong timestamp = 1040; timestamp < 2000; timestamp += 40) {
        send(timestamp, QEvent::KeyRelease);
        send(timestamp, QEvent::KeyPress);
    }
    QVERIFY(dialog.password().isEmpty());
    send(2010, QEvent::KeyRelease);
    send(2300, QEvent::KeyPress);
    send(2400, QEvent::KeyRelease);
    QCOMPARE(dialog.password(), u"a"_s);
}

// A key down before the dialog got the keyboard repeats into it: the repeats type and confirm
// nothing; once released, the key counts again from its next press.
void TestVInputGuard::heldKeyCountsFromItsNextPress()
{
    QFETCH(Key, held);
    QFETCH(Delivery, delivery);
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, {0, 0, 0});
    QSignalSpy got(&dialog, &VPasswordDialog::gotPassword);
    QVERIFY(showAndActivate(dialog));

    for (int i = 0; i < 20; ++i)
        deliver(dialog.windowHandle(), delivery, QEvent::KeyPress, held, true);
    deliver(dialog.windowHandle(), delivery, QEvent::KeyRelease, held);
    // A person presses again no sooner than this; a press at the release's time is a repeat.
    QTest::qWait(50);
    QCOMPARE(got.count(), 0);
    QVERIFY(dialog.password().isEmpty());
    QVERIFY(!shownNotice(dialog).isEmpty());

    type(dialog.windowHandle(), delivery, u"aa"_s);
    click(dialog.windowHandle(), delivery, returnKey);
    QCOMPARE(got.count(), 1);
    QCOMPARE(got.at(0).at(0).toString(), u"aa"_s);
}

void TestVInputGuard::confirmWaitsForTheEnableDelay_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Return") << u"Return"_s;
    QTest::newRow("Enter") << u"Enter"_s;
    QTest::newRow("OK clicked") << u"click"_s;
    QTest::newRow("Space on OK") << u"space"_s;
}

// Confirming before the dialog has had the keyboard for the enable delay does nothing and leaves the
// text; after it, the same confirmation answers.
void TestVInputGuard::confirmWaitsForTheEnableDelay()
{
    QFETCH(QString, how);
    const int enableMs = 1500;
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, {0, 0, enableMs});
    QSignalSpy got(&dialog, &VPasswordDialog::gotPassword);
    QVERIFY(showAndActivate(dialog));
    QElapsedTimer sinceShown;
    sinceShown.start();
    QWindow *window = dialog.windowHandle();
    QPushButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    const auto confirm = [&] {
        if (how == u"Return"_s) {
            click(window, Delivery::Queued, returnKey);
        } else if (how == u"Enter"_s) {
            click(window, Delivery::Queued, {Qt::Key_Enter, u"\r"_s, Qt::KeypadModifier});
        } else if (how == u"click"_s) {
            QTest::mouseClick(ok, Qt::LeftButton);
        } else {
            ok->setFocus();
            click(window, Delivery::Queued, {Qt::Key_Space, u" "_s});
        }
    };

    type(window, Delivery::Queued, u"not-a-secret"_s);
    confirm();
    // Only a result inside the delay says anything.
    if (sinceShown.elapsed() >= enableMs)
        QSKIP("the machine took longer than the enable delay");
    QCOMPARE(got.count(), 0);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.password(), u"not-a-secret"_s);

    QTest::qWait(enableMs + 100);
    confirm();
    QCOMPARE(got.count(), 1);
    QCOMPARE(got.at(0).at(0).toString(), u"not-a-secret"_s);
}

// The delay begins again each time the dialog gets the keyboard back.
void TestVInputGuard::enableDelayRestartsWithTheFocus()
{
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, {0, 0, 1500});
    QSignalSpy got(&dialog, &VPasswordDialog::gotPassword);
    QVERIFY(showAndActivate(dialog));
    type(dialog.windowHandle(), Delivery::Queued, u"not-a-secret"_s);
    QTest::qWait(1600);

    QWidget other;
    QVERIFY(showAndActivate(other));
    QVERIFY(showAndActivate(dialog));
    QElapsedTimer sinceBack;
    sinceBack.start();
    click(dialog.windowHandle(), Delivery::Queued, returnKey);
    if (sinceBack.elapsed() >= 1500)
        QSKIP("the machine took longer than the enable delay");
    QCOMPARE(got.count(), 0);
    QCOMPARE(dialog.password(), u"not-a-secret"_s);
    QTRY_COMPARE_WITH_TIMEOUT((click(dialog.windowHandle(), Delivery::Queued, returnKey), got.count()), 1,
                              5000);
}

void TestVInputGuard::lineKeysReachNoListener_data()
{
    QTest::addColumn<QList<Key>>("keys");
    QTest::addColumn<QString>("typed");

    QTest::newRow("characters of every plane, private use, format")
        << keysFor(u"a\U0001F600b\U0001D538c\uE000\u200C"_s) << u"a\U0001F600b\U0001D538c\uE000\u200C"_s;
    QTest::newRow("space") << QList<Key> {{Qt::Key_Space, u" "_s}} << u" "_s;
    QTest::newRow("editing and moving") << (keysFor(u"ab"_s)
                                            + QList<Key> {{Qt::Key_Left, {}},
                                                          {Qt::Key_Right, {}},
                                                          {Qt::Key_Home, {}},
                                                          {Qt::Key_End, {}},
                                                          {Qt::Key_Left, {}, Qt::ControlModifier},
                                                          {Qt::Key_Right, {}, Qt::ControlModifier},
                                                          {Qt::Key_Up, {}},
                                                          {Qt::Key_Down, {}},
                                                          {Qt::Key_Home, {}},
                                                          {Qt::Key_Delete, {}},
                                                          {Qt::Key_End, {}},
                                                          {Qt::Key_Backspace, {}, Qt::ControlModifier},
                                                          {Qt::Key_A, u"\x01"_s, Qt::ControlModifier},
                                                          {Qt::Key_Backspace, {}}})
                                        << QString();
    QTest::newRow("dead keys and compose")
        << QList<Key> {{Qt::Key_Dead_Acute, {}}, {Qt::Key_Dead_Diaeresis, {}}, {Qt::Key_Multi_key, {}}}
        << QString();
    QTest::newRow("modifiers alone") << QList<Key> {{Qt::Key_Shift, {}, Qt::ShiftModifier},
                                                    {Qt::Key_Control, {}, Qt::ControlModifier},
                                                    {Qt::Key_Alt, {}, Qt::AltModifier},
                                                    {Qt::Key_AltGr, {}},
                                                    {Qt::Key_Meta, {}, Qt::MetaModifier}}
                                     << QString();
}

// While the text is hidden, no key that types, edits or moves in the line, in any hidden mode and
// however delivered, reaches a filter in front of which the line's shield stands, as it stands in
// front of the accessibility bridge's.
void TestVInputGuard::lineKeysReachNoListener()
{
    QFETCH(QList<Key>, keys);
    QFETCH(QString, typed);
    for (const QLineEdit::EchoMode mode :
         {QLineEdit::Password, QLineEdit::NoEcho, QLineEdit::PasswordEchoOnEdit}) {
        for (const Delivery delivery : {Delivery::Queued, Delivery::Synchronous}) {
            BridgeStandIn bridge(false);
            VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, {0, 0, 0});
            passwordLine(dialog)->setEchoMode(mode);
            QVERIFY(showAndActivate(dialog));
            QCoreApplication::processEvents();
            for (const Key &key : keys)
                click(dialog.windowHandle(), delivery, key);
            QCOMPARE(dialog.password(), typed);
            QCOMPARE(bridge.seen, QStringList());
        }
    }
}

void TestVInputGuard::otherKeysReachListeners_data()
{
    QTest::addColumn<Key>("key");
    // A screen reader's own modifiers and commands, and keys of the window rather than the line.
    QTest::newRow("Insert") << Key {Qt::Key_Insert, {}};
    QTest::newRow("Caps Lock") << Key {Qt::Key_CapsLock, {}};
    QTest::newRow("function key") << Key {Qt::Key_F5, {}};
    QTest::newRow("Page Up") << Key {Qt::Key_PageUp, {}};
    QTest::newRow("Tab") << Key {Qt::Key_Tab, u"\t"_s};
}

// Keys the line does not use still reach the listeners.
void TestVInputGuard::otherKeysReachListeners()
{
    QFETCH(Key, key);
    BridgeStandIn bridge(false);
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, {0, 0, 0});
    QVERIFY(showAndActivate(dialog));
    QCoreApplication::processEvents();
    click(dialog.windowHandle(), Delivery::Queued, key);
    QVERIFY(!bridge.seen.isEmpty());
}

void TestVInputGuard::keysKeepTheirOrder_data()
{
    QTest::addColumn<QList<Key>>("keys");
    QTest::addColumn<Delivery>("delivery");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("arriving");

    const Key backspace {Qt::Key_Backspace, {}};
    const Key left {Qt::Key_Left, {}};
    const Key f5 {Qt::Key_F5, {}};
    for (const Delivery delivery : {Delivery::Queued, Delivery::Synchronous}) {
        const char *how = delivery == Delivery::Queued ? "queued" : "synchronous";
        QTest::addRow("a b c BackSpace d, %s", how)
            << (keysFor(u"abc"_s) + QList<Key> {backspace} + keysFor(u"d"_s)) << delivery << u"abd"_s
            << QList<int> {Qt::Key_A, Qt::Key_B, Qt::Key_C, Qt::Key_Backspace, Qt::Key_D};
        QTest::addRow("a c Left b, %s", how)
            << (keysFor(u"ac"_s) + QList<Key> {left} + keysFor(u"b"_s)) << delivery << u"abc"_s
            << QList<int> {Qt::Key_A, Qt::Key_C, Qt::Key_Left, Qt::Key_B};
        // The bridge holds a key the line does not use: what comes after waits for it.
        QTest::addRow("a F5 b c, %s", how)
            << (keysFor(u"a"_s) + QList<Key> {f5} + keysFor(u"bc"_s)) << delivery << u"abc"_s
            << QList<int> {Qt::Key_A, Qt::Key_F5, Qt::Key_B, Qt::Key_C};
    }
}

// With a bridge that holds keys back as Qt's does while the registry is slow, keys reach the line in
// the order typed.
void TestVInputGuard::keysKeepTheirOrder()
{
    QFETCH(QList<Key>, keys);
    QFETCH(Delivery, delivery);
    QFETCH(QString, typed);
    QFETCH(QList<int>, arriving);

    BridgeStandIn bridge(true);
    VPasswordDialog dialog(nullptr, VPasswordDialog::NoFlags, {0, 0, 0});
    QVERIFY(showAndActivate(dialog));
    QCoreApplication::processEvents();
    ArrivingPresses presses(passwordLine(dialog)->lineEdit());
    for (const Key &key : keys)
        click(dialog.windowHandle(), delivery, key);
    QTRY_COMPARE(presses.keys, arriving);
    QCOMPARE(dialog.password(), typed);
    const QStringList seenOfTheLine = bridge.seen.filter(QRegularExpression(u"^[a-z]$"_s));
    QCOMPARE(seenOfTheLine, QStringList());
}

QTEST_MAIN(TestVInputGuard)
#include "tst_vinputguard.moc"
