#pragma once
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QLatin1StringView>
#include <QString>

class QLabel;

class QWidget;
class QApplication;
class QTableView;

// The dark palette, the named styles and the fonts shared by every window.
namespace theme {

inline constexpr QLatin1StringView BG_DARK{"#0d0d0d"};
inline constexpr QLatin1StringView BG_PANEL{"#1a1a1a"};
inline constexpr QLatin1StringView BG_CARD{"#222222"};
inline constexpr QLatin1StringView BG_INPUT{"#1e1e1e"};
inline constexpr QLatin1StringView FG_PRIMARY{"#4caf50"};
inline constexpr QLatin1StringView FG_ACCENT{"#81c784"};
inline constexpr QLatin1StringView FG_TEXT{"#e0e0e0"};
inline constexpr QLatin1StringView FG_DIM{"#888888"};
inline constexpr QLatin1StringView FG_WARN{"#ff7043"};
inline constexpr QLatin1StringView BORDER{"#2d5a2d"};
// The status line's style, its text in `color`.
QString status_style(QLatin1StringView color);
QString status_style(const QString& color);
inline constexpr QLatin1StringView BTN_BG{"#2e7d32"};
inline constexpr QLatin1StringView BTN_HOVER{"#388e3c"};
inline constexpr QLatin1StringView BTN_DANGER{"#c62828"};
inline constexpr QLatin1StringView BTN_DANGER_HOVER{"#d32f2f"};
inline constexpr QLatin1StringView BTN_SECONDARY{"#333333"};
inline constexpr QLatin1StringView BTN_SEC_HOVER{"#444444"};
// The protection status's levels: the title's green, and the log view's
// colours of warnings and errors.
inline constexpr QLatin1StringView STATUS_PROTECTED = FG_PRIMARY;
inline constexpr QLatin1StringView STATUS_RECOMMENDED{"#ffa726"};
inline constexpr QLatin1StringView STATUS_UNPROTECTED{"#ef5350"};

// Named styles, set on a widget as the dynamic property "tstyle".
inline constexpr QLatin1StringView TFrame{"TFrame"};
inline constexpr QLatin1StringView TLabelframe{"TLabelframe"};
inline constexpr QLatin1StringView AccentTButton{"Accent.TButton"};
inline constexpr QLatin1StringView SecondaryTButton{"Secondary.TButton"};
inline constexpr QLatin1StringView DangerTButton{"Danger.TButton"};
inline constexpr QLatin1StringView GreenProgressbar{"green.Horizontal.TProgressbar"};

// Selects the flat base style and installs the named styles process-wide,
// with the focus ring.
void apply(QApplication& app);

// The ring that shows which button or field has the keyboard focus, in every
// window: FOCUS_RING outside the widget's edge, with a thin BG_DARK rim that
// keeps it visible on light backgrounds. It follows focus moved by the
// keyboard or by the program and stays away for a mouse click. One per
// program, a child of the focused widget's window named "focus_ring".
inline constexpr QLatin1StringView FOCUS_RING = FG_PRIMARY;
inline constexpr int FOCUS_RING_MARGIN = 4; // pixels outside the widget
void install_focus_ring(QApplication& app);
// The palette of the dark windows, for what their style sheets do not reach.
QPalette dark_palette();
// Marks a window as one of the dark ones: its menus and pop-up lists take the
// dark palette when they open (a style sheet keeps palettes from passing
// from a window to its pop-ups).
void mark_dark(QWidget* window);
bool is_dark(const QWidget* window);
// Installed by apply(): gives the dark palette to every pop-up of a dark
// window and to every file dialog, whole, as it opens, so that none is half
// dark from the style sheets it inherits. Message boxes keep the platform's.
void install_dark_popups(QApplication& app);

// Gives a widget one of the named styles.
void set_style(QWidget* widget, QLatin1StringView style_name);
QString style_of(const QWidget* widget);

// Fonts by the names the windows use, with substitutes of the same kind.
QFont font(const QString& family, int point_size, bool bold = false);

// A picture at its own size on a background of the given colour.
// A list of whole rows, several selectable, none editable, names cut in
// the middle, without row numbers: the quarantine's and the history's.
void set_up_row_list(QTableView* table);

QLabel* image_label(const QPixmap& picture, const QString& object_name, QLatin1StringView background);

// The rights notice shown in the footer and the About box.
QString rights_terms(); // three lines
QString rights_holder(); // one line
QString rights_footer(); // three lines, for the main window's footer

}
