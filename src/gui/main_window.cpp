#include "gui/main_window.h"

#include <QCloseEvent>
#include <QProgressBar>

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("root"));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (close_handler) {
        event->ignore(); // the handler destroys the window itself
        close_handler();
        return;
    }
    QWidget::closeEvent(event);
}

void IndeterminateBar::start()
{
    if (!is_running())
        bar_->setRange(0, 0);
}

void IndeterminateBar::stop()
{
    bar_->setRange(0, 1);
    bar_->setValue(0);
}

bool IndeterminateBar::is_running() const
{
    return bar_->minimum() == 0 && bar_->maximum() == 0;
}
