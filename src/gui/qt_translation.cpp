#include "gui/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qt_translation {

namespace {

const QString CATALOGUE = QStringLiteral("qt_sv");
const char* const TRANSLATOR_NAME = "talvik_qt_sv";

}

QStringList search_dirs()
{
    return {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
}

QString install(QCoreApplication& app)
{
    if (auto* loaded = app.findChild<QTranslator*>(QString::fromLatin1(TRANSLATOR_NAME)))
        return loaded->filePath();
    auto* translator = new QTranslator(&app);
    translator->setObjectName(QString::fromLatin1(TRANSLATOR_NAME));
    for (const QString& dir : search_dirs()) {
        if (translator->load(CATALOGUE, dir)) {
            QCoreApplication::installTranslator(translator);
            // Qt's widgets take their direction and number forms from here too.
            QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
            return translator->filePath();
        }
    }
    delete translator;
    return QString();
}

}
