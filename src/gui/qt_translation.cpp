#include "gui/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <utility>

namespace qt_translation {

namespace {

const QString CATALOGUE = QStringLiteral("qt_sv");
const char* const TRANSLATOR_NAME = "talvik_qt_sv";

// Contexts whose texts Qt 6 asks for by a newer name than Debian's qt_sv.qm
// knows them: the standard buttons of message boxes and dialogs (asked of
// QPlatformTheme, translated under QDialogButtonBox) and the context menu of
// multi-line text views (QWidgetTextControl; the same texts as QLineEdit's).
const std::pair<const char*, const char*> OLDER_CONTEXTS[] = {
    {"QPlatformTheme", "QDialogButtonBox"},
    {"QWidgetTextControl", "QLineEdit"},
};

// The few texts of the file dialog that Debian's qt_sv.qm has no Swedish for.
struct Supplement {
    const char* context;
    const char* source;
    const char* swedish;
};
const Supplement SUPPLEMENTS[] = {
    {"QFileDialog", "Look in:", "Leta i:"},          {"QFileSystemModel", "Computer", "Dator"},
    {"QAbstractFileIconProvider", "Folder", "Mapp"}, {"QAbstractFileIconProvider", "Drive", "Enhet"},
    {"QAbstractFileIconProvider", "File", "Fil"},
};

// Qt's catalogue, with a text that a context lacks looked up under the name
// that context had before, and last among the supplements.
class QtCatalogue : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* source_text, const char* disambiguation, int n) const override
    {
        const QString text = QTranslator::translate(context, source_text, disambiguation, n);
        if (!text.isEmpty() || !context)
            return text;
        for (const auto& [newer, older] : OLDER_CONTEXTS)
            if (qstrcmp(context, newer) == 0)
                return QTranslator::translate(older, source_text, disambiguation, n);
        for (const Supplement& s : SUPPLEMENTS)
            if (qstrcmp(context, s.context) == 0 && qstrcmp(source_text, s.source) == 0)
                return QString::fromUtf8(s.swedish);
        return text;
    }
};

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
    auto* translator = new QtCatalogue(&app);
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
