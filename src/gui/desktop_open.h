#pragma once
#include <QString>

class QWidget;

// Hands a folder to the desktop's file manager.
namespace desktop_open {

// Opens `folder`; when no file manager takes it, a warning box titled
// `title` says so and names the folder, so that it can be opened by hand.
void show_folder(QWidget* parent, const QString& title, const QString& folder);

}
