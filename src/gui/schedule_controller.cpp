#include "gui/schedule_controller.h"

#include <QWidget>

ScheduleController::ScheduleController(Settings& settings, QString executable, QString home,
                                       ScheduleDialog::GlanceLine glance, QWidget* window, QObject* parent)
    : QObject(parent)
    , settings_(settings)
    , executable_(std::move(executable))
    , home_(std::move(home))
    , glance_(std::move(glance))
    , window_(window)
{
}

void ScheduleController::open()
{
    if (dialog_) {
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    // The window is the main window's child (it is modal over it); it goes
    // when closed or with the main window, and is closed with this object.
    auto* dialog = new ScheduleDialog(settings_, executable_, home_, glance_, window_);
    connect(dialog, &ScheduleDialog::schedule_saved, this, &ScheduleController::saved);
    connect(this, &QObject::destroyed, dialog, [dialog] { dialog->close(); });
    dialog_ = dialog;
    dialog->show();
}

ScheduleDialog* ScheduleController::dialog() const
{
    return dialog_.data();
}
