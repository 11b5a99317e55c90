#pragma once
#include <QString>

class QDialog;
class QFont;
class QFrame;
class QLabel;
class QPushButton;

// Widgets the setup and repair dialogs share: classic widgets in the
// platform's default colours on the dark themed frames, and the two kinds of
// button those dialogs use; and what the windows beyond the main window share.
namespace dialog_widgets {

// A window of the header menu: named for its style sheet, modal to its
// parent window, deleted when it closes.
void set_up_window(QDialog* dialog, const QString& object_name, const QString& title);

// The style of such a window with a table: its background, the table and
// its header in the theme's colours.
QString table_window_style(const QString& object_name);

// A label in the platform's default colours that paints its own background.
// Always plain text: paths are never markup.
QLabel* classic_label(const QString& text, const QFont& font, const char* object_name);

// A themed frame (style TFrame).
QFrame* themed_frame(const char* object_name);

// A raised button with a background colour of its own, white bold Arial text
// and a hand pointer.
QPushButton* coloured_button(const QString& text, const char* object_name, const char* background, int point_size);

// A plain button at least `chars` digit widths wide, as wide buttons are measured.
void set_char_width(QPushButton* button, int chars);

}
