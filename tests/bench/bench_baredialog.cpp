// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

// The least a Qt program does to ask for a password on X11: a QApplication that, for each "s" line on
// standard input, shows a new dialog like the agent's (icon, prompt, password line, OK and Cancel), and
// for each "h" line hides and deletes it. The reference for bench_firstdialog.
//   bench_baredialog
#include <iconthemefallback.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSocketNotifier>
#include <QVBoxLayout>

#include <unistd.h>

namespace {

QDialog *newDialog()
{
    auto *dialog = new QDialog;
    dialog->setWindowTitle(QStringLiteral("Password Required"));
    // The icon that the agent's requests in bench_firstdialog name.
    const QIcon icon = QIcon::fromTheme(QStringLiteral("drive-harddisk"));
    dialog->setWindowIcon(icon);
    auto *iconLabel = new QLabel(dialog);
    iconLabel->setPixmap(icon.pixmap(64, 64));
    auto *prompt = new QLabel(QStringLiteral("Please enter passphrase for disk bench:"), dialog);
    auto *line = new QLineEdit(dialog);
    line->setEchoMode(QLineEdit::Password);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    auto *column = new QVBoxLayout;
    column->addWidget(prompt);
    column->addWidget(line);
    auto *content = new QHBoxLayout;
    content->addWidget(iconLabel, 0, Qt::AlignTop);
    content->addLayout(column, 1);
    auto *layout = new QVBoxLayout(dialog);
    layout->addLayout(content);
    layout->addWidget(buttons);
    dialog->setMinimumWidth(400);
    return dialog;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // As zond does, so that the icon costs the same lookup.
    applyIconThemeFallback();

    QPointer<QDialog> dialog;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&dialog] {
        char command = 0;
        if (::read(STDIN_FILENO, &command, 1) != 1) {
            QCoreApplication::exit(0);
            return;
        }
        if (command == 's') {
            dialog = newDialog();
            dialog->show();
        } else if (command == 'h' && dialog) {
            dialog->hide();
            dialog->deleteLater();
        }
    });
    return QApplication::exec();
}
