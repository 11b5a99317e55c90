/*
 * Asks the desktop to open a folder and, if that fails, shows a modal warning with the native path
 * as selectable text.
 */
#include "gui/desktop_open.h"
#include "platform/platform.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace desktop_open {

namespace {

const QString NO_FILE_MANAGER = QStringLiteral("Ingen filhanterare kunde öppna mappen. Öppna den själv:\n%1");

}

void show_folder(QWidget* parent, const QString& title, const QString& folder)
{
    // fromLocalFile keeps characters such as # and % in a folder's name as part of the path.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return;
    QMessageBox box(QMessageBox::Warning, title, NO_FILE_MANAGER.arg(platform::native(folder)), QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText); // a folder's name is never markup
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

}
