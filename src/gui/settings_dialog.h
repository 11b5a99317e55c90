#pragma once
#include "config/settings.h"
#include "quarantine/false_alarms.h"

#include <QDialog>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

// The window "Inställningar": how scans run (Skanning), what they leave out
// (Undantag), the files marked as false alarms (Falsklarm), the engine
// (Motor) and the start at login (Start). Its values are checked when it is saved, each fault told beside
// its field; nothing changes until then, and a cancel changes nothing.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Seams for tests; the window uses the platform's folder dialog.
    using FolderChooser = std::function<std::optional<QString>(const QString& title)>;

    // `current`: the scan settings in use. `quarantine_folder`: always
    // excluded, shown as such. `auto_choice`: the engine "auto" would choose
    // on this machine now.
    SettingsDialog(Settings& settings, const ScanSettings& current, FalseAlarms false_alarms,
                   const QString& quarantine_folder, ScanEngine auto_choice, QWidget* parent = nullptr);

    // Checks every field; with a fault, tells it beside the field, shows its
    // section and returns false. Otherwise stores and saves everything and
    // emits saved().
    bool save();
    // Adds the exclusion field's text to the list, or tells why it is not.
    bool add_exclusion();
    void choose_exclusion_folder();
    void remove_selected_exclusion();
    void remove_selected_false_alarm();

    FolderChooser choose_folder;
    // Asks whether exclusions that leave nothing to scan are to be saved
    // all the same; the window asks with a message box.
    using Confirmation = std::function<bool(const QString& text)>;
    Confirmation confirm_exclusions;
    // Writes (true) or removes (false) the entry that starts the program at
    // login; empty on success, otherwise why not. The window writes the
    // platform's entry for this program with --background, in its folder.
    using AutostartWriter = std::function<QString(bool on)>;
    AutostartWriter write_autostart;

signals:
    void saved();

private:
    QWidget* scanning_page(const ScanSettings& current);
    QWidget* exclusions_page(const ScanSettings& current);
    QWidget* false_alarms_page();
    QWidget* engine_page(const ScanSettings& current);
    QWidget* startup_page();
    void show_error(QLabel* label, const std::optional<QString>& message);
    void update_buttons();
    void fill_false_alarms();

    Settings& settings_;
    FalseAlarms false_alarms_;
    QString quarantine_folder_;
    ScanEngine auto_choice_;
    QList<FalseAlarms::Mark> marks_;
    bool marks_changed_ = false;

    QTabWidget* tabs_ = nullptr;
    QCheckBox* pua_ = nullptr;
    QCheckBox* archives_ = nullptr;
    QLineEdit* max_file_ = nullptr;
    QLabel* max_file_error_ = nullptr;
    QLineEdit* max_scan_ = nullptr;
    QLabel* max_scan_error_ = nullptr;
    QComboBox* on_detection_ = nullptr;
    QListWidget* exclude_list_ = nullptr;
    QLineEdit* exclude_entry_ = nullptr;
    QLabel* exclude_error_ = nullptr;
    QPushButton* exclude_remove_ = nullptr;
    QListWidget* false_alarm_list_ = nullptr;
    QLabel* false_alarms_empty_ = nullptr;
    QPushButton* false_alarm_remove_ = nullptr;
    QComboBox* engine_ = nullptr;
    QCheckBox* preload_ = nullptr;
    QCheckBox* autostart_ = nullptr;
    QCheckBox* tray_ = nullptr;
    QLabel* save_error_ = nullptr;
};
