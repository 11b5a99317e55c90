#pragma once
#include <QFont>
#include <QString>

class QWidget;
class QApplication;

// The dark palette, the named styles and the fonts shared by every window.
namespace theme {

inline constexpr const char* BG_DARK = "#0d0d0d";
inline constexpr const char* BG_PANEL = "#1a1a1a";
inline constexpr const char* BG_CARD = "#222222";
inline constexpr const char* BG_INPUT = "#1e1e1e";
inline constexpr const char* FG_PRIMARY = "#4caf50";
inline constexpr const char* FG_ACCENT = "#81c784";
inline constexpr const char* FG_TEXT = "#e0e0e0";
inline constexpr const char* FG_DIM = "#888888";
inline constexpr const char* FG_WARN = "#ff7043";
inline constexpr const char* BORDER = "#2d5a2d";
inline constexpr const char* BTN_BG = "#2e7d32";
inline constexpr const char* BTN_HOVER = "#388e3c";
inline constexpr const char* BTN_DANGER = "#c62828";
inline constexpr const char* BTN_DANGER_HOVER = "#d32f2f";
inline constexpr const char* BTN_SECONDARY = "#333333";
inline constexpr const char* BTN_SEC_HOVER = "#444444";

// Named styles, set on a widget as the dynamic property "tstyle".
inline constexpr const char* TFrame = "TFrame";
inline constexpr const char* CardTFrame = "Card.TFrame";
inline constexpr const char* TLabelframe = "TLabelframe";
inline constexpr const char* AccentTButton = "Accent.TButton";
inline constexpr const char* SecondaryTButton = "Secondary.TButton";
inline constexpr const char* DangerTButton = "Danger.TButton";
inline constexpr const char* GreenProgressbar = "green.Horizontal.TProgressbar";

// Selects the flat base style and installs the named styles process-wide.
void apply(QApplication& app);
// Gives a widget one of the named styles.
void set_style(QWidget* widget, const char* style_name);
QString style_of(const QWidget* widget);

// Fonts by the names the windows use, with substitutes of the same kind.
QFont font(const QString& family, int point_size, bool bold = false);

// The rights notice shown in the footer and the About box.
QString rights_terms();   // three lines
QString rights_holder();  // one line
QString rights_footer();  // three lines, for the main window's footer

}
