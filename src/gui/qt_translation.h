#pragma once
#include <QString>
#include <QStringList>

class QCoreApplication;

// Qt's own texts (file dialogs, the buttons of message boxes, the context
// menus of text fields) in Swedish, like the rest of the interface, whatever
// language the system is set to.
namespace qt_translation {

// Folders searched for qt_sv.qm, in order: Qt's own translations folder
// (Debian's qt6-translations-l10n), then "translations" beside the program
// (the Windows zip).
QStringList search_dirs();

// Installs Qt's Swedish translation on `app`, once; returns the file it
// loaded, or an empty text when none was found (Qt's texts stay English).
// Texts that Qt 6 asks for under a context newer than the file's are found
// under the older context that holds them.
QString install(QCoreApplication& app);

}
