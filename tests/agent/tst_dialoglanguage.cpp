// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The agent's dialog as a person using another language meets it: Qt's own buttons, the framework's
// texts and the agent's in one language, and the whole dialog mirrored for a right-to-left one. The
// catalogues are the ones built from po/ and Debian's Qt catalogues.
#include "askrequester.h"
#include "asktest.h"
#include "asktestdialogs.h"
#include "fullqueuerequest.h"
#include "testruntimedir.h"

#include <askpasswordagent.h>
#include <askpassworddialog.h>
#include <vcapslockwarning.h>
#include <vpasswordlineedit.h>
#include <vqttranslation.h>
#include <widgetstranslation.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;

namespace {

using AskTest::switchLanguage;

// Caps Lock's key as the platform sends it with Caps Lock off: it turns on as the key goes up.
bool turnCapsLockOn(QWidget *line)
{
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, Qt::Key_CapsLock, Qt::NoModifier, 0, 0, 0);
        QApplication::sendEvent(line, &event);
    }
    const auto *warning = line->window()->findChild<VCapsLockWarning *>();
    return warning && warning->isVisible();
}

int leftOf(const QWidget *widget)
{
    return widget->mapTo(widget->window(), QPoint(0, 0)).x();
}

} // namespace

class TestDialogLanguage : public QObject
{
    Q_OBJECT

public:
    static void initMain() { useTemporaryRuntimeDir(); }

private:
    QTemporaryDir themeRoot;

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void dialogSpeaksTheLanguage_data();
    void dialogSpeaksTheLanguage();
    void everyLineHasItsPlace_data();
    void everyLineHasItsPlace();
};

void TestDialogLanguage::initTestCase()
{
    QVERIFY(themeRoot.isValid());
    QVERIFY(AskTest::installTestIconTheme(themeRoot.path()));
}

void TestDialogLanguage::cleanup()
{
    switchLanguage("");
    VQtTranslation::install(brisnaWidgetsDomain);
}

void TestDialogLanguage::dialogSpeaksTheLanguage_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QString>("shownLanguage");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("ok");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("capsLock");
    QTest::addColumn<bool>("rightToLeft");
    QTest::addColumn<QString>("showPassword");
    // The request has no message: the field is named by the agent's own prompt, as plain text (where
    // a no-break space is a space).
    QTest::addColumn<QString>("fieldName");

    // Qt's catalogue names the buttons.
    QTest::newRow("fr") << "fr"_ba << u"fr"_s << u"Mot de passe requis"_s << u"OK"_s << u"Annuler"_s
                        << u"Le verrouillage des majuscules est activé"_s << false
                        << u"Afficher le mot de passe"_s << u"Mot de passe :"_s;
    QTest::newRow("de") << "de"_ba << u"de"_s << u"Passwort erforderlich"_s << u"OK"_s << u"Abbrechen"_s
                        << u"Feststelltaste ist aktiviert"_s << false << u"Passwort anzeigen"_s
                        << u"Passwort:"_s;
    QTest::newRow("ja") << "ja"_ba << u"ja"_s << u"パスワードが必要です"_s << u"OK"_s << u"キャンセル"_s
                        << u"Caps Lock がオンです"_s << false << u"パスワードを表示"_s << u"パスワード:"_s;
    QTest::newRow("he") << "he"_ba << u"he"_s << u"נדרשת סיסמה"_s << u"אישור"_s << u"ביטול"_s
                        << u"Caps Lock פעיל"_s << true << u"הצגת הסיסמה"_s << u"סיסמה:"_s;
    // Qt's Arabic catalogue leaves both buttons in English: the framework's own names them.
    QTest::newRow("ar") << "ar"_ba << u"ar"_s << u"كلمة السر مطلوبة"_s << u"حسنًا"_s << u"ألغِ"_s
                        << u"مفتاح Caps Lock مفعّل"_s << true << u"أظهر كلمة السر"_s << u"كلمة السر:"_s;
    // A territory and a codeset fall back to the language, as gettext does.
    QTest::newRow("de_AT.UTF-8") << "de_AT.UTF-8"_ba << u"de"_s << u"Passwort erforderlich"_s << u"OK"_s
                                 << u"Abbrechen"_s << u"Feststelltaste ist aktiviert"_s << false
                                 << u"Passwort anzeigen"_s << u"Passwort:"_s;
    // Qt has no Swedish catalogue: the framework's own names the buttons.
    QTest::newRow("sv") << "sv"_ba << u"sv"_s << u"Lösenord krävs"_s << u"OK"_s << u"Avbryt"_s
                        << u"Caps Lock är på"_s << false << u"Visa lösenordet"_s << u"Lösenord:"_s;
    // The first language of the list that the dialog's texts have decides Qt's, and the direction.
    QTest::newRow("eo:sv:he") << "eo:sv:he"_ba << u"sv"_s << u"Lösenord krävs"_s << u"OK"_s << u"Avbryt"_s
                              << u"Caps Lock är på"_s << false << u"Visa lösenordet"_s << u"Lösenord:"_s;
    QTest::newRow("eo:he") << "eo:he"_ba << u"he"_s << u"נדרשת סיסמה"_s << u"אישור"_s << u"ביטול"_s
                           << u"Caps Lock פעיל"_s << true << u"הצגת הסיסמה"_s << u"סיסמה:"_s;
    // No catalogue anywhere: English, left to right.
    QTest::newRow("eo") << "eo"_ba << QString() << u"Password Required"_s << u"OK"_s << u"Cancel"_s
                        << u"Caps Lock is on"_s << false << u"Show password"_s << u"Password:"_s;
}

