/*
 * Gives the program its dark look and its keyboard focus ring. apply() sets the base style and one
 * application-wide style sheet, then installs two event filters on the application: one moves an
 * overlay to the button or field that gains focus, the other puts the dark palette on pop-ups and
 * file dialogs as they are shown. Two dynamic properties carry the state: "tstyle", written by
 * set_style and matched by the style sheet's selectors, and "talvik_dark", written by mark_dark
 * and read when a pop-up opens. The remaining functions build fonts, labels, table settings and
 * notices for the windows.
 */
#include "gui/theme.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QHeaderView>
#include <QTableView>
#include <QWidget>

namespace theme {

namespace {

// The colours go in by two arg calls: the first fills the nine lowest placeholders, %1 to %9, and
// the second the six that are left, %10 to %15, each in list order. So %6 becomes BTN_BG and %10
// becomes BTN_SEC_HOVER. Adding or dropping a placeholder shifts the later ones unless the lists
// are changed to match.
QString style_sheet()
{
    // Tk-like named styles; each is defined once and reused by every window.
    return QStringLiteral(R"(
QFrame[tstyle="TFrame"] { background-color: %1; border: none; }
QFrame[tstyle="Card.TFrame"] { background-color: %2; border: none; }
QGroupBox[tstyle="TLabelframe"] {
  background-color: %3; color: %4; border: 1px groove %5;
  margin-top: 1.4em; padding: 6px;
  font-family: "Segoe UI", "DejaVu Sans", "Noto Sans", sans-serif; font-size: 10pt; font-weight: bold;
}
QGroupBox[tstyle="TLabelframe"]::title {
  subcontrol-origin: margin; subcontrol-position: top left; left: 8px;
  background-color: %3; color: %4;
}
QPushButton[tstyle="Accent.TButton"] {
  background-color: %6; color: white; border: 0px; outline: none;
  padding: 6px 12px; font-family: "Segoe UI", "DejaVu Sans", "Noto Sans", sans-serif;
  font-size: 9pt; font-weight: bold;
}
QPushButton[tstyle="Accent.TButton"]:hover { background-color: %7; }
QPushButton[tstyle="Accent.TButton"]:disabled { background-color: #1b1b1b; color: #555555; }
QPushButton[tstyle="Secondary.TButton"] {
  background-color: %8; color: %9; border: 0px; outline: none;
  padding: 5px 10px; font-family: "Segoe UI", "DejaVu Sans", "Noto Sans", sans-serif;
  font-size: 9pt; font-weight: normal;
}
QPushButton[tstyle="Secondary.TButton"]:hover { background-color: %10; }
QPushButton[tstyle="Secondary.TButton"]:disabled { background-color: #1b1b1b; color: #555555; }
QPushButton[tstyle="Danger.TButton"] {
  background-color: %11; color: white; border: 0px; outline: none;
  padding: 5px 10px; font-family: "Segoe UI", "DejaVu Sans", "Noto Sans", sans-serif;
  font-size: 9pt; font-weight: bold;
}
QPushButton[tstyle="Danger.TButton"]:hover { background-color: %12; }
QPushButton[tstyle="Danger.TButton"]:disabled { background-color: #1b1b1b; color: #555555; }
QProgressBar[tstyle="green.Horizontal.TProgressbar"] {
  background-color: %3; color: %9; border: 1px solid %5; max-height: 14px; min-height: 14px; text-align: center;
}
QProgressBar[tstyle="green.Horizontal.TProgressbar"]::chunk { background-color: %13; }
QScrollBar:vertical { background: %3; border: 1px solid %1; width: 14px; margin: 14px 0 14px 0; }
QScrollBar::handle:vertical { background: %2; min-height: 20px; }
QScrollBar::add-line:vertical { background: %2; height: 14px; subcontrol-position: bottom; subcontrol-origin: margin; }
QScrollBar::sub-line:vertical { background: %2; height: 14px; subcontrol-position: top; subcontrol-origin: margin; }
QScrollBar::up-arrow:vertical, QScrollBar::down-arrow:vertical { width: 6px; height: 6px; background: %14; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
QScrollBar:horizontal { background: %3; border: 1px solid %1; height: 14px; margin: 0 14px 0 14px; }
QScrollBar::handle:horizontal { background: %2; min-width: 20px; }
QScrollBar::add-line:horizontal { background: %2; width: 14px; subcontrol-position: right; subcontrol-origin: margin; }
QScrollBar::sub-line:horizontal { background: %2; width: 14px; subcontrol-position: left; subcontrol-origin: margin; }
QScrollBar::left-arrow:horizontal, QScrollBar::right-arrow:horizontal { width: 6px; height: 6px; background: %14; }
QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }
QCheckBox::indicator, QRadioButton::indicator {
  width: 14px; height: 14px; border: 1px solid %14; background-color: %15;
}
QCheckBox::indicator { border-radius: 2px; }
QRadioButton::indicator { border-radius: 8px; }
QCheckBox::indicator:hover, QRadioButton::indicator:hover { border-color: %4; }
QCheckBox::indicator:checked { background-color: %6; border-color: %13; image: url(:/theme/check_mark.png); }
QRadioButton::indicator:checked {
  border-color: %13;
  background-color: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5,
                                    stop: 0 %13, stop: 0.5 %13, stop: 0.6 %15, stop: 1 %15);
}
QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { border-color: #555555; background-color: #1b1b1b; }
QCheckBox::indicator:checked:disabled { background-color: #2a3a2a; }
)")
        .arg(BG_DARK, BG_CARD, BG_PANEL, FG_ACCENT, BORDER, BTN_BG, BTN_HOVER, BTN_SECONDARY, FG_TEXT)
        .arg(BTN_SEC_HOVER, BTN_DANGER, BTN_DANGER_HOVER, FG_PRIMARY, FG_DIM, BG_INPUT);
}

// Buttons and fields: what takes the keyboard and can show a ring.
bool takes_ring(const QWidget* widget)
{
    return !widget->isWindow()
        && (qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget)
            || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QComboBox*>(widget)
            || qobject_cast<const QAbstractSpinBox*>(widget));
}

// Drawn on top of the focused widget's window, so that no frame between
// them clips it; it follows the widget as it or any of its parents moves.
class FocusRing : public QWidget {
public:
    explicit FocusRing(QWidget* window)
        : QWidget(window)
    {
        setObjectName(QStringLiteral("focus_ring"));
        // The overlay lies over the window's contents, so clicks must pass through it to the
        // widgets below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    QWidget* target() const { return target_; }

    void follow(QWidget* target)
    {
        if (target_ != target) {
            release();
            target_ = target;
            // The parents are watched too, because moving a container shifts the target in the
            // window without the target getting a Move event. The walk stops below the window,
            // whose own moves do not change coordinates inside it.
            for (QWidget* w = target; w && w != parentWidget(); w = w->parentWidget())
                w->installEventFilter(this);
        }
        place();
    }

    void release()
    {
        // With no target the loop does nothing, so releasing twice does no harm.
        for (QWidget* w = target_; w && w != parentWidget(); w = w->parentWidget())
            w->removeEventFilter(this);
        target_ = nullptr;
        hide();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::EnabledChange:
            place();
            break;
        case QEvent::ParentChange:
            // A new parent may put the target in another window, where this ring cannot follow; it
            // is let go until a later focus event places a ring again.
            release();
            break;
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // The half-pixel inset centres the one-pixel pen on the outermost row of pixels, so the
        // rim is not cut off at the edge.
        const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(QColor(BG_DARK), 1));
        painter.drawRect(outer);
        // A two-pixel pen centred two pixels in covers the second and third pixel, right inside
        // the dark rim.
        painter.setPen(QPen(QColor(FOCUS_RING), 2));
        painter.drawRect(QRectF(rect()).adjusted(2, 2, -2, -2));
    }

private:
    void place()
    {
        // A hidden or disabled target keeps its filters, so the ring returns by itself on the
        // target's next Show or EnabledChange event.
        if (!target_ || !target_->isVisible() || !target_->isEnabled()) {
            hide();
            return;
        }
        // The ring is a child of the window, so its position is in window coordinates. With a
        // margin of 4, a 100 by 30 target at (10, 20) gives a ring of 108 by 38 at (6, 16).
        const QPoint at = target_->mapTo(parentWidget(), QPoint(0, 0));
        setGeometry(QRect(at, target_->size())
                        .adjusted(-FOCUS_RING_MARGIN, -FOCUS_RING_MARGIN, FOCUS_RING_MARGIN, FOCUS_RING_MARGIN));
        // Only the ring itself covers anything: the middle shows the widget.
        const QRegion whole(rect());
        // Cutting out all but the outer three pixels leaves just what paintEvent draws, one of rim
        // and two of ring. For that 108 by 38 ring the hole is 102 by 32, so one clear pixel
        // remains around the target. The pen widths and the margin depend on each other here.
        setMask(whole.subtracted(QRegion(rect().adjusted(FOCUS_RING_MARGIN - 1, FOCUS_RING_MARGIN - 1,
                                                         1 - FOCUS_RING_MARGIN, 1 - FOCUS_RING_MARGIN))));
        // Siblings created or raised since the last placing would otherwise cover the ring.
        raise();
        show();
        update();
    }

    // Becomes null when the target is destroyed, which place() and release() both allow for.
    QPointer<QWidget> target_;
};

// Darkens pop-ups of dark windows and file dialogs as they open.
class DarkPopups : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && wants_dark(widget))
                darken(widget);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Message boxes are refused first and file dialogs accepted whoever opened them. Anything else
    // must be of exactly the Popup window type, which leaves out tool tips and ordinary dialogs,
    // and its parent must sit in a window marked by mark_dark.
    static bool wants_dark(const QWidget* window)
    {
        if (qobject_cast<const QMessageBox*>(window))
            return false;
        if (qobject_cast<const QFileDialog*>(window))
            return true;
        const QWidget* opener = window->parentWidget();
        return window->windowType() == Qt::Popup && opener && is_dark(opener->window());
    }
    // Palettes do not pass from a widget to its children under a style
    // sheet: each one is given it.
    static void darken(QWidget* window)
    {
        const QPalette palette = dark_palette();
        window->setPalette(palette);
        // The search covers the whole subtree, not just direct children. A child that is itself a
        // window is passed over, since its own Show event decides about it.
        for (QWidget* child : window->findChildren<QWidget*>())
            if (!child->isWindow())
                child->setPalette(palette);
    }
};

// Watches focus in the whole program and moves the one ring.
class FocusRingKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && takes_ring(widget)) {
                const auto* focus = static_cast<QFocusEvent*>(event);
                if (event->type() == QEvent::FocusOut) {
                    // Only the ring's own target may take it away; focus leaving some other widget
                    // says nothing about it.
                    if (ring_ && ring_->target() == widget)
                        ring_->release();
                } else if (focus->reason() == Qt::MouseFocusReason) {
                    // A click already shows the user where the focus went, so no ring is drawn and
                    // one still standing is removed.
                    if (ring_)
                        ring_->release();
                } else {
                    show_on(widget);
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void show_on(QWidget* widget)
    {
        QWidget* window = widget->window();
        // A ring can only cover widgets of the window it is a child of, so focus in another window
        // needs a new ring.
        if (ring_ && ring_->parentWidget() != window) {
            ring_->release();
            // Deletion waits for the event loop because this runs inside event handling; clearing
            // the pointer at once lets the new ring be made below.
            ring_->deleteLater();
            ring_ = nullptr;
        }
        if (!ring_)
            ring_ = new FocusRing(window);
        ring_->follow(widget);
    }

    QPointer<FocusRing> ring_; // a child of a window, gone with it
};

}

void apply(QApplication& app)
{
    // The application takes ownership of the style object.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setStyleSheet(style_sheet());
    install_focus_ring(app);
    install_dark_popups(app);
}

QPalette dark_palette()
{
    QPalette p;
    // Active and inactive get the same colour, so a window does not change its look when another
    // one comes to the front.
    const auto set = [&p](QPalette::ColorRole role, const QColor& normal, const QColor& disabled) {
        p.setColor(QPalette::Active, role, normal);
        p.setColor(QPalette::Inactive, role, normal);
        p.setColor(QPalette::Disabled, role, disabled);
    };
    const QColor text(FG_TEXT);
    const QColor dim(QStringLiteral("#666666"));
    set(QPalette::Window, QColor(BG_PANEL), QColor(BG_PANEL));
    set(QPalette::WindowText, text, dim);
    set(QPalette::Base, QColor(BG_INPUT), QColor(BG_DARK));
    set(QPalette::AlternateBase, QColor(BG_PANEL), QColor(BG_PANEL));
    set(QPalette::Text, text, dim);
    set(QPalette::PlaceholderText, QColor(FG_DIM), dim);
    set(QPalette::Button, QColor(BTN_SECONDARY), QColor(BG_PANEL));
    set(QPalette::ButtonText, text, dim);
    set(QPalette::BrightText, Qt::white, dim);
    set(QPalette::Highlight, QColor(BTN_BG), QColor(BTN_SECONDARY));
    set(QPalette::HighlightedText, Qt::white, dim);
    set(QPalette::Link, QColor(FG_ACCENT), dim);
    set(QPalette::ToolTipBase, QColor(BG_CARD), QColor(BG_CARD));
    set(QPalette::ToolTipText, text, dim);
    set(QPalette::Light, QColor(BTN_SEC_HOVER), QColor(BTN_SECONDARY));
    set(QPalette::Midlight, QColor(QStringLiteral("#3a3a3a")), QColor(QStringLiteral("#2a2a2a")));
    set(QPalette::Mid, QColor(QStringLiteral("#2a2a2a")), QColor(QStringLiteral("#2a2a2a")));
    set(QPalette::Dark, QColor(QStringLiteral("#111111")), QColor(QStringLiteral("#111111")));
    set(QPalette::Shadow, QColor(Qt::black), QColor(Qt::black));
    return p;
}

void mark_dark(QWidget* window)
{
    // The mark sits on this widget alone and is not inherited, so a caller holding a child must
    // ask is_dark about its window().
    window->setProperty("talvik_dark", true);
}

bool is_dark(const QWidget* window)
{
    // A null window and one never marked both count as not dark, as an unset property converts to
    // false.
    return window && window->property("talvik_dark").toBool();
}

void install_dark_popups(QApplication& app)
{
    const QString name = QStringLiteral("dark_popups");
    // The named child of the application is the record that the filter is in place; a second call
    // ends here, so no Show event is handled twice.
    if (app.findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* filter = new DarkPopups(&app);
    filter->setObjectName(name);
    app.installEventFilter(filter);
}

void install_focus_ring(QApplication& app)
{
    // Once per program, however often the theme is applied.
    const QString name = QStringLiteral("focus_ring_keeper");
    if (app.findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return;
    auto* keeper = new FocusRingKeeper(&app);
    keeper->setObjectName(name);
    app.installEventFilter(keeper);
}

void set_style(QWidget* widget, QLatin1StringView style_name)
{
    widget->setProperty("tstyle", QString(style_name));
    // Selectors on a property are not evaluated again when it changes. Without this pair a widget
    // already polished would keep its former look.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QString style_of(const QWidget* widget)
{
    // Empty for a widget that was never given a named style.
    return widget->property("tstyle").toString();
}

QFont font(const QString& family, int point_size, bool bold)
{
    QFont f;
    QStringList families{family};
    // Just this exact name, capital included, gets the fixed-width substitutes; every other family
    // falls back to sans-serif ones.
    if (family == QLatin1String("Consolas")) {
        families << QStringLiteral("DejaVu Sans Mono") << QStringLiteral("Liberation Mono")
                 << QStringLiteral("Noto Sans Mono") << QStringLiteral("monospace");
        f.setStyleHint(QFont::Monospace);
    } else {
        families << QStringLiteral("DejaVu Sans") << QStringLiteral("Liberation Sans") << QStringLiteral("Noto Sans")
                 << QStringLiteral("sans-serif");
        f.setStyleHint(QFont::SansSerif);
    }
    // Last in the list, so that it serves only characters the text families lack.
    families << QStringLiteral("Noto Color Emoji");
    f.setFamilies(families);
    f.setPointSize(point_size);
    f.setBold(bold);
    return f;
}

QString rights_terms()
{
    return QStringLiteral("Fri programvara under GNU GPL, version 3 eller senare.\n"
                          "Du får använda, ändra och dela den. Inga garantier.\n"
                          "ClamAV® är ett varumärke som tillhör sin respektive ägare.");
}

QString rights_footer()
{
    // The first two pieces form one line, so four pieces make three lines.
    return QStringLiteral("© 2026 TALVIK Antivirus. Fri programvara under GNU General Public License, "
                          "version 3 eller senare.\n"
                          "Du får använda, ändra och dela den; den levereras i befintligt skick, utan garantier.\n"
                          "ClamAV® är ett varumärke som tillhör sin respektive ägare.");
}

QString rights_holder()
{
    return QStringLiteral("© 2026 TALVIK Antivirus");
}

void set_up_row_list(QTableView* table)
{
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    // Cutting in the middle keeps both ends of a long text readable, such as a path's start and
    // its file name.
    table->setTextElideMode(Qt::ElideMiddle);
    table->verticalHeader()->hide();
}

QLabel* image_label(const QPixmap& picture, const QString& object_name, QLatin1StringView background)
{
    // Made without a parent: the caller must put it in a layout or otherwise take ownership.
    auto* label = new QLabel;
    label->setObjectName(object_name);
    label->setPixmap(picture);
    label->setFixedSize(picture.size());
    label->setStyleSheet(QStringLiteral("QLabel { background-color: %1; border: none; }").arg(background));
    return label;
}

}

QString theme::status_style(const QString& color)
{
    // Bare declarations without a selector, meant to be set directly on the status widget.
    return QStringLiteral("color: %1; background-color: %2; border: 1px solid %3; padding: 3px 8px;")
        .arg(color, BG_PANEL, BORDER);
}

QString theme::status_style(QLatin1StringView color)
{
    // The conversion selects the QString overload above; passing the view on as it is would call
    // this function again without end.
    return status_style(QString(color));
}
