#include "gui/settings_controller.h"
#include "gui/settings_dialog.h"

#include <QWidget>

SettingsController::SettingsController(const Settings::StandardPaths& paths, QWidget* window, QObject* parent)
    : QObject(parent)
    , settings_(std::make_unique<Settings>(paths))
    , window_(window)
{
}

void SettingsController::open(const std::function<Shown()>& shown)
{
    if (dialog_) {
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    Shown s = shown();
    // The window is the main window's child (it is modal over it); it goes
    // when closed or with the main window, and is closed with this object.
    auto* dialog = new SettingsDialog(*settings_, s.current, std::move(s.false_alarms), s.quarantine_folder,
                                      s.auto_choice, window_);
    connect(dialog, &SettingsDialog::saved, this, &SettingsController::saved);
    connect(this, &QObject::destroyed, dialog, [dialog] { dialog->close(); });
    dialog_ = dialog;
    dialog->show();
}

QDialog* SettingsController::dialog() const
{
    return dialog_.data();
}
