/*
 * Asks a yes-or-no question in a modal message box and sets the paths into a text field placed in
 * the box's own grid. The field's height is worked out from measured path widths before the box
 * runs, and the answer is read from the clicked button afterwards.
 */
#include "gui/path_confirmation.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>

namespace {

constexpr int PATHS_WIDTH = 460;
constexpr int MOST_LINES_SHOWN = 8;

}

bool confirm_with_paths(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                        const QStringList& paths, const QString& confirm, const QString& cancel,
                        QMessageBox::ButtonRole confirm_role)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(confirm, confirm_role);
    QPushButton* no = box.addButton(cancel, QMessageBox::RejectRole);
    box.setDefaultButton(no);

    auto* field = new QPlainTextEdit;
    field->setObjectName(QStringLiteral("confirm_paths"));
    field->setReadOnly(true);
    field->setPlainText(paths.join(QLatin1Char('\n')));
    field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    field->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    field->setFixedWidth(PATHS_WIDTH);
    // Tall enough for the wrapped paths, up to a few lines; then it scrolls.
    const QFontMetrics metrics(field->font());
    int lines = 0;
    // Wrapped lines are estimated, with 12 pixels kept off the width: a frame of 1 leaves 460 - 2
    // - 12 = 446, so a path 1000 pixels wide counts as 1 + 1000 / 446 = 3 lines.
    const int usable = PATHS_WIDTH - 2 * field->frameWidth() - 12;
    for (const QString& path : paths)
        lines += 1 + metrics.horizontalAdvance(path) / std::max(1, usable);
    field->setFixedHeight(metrics.lineSpacing() * std::min(std::max(lines, 1), MOST_LINES_SHOWN)
                          + 2 * field->frameWidth() + 10);
    field->setFocusPolicy(Qt::ClickFocus);

    // Below the box's text, in its column; the box's own layout is a grid.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // These stand when the label isn't found by its name: the field then goes to row 1, column
        // 1.
        int row = 0, column = 1, row_span = 1, column_span = 1;
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); label && grid->indexOf(label) >= 0)
            grid->getItemPosition(grid->indexOf(label), &row, &column, &row_span, &column_span);
        grid->addWidget(field, row + 1, column, 1, column_span);
    }
    box.exec();
    // Escape or closing the box isn't `yes`, so it counts as a refusal.
    return box.clickedButton() == yes;
}
