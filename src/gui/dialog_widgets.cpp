/*
 * Builds and styles the pieces that several dialogs share, and gives them object names so that
 * style rules can pick them out. The functions that create a widget return it without a parent, so
 * the caller must put it in a layout or under a parent that will own it.
 */
#include "gui/dialog_widgets.h"
#include "gui/theme.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

namespace dialog_widgets {

void set_up_window(QDialog* dialog, const QString& object_name, const QString& title)
{
    dialog->setObjectName(object_name);
    // Closing deletes the dialog, so it must be created with new, and a pointer kept to it must be
    // able to notice that it is gone.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    theme::mark_dark(dialog);
}

QString table_window_style(const QString& object_name)
{
    // `object_name` must equal the dialog's own object name, or the background rule matches
    // nothing.
    return QStringLiteral("QDialog#%8 { background-color: %1; }"
                          " QTableView, QTableWidget { color: %2; background-color: %3;"
                          " alternate-background-color: %4; gridline-color: %5; border: 1px solid %5;"
                          " selection-background-color: %6; selection-color: white; }"
                          " QHeaderView::section { color: %7; background-color: %4; border: none;"
                          " border-bottom: 1px solid %5; padding: 4px 6px; font-weight: bold; }")
        .arg(theme::BG_DARK, theme::FG_TEXT, theme::BG_INPUT, theme::BG_PANEL, theme::BORDER, theme::BTN_BG,
             theme::FG_ACCENT, object_name);
}

QLabel* classic_label(const QString& text, const QFont& font, const char* object_name)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(object_name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAutoFillBackground(true);
    return label;
}

QFrame* themed_frame(const char* object_name)
{
    auto* frame = new QFrame;
    frame->setObjectName(QString::fromLatin1(object_name));
    theme::set_style(frame, theme::TFrame);
    return frame;
}

QPushButton* coloured_button(const QString& text, const char* object_name, const char* background, int point_size)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(object_name));
    button->setStyleSheet(QStringLiteral("QPushButton#%1 { background-color: %2; color: white;"
                                         " border: 2px outset %2; padding: 4px 10px; }"
                                         "QPushButton#%1:pressed { border-style: inset; }")
                              .arg(QString::fromLatin1(object_name), QString::fromLatin1(background)));
    button->setFont(theme::font(QStringLiteral("Arial"), point_size, true));
    button->setCursor(Qt::PointingHandCursor);
    // In a QDialog a push button is auto-default unless told otherwise, and Enter could then press
    // it.
    button->setAutoDefault(false);
    return button;
}

void set_char_width(QPushButton* button, int chars)
{
    // The 16 pixels are added once: 10 digits of 8 pixels give 96. A text that needs more gets its
    // size hint instead.
    const int width = button->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 16;
    button->setMinimumWidth(std::max(width, button->sizeHint().width()));
}

}
