#pragma once

class QApplication;

// Return and Enter press the focused push button, as Space does, in every
// window of the program (Qt itself leaves them to a dialog's default button).
namespace button_keys {

// Installs the key handling on the application; once, however often called.
void install(QApplication& app);

}