void TestDialogLanguage::dialogSpeaksTheLanguage()
{
    QFETCH(QByteArray, language);
    QFETCH(QString, shownLanguage);
    QFETCH(QString, title);
    QFETCH(QString, ok);
    QFETCH(QString, cancel);
    QFETCH(QString, capsLock);
    QFETCH(bool, rightToLeft);
    QFETCH(QString, showPassword);
    QFETCH(QString, fieldName);

    switchLanguage(language);
    QCOMPARE(VQtTranslation::install(brisnaWidgetsDomain), shownLanguage);
    QCOMPARE(QGuiApplication::layoutDirection(), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);

    // The dialog with every text it has: the error too.
    FullQueueRequest request(u"ask.language"_s);
    QVERIFY2(request.dialog(), qPrintable(request.failure()));
    QVERIFY(request.confirmAndWaitForError());
    AskPasswordDialog *dialog = request.dialog();
    QLineEdit *line = request.line();

    auto *buttons = dialog->findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QPushButton *okButton = buttons->button(QDialogButtonBox::Ok);
    QPushButton *cancelButton = buttons->button(QDialogButtonBox::Cancel);
    QCOMPARE(dialog->windowTitle(), title);
    QCOMPARE(okButton->text(), ok);
    QCOMPARE(cancelButton->text(), cancel);
    QVERIFY(turnCapsLockOn(line));
    QCOMPARE(dialog->findChild<VCapsLockWarning *>()->text(), capsLock);
    QVERIFY(!dialog->detail().isEmpty());
    const auto *reveal = dialog->findChild<QToolButton *>(u"revealPasswordButton"_s);
    QVERIFY(reveal);
    QCOMPARE(reveal->toolTip(), showPassword);
    QCOMPARE(reveal->accessibleName(), showPassword);
    QCOMPARE(line->accessibleName(), fieldName);

    // Mirrored as a whole: the icon beside the line on the side where the text starts, and the
    // buttons in the other order.
    QCOMPARE(dialog->layoutDirection(), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    const auto *icon = dialog->findChild<QLabel *>(u"iconLabel"_s);
    QVERIFY(icon && icon->isVisible());
    QCOMPARE(leftOf(icon) > leftOf(line), rightToLeft);
    QCOMPARE(leftOf(okButton) > leftOf(cancelButton), rightToLeft);

    // For people to look at: build/tests/tst_dialoglanguage-<row>.png.
    const QString row = QString::fromUtf8(QTest::currentDataTag()).replace(u':', u'-');
    (void)dialog->grab().save(QStringLiteral(SCREENSHOT_DIR) + u"/tst_dialoglanguage-"_s + row + u".png"_s);

    QVERIFY(request.emptyQueue());
    QVERIFY(request.cancel());
}

void TestDialogLanguage::everyLineHasItsPlace_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::newRow("en") << "C"_ba;
    for (const QString &language : QStringLiteral(BRISNA_LANGUAGES).split(u' ', Qt::SkipEmptyParts))
        QTest::newRow(qPrintable(language)) << language.toUtf8();
}

