// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The Caps Lock warning from key events, as on Wayland (the offscreen platform has no X connection):
// the modifier state a key event carries, and Caps Lock's own key. The display servers themselves are
// in tests/host/tst_capslockwarning.
#include "testruntimedir.h"

#include <vcapslockwarning.h>
#include <vcapslockwatcher.h>
#include <vpassworddialog.h>
#include <vpasswordlineedit.h>

#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr quint32 shiftModifier = 0x1;
constexpr quint32 lockModifier = 0x2;

struct Key
{
    QEvent::Type type;
    int key;
    // The modifiers before the key, as the platform passes them.
    quint32 nativeModifiers;
};

// A key event as the platform sends it, without any text: the watcher must not need one.
void send(QObject *receiver, const Key &key)
{
    QKeyEvent event(key.type, key.key, Qt::NoModifier, 0, 0, key.nativeModifiers);
    QApplication::sendEvent(receiver, &event);
}

QList<Key> press(int key, quint32 nativeModifiers)
{
    return {{QEvent::KeyPress, key, nativeModifiers}, {QEvent::KeyRelease, key, nativeModifiers}};
}

bool showAndActivate(QWidget &window)
{
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

} // namespace

Q_DECLARE_METATYPE(QList<Key>)

class TestVCapsLockWarning : public QObject
{
    Q_OBJECT

public:
    static void initMain() { useTemporaryRuntimeDir(); }

private Q_SLOTS:
    void initTestCase();
    void keys_data();
    void keys();
    void showsWhileTheLineHasTheKeyboard();
};

void TestVCapsLockWarning::initTestCase()
{
    // The messages are checked in English.
    qunsetenv("LANGUAGE");
}

void TestVCapsLockWarning::keys_data()
{
    QTest::addColumn<QList<Key>>("keys");
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("on");

    QTest::newRow("no key yet") << QList<Key>() << false << false;
    QTest::newRow("a key with Lock") << press(Qt::Key_A, lockModifier) << true << true;
    QTest::newRow("a key without Lock") << press(Qt::Key_A, 0) << true << false;
    QTest::newRow("Shift is not Caps Lock") << press(Qt::Key_A, shiftModifier) << true << false;
    // Lock is held and locked as the key goes up; it turns off only after that.
    QTest::newRow("Caps Lock turned off")
        << (press(Qt::Key_A, lockModifier)
            + QList<Key> {{QEvent::KeyPress, Qt::Key_CapsLock, lockModifier},
                          {QEvent::KeyRelease, Qt::Key_CapsLock, lockModifier}})
        << true << false;
    QTest::newRow("Caps Lock turned on")
        << (press(Qt::Key_A, 0)
            + QList<Key> {{QEvent::KeyPress, Qt::Key_CapsLock, 0},
                          {QEvent::KeyRelease, Qt::Key_CapsLock, lockModifier}})
        << true << true;
    QTest::newRow("Caps Lock as the first key") << press(Qt::Key_CapsLock, 0) << true << true;
    QTest::newRow("Caps Lock twice") << (press(Qt::Key_CapsLock, 0) + press(Qt::Key_CapsLock, lockModifier))
                                     << true << false;
    // Nothing changes while Caps Lock is held.
    QTest::newRow("Caps Lock held") << QList<Key> {{QEvent::KeyPress, Qt::Key_CapsLock, 0},
                                                   {QEvent::KeyPress, Qt::Key_CapsLock, lockModifier}}
                                    << false << false;
}

void TestVCapsLockWarning::keys()
{
    QFETCH(QList<Key>, keys);
    QFETCH(bool, known);
    QFETCH(bool, on);

    QWidget target;
    VCapsLockWatcher watcher;
    for (const Key &key : keys)
        send(&target, key);
    QCOMPARE(watcher.isKnown(), known);
    QCOMPARE(watcher.isOn(), on);
}

void TestVCapsLockWarning::showsWhileTheLineHasTheKeyboard()
{
    VPasswordDialog dialog;
    // A prompt that wraps, whose height the window's minimum knows nothing of.
    dialog.setPrompt(u"Unlock the encrypted backup disk that holds the archive of last year's photographs, "
                     "letters and tax records, kept in the cupboard at home, before the backup starts."_s);
    QVERIFY(showAndActivate(dialog));
    QLineEdit *line = dialog.findChild<VPasswordLineEdit *>()->lineEdit();
    QTRY_VERIFY(line->hasFocus());
    // Made only once Caps Lock is on.
    QVERIFY(!dialog.findChild<VCapsLockWarning *>());
    for (const Key &key : press(Qt::Key_A, 0))
        send(line, key);
    QVERIFY(!dialog.findChild<VCapsLockWarning *>());

    const int heightBefore = dialog.height();
    for (const Key &key : press(Qt::Key_A, lockModifier))
        send(line, key);
    auto *warning = dialog.findChild<VCapsLockWarning *>();
    QVERIFY(warning);
    QVERIFY(warning->isVisible());
    // The dialog makes room for the warning's line, under the password line.
    QTRY_VERIFY2(
        dialog.height() >= heightBefore + warning->fontMetrics().lineSpacing(),
        qPrintable(u"%1 -> %2 (%3)"_s.arg(heightBefore).arg(dialog.height()).arg(dialog.minimumHeight())));
    QVERIFY(warning->geometry().top() >= dialog.findChild<VPasswordLineEdit *>()->geometry().bottom());
    QCOMPARE(warning->text(), u"Caps Lock is on"_s);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(warning);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Notification);
    QCOMPARE(accessible->text(QAccessible::Name), u"Caps Lock is on"_s);

    // Elsewhere in the dialog the warning goes, and it comes back with the keyboard.
    QPushButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
    ok->setFocus(Qt::TabFocusReason);
    QVERIFY(warning->isHidden());
    line->setFocus(Qt::TabFocusReason);
    QVERIFY(warning->isVisible());

    for (const Key &key : press(Qt::Key_CapsLock, lockModifier))
        send(line, key);
    QVERIFY(warning->isHidden());
}

QTEST_MAIN(TestVCapsLockWarning)
#include "tst_vcapslockwarning.moc"
