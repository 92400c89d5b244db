// SPDX-FileCopyrightText: 2026 The brisna developers
// SPDX-License-Identifier: MIT

#include "vqttranslation.h"

#include "vlanguagechain.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace {

// Answers only the question Qt asks its catalogue to decide the layout direction, for a language
// that Qt has no catalogue of. Qt keeps combining the answer with -reverse.
class DirectionTranslator : public QTranslator
{
public:
    DirectionTranslator(Qt::LayoutDirection direction, QObject *parent)
        : QTranslator(parent)
        , answer(direction == Qt::RightToLeft ? QStringLiteral("RTL") : QStringLiteral("LTR"))
    { }

    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "QGuiApplication") == 0 && qstrcmp(sourceText, "QT_LAYOUT_DIRECTION") == 0)
            return answer;
        return {};
    }

    bool isEmpty() const override { return false; }

private:
    const QString answer;
};

// The translator installed last, so that a second call replaces it.
QPointer<QTranslator> &installedTranslator()
{
    static QPointer<QTranslator> translator;
    return translator;
}

} // namespace

QString VQtTranslation::catalogueFile(const QString &folder, const QString &language)
{
    QString name = language;
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0) {
        const qsizetype at = name.indexOf(u'@', dot);
        name.remove(dot, (at < 0 ? name.size() : at) - dot);
    }
    const QString file = folder + QStringLiteral("/qtbase_") + name + QStringLiteral(".qm");
    return QFileInfo(file).isFile() ? file : QString();
}

QString VQtTranslation::install(const char *domain)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return {};
    if (QTranslator *previous = installedTranslator()) {
        QCoreApplication::removeTranslator(previous);
        delete previous;
    }

    const QString language = VLanguageChain::catalogueLanguage(domain);
    if (language.isEmpty())
        return {};

    QTranslator *translator = nullptr;
    const QString file = catalogueFile(QLibraryInfo::path(QLibraryInfo::TranslationsPath), language);
    if (!file.isEmpty()) {
        translator = new QTranslator(app);
        // An exact file name: load() would otherwise try shorter names down to "qtbase.qm".
        if (!translator->load(file)) {
            delete translator;
            translator = nullptr;
        }
    }
    if (!translator)
        translator = new DirectionTranslator(QLocale(language).textDirection(), app);
    QCoreApplication::installTranslator(translator);
    installedTranslator() = translator;
    return language;
}