// The dialog with every line it can show at once, in each language of the catalogues: a prompt of 160
// characters, the requester, an error, Caps Lock, the time left and two requests waiting. The window
// grows for the Caps Lock warning, and no text overlaps another or leaves the window.
void TestDialogLanguage::everyLineHasItsPlace()
{
    QFETCH(QByteArray, language);
    switchLanguage(language);
    VQtTranslation::install(brisnaWidgetsDomain);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    AskRequester shownRequester(root.filePath(u"shown"_s));
    AskRequester second(root.filePath(u"second"_s));
    AskRequester third(root.filePath(u"third"_s));
    QVERIFY(shownRequester.isValid() && second.isValid() && third.isValid());
    const QString askDir = root.filePath(u"ask"_s);
    AskPasswordAgent agent(askDir, nullptr);

    const QByteArray prompt
        = QByteArray("Unlock the encrypted backup disk that holds the archive of last year's "
                     "photographs, letters and tax records, kept in the cupboard at home")
              .leftJustified(160, '.');
    const quint64 notAfter = AskTest::nowMicroseconds() + 25'000'000;
    QVERIFY(!AskTest::writeAskFile(askDir, u"ask.shown"_s,
                                   shownRequester.askFile("Message=" + prompt + "\nNotAfter="
                                                          + QByteArray::number(notAfter) + "\n"))
                 .isEmpty());
    agent.scanDirectory();
    AskPasswordDialog *dialog = AskTest::shownDialog();
    QVERIFY(dialog);
    const auto finish = qScopeGuard([&] {
        dialog->reject();
        AskTest::flushDeferredDeletes();
    });
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QTRY_VERIFY(!dialog->timeLeftText().isEmpty());

    QVERIFY(!AskTest::writeAskFile(askDir, u"ask.second"_s, second.askFile()).isEmpty());
    QVERIFY(!AskTest::writeAskFile(askDir, u"ask.third"_s, third.askFile()).isEmpty());
    agent.scanDirectory();
    QTRY_VERIFY(!dialog->waitingText().isEmpty());

    // The reply cannot be sent: the dialog comes back with its error.
    QVERIFY(shownRequester.fillQueue());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Failed to send password response: "_s));
    QLineEdit *line = dialog->findChild<VPasswordLineEdit *>()->lineEdit();
    // Filler, not a secret.
    line->setText(u"not-a-secret"_s);
    // Confirmed directly: the keys and their delays have tests of their own, and this row is about
    // the lines.
    dialog->accept();
    QTRY_VERIFY(dialog->isVisible() && !dialog->errorMessage().isEmpty());
    QTRY_VERIFY(line->hasFocus());

    const int heightBefore = dialog->height();
    QVERIFY(turnCapsLockOn(line));
    const auto *warning = dialog->findChild<VCapsLockWarning *>();
    QTRY_VERIFY2(dialog->height() >= heightBefore + warning->fontMetrics().lineSpacing(),
                 qPrintable(u"%1 -> %2"_s.arg(heightBefore).arg(dialog->height())));
    QTRY_VERIFY(dialog->height() == dialog->layout()->totalHeightForWidth(dialog->width()));

    // Every text that shows, in the window's coordinates.
    QList<QPair<QWidget *, QRect>> texts;
    for (QWidget *widget : dialog->findChildren<QWidget *>()) {
        if (!widget->isVisible()
            || !(qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget) || widget == line))
            continue;
        if (const auto *label = qobject_cast<QLabel *>(widget); label && label->text().isEmpty())
            continue;
        const QRect area(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
        QVERIFY2(dialog->rect().contains(area), qPrintable(widget->objectName()));
        if (const auto *label = qobject_cast<QLabel *>(widget); label && label->wordWrap())
            QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
        texts.append({widget, area});
    }
    for (qsizetype i = 0; i < texts.size(); ++i) {
        for (qsizetype j = i + 1; j < texts.size(); ++j) {
            // A widget inside another (a row's label) is no overlap.
            if (texts[i].first->isAncestorOf(texts[j].first) || texts[j].first->isAncestorOf(texts[i].first))
                continue;
            QVERIFY2(!texts[i].second.intersects(texts[j].second),
                     qPrintable(texts[i].first->objectName() + u" / "_s + texts[j].first->objectName()));
        }
    }
    QVERIFY(!dialog->findChild<QLabel *>(u"detailLabel"_s)->text().isEmpty());

    // For people to look at: build/tests/tst_dialoglanguage-lines-<language>.png.
    (void)dialog->grab().save(QStringLiteral(SCREENSHOT_DIR) + u"/tst_dialoglanguage-lines-"_s
                              + QString::fromUtf8(QTest::currentDataTag()) + u".png"_s);
}

QTEST_MAIN(TestDialogLanguage)
#include "tst_dialoglanguage.moc"
