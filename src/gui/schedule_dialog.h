#pragma once
#include "config/settings.h"
#include "schedule/schedule.h"

#include <QDialog>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTimeEdit;
class QWidget;

// "Schemaläggning": when a scan and a signature update run by themselves.
// Saving installs the jobs with the desktop's scheduler and stores the
// choices in config.json; where the scheduler does not answer, the window
// says why and offers nothing to save.
class ScheduleDialog : public QDialog {
    Q_OBJECT
public:
    using FolderChooser = std::function<std::optional<QString>(const QString& title)>;
    // The line "Senaste skanning: … — nästa schemalagda: …" for a schedule.
    using GlanceLine = std::function<QString(const Schedule&)>;

    // `executable` is the program the jobs start; `home` the folder a home
    // scan covers.
    ScheduleDialog(Settings& settings, QString executable, QString home, GlanceLine glance, QWidget* parent = nullptr);

    // The choices as the form shows them.
    Schedule form() const;
    void show_schedule(const Schedule& s);
    // Installs and stores the form's choices; false (with a box saying why)
    // when they were not kept.
    bool save();
    // Why the scheduler cannot be used; empty when it can.
    const QString& unavailable() const { return unavailable_; }
    // The schedule that is installed.
    const Schedule& applied() const { return applied_; }

    FolderChooser choose_folder;
    // Shows a warning; a box over the dialog unless a test replaces it.
    std::function<void(const QString&)> warn;

signals:
    // The schedule was installed and stored.
    void schedule_saved(const Schedule& s);

private:
    void update_enabled();
    void refresh_next_runs();
    void add_folder();

    Settings& settings_;
    QString executable_;
    QString home_;
    GlanceLine glance_;
    QString unavailable_;
    Schedule applied_;

    QWidget* form_ = nullptr;
    QCheckBox* scan_enabled_ = nullptr;
    QComboBox* scan_target_ = nullptr;
    QListWidget* scan_folders_ = nullptr;
    QPushButton* add_folder_ = nullptr;
    QPushButton* remove_folder_ = nullptr;
    QComboBox* scan_repeat_ = nullptr;
    QComboBox* scan_weekday_ = nullptr;
    QTimeEdit* scan_time_ = nullptr;
    QCheckBox* update_enabled_ = nullptr;
    QComboBox* update_repeat_ = nullptr;
    QTimeEdit* update_time_ = nullptr;
    QComboBox* update_hours_ = nullptr;
    QCheckBox* catch_up_ = nullptr;
    QLabel* next_runs_ = nullptr;
    QLabel* glance_label_ = nullptr;
    QPushButton* save_button_ = nullptr;
};
