#pragma once
#include "history/history_model.h"
#include "history/history_store.h"
#include "gui/history_export_dialog.h"
#include "quarantine/quarantine_store.h"

#include <QDialog>
#include <QLocale>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTableWidget;

// The history window "Historik": the runs newest first, filtered by
// "Bara med hot" and by text; the selected run's details with its
// detections and what became of them; the quarantine's actions on a
// detection; "Exportera…" writes the runs the list shows, or those marked,
// as CSV or JSON.
class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    // What the detection buttons do: the application's own commands, which
    // also put the action on record.
    struct Actions {
        std::function<void(const QuarantineStore::Detection&)> move_to_quarantine;
        std::function<void(const QuarantineStore::Detection&)> delete_file;
        std::function<void(const QuarantineStore::Detection&)> show_in_folder;
        std::function<void(const QuarantineStore::Detection&)> copy_path;
    };
    // Seam for tests: the file to export to, absent when the user gave up.
    // The window uses the platform's save dialog.
    using FileChooser = std::function<std::optional<QString>(const QString& title, const QString& suggested_name)>;

    HistoryDialog(std::shared_ptr<history::HistoryStore> store, Actions actions, QWidget* parent = nullptr);

    // Reads the whole history afresh, or only what was added since.
    void reload();
    void refresh();
    // Asks what to export and how ("Exportera historik"), then for the file:
    // the runs the list shows, or the marked ones. The outcome is said in
    // the window.
    void export_runs();
    // Writes the runs chosen to a file the user names.
    void export_chosen(const HistoryExportDialog::Choice& choice);

    history::HistoryModel* model() const { return model_; }
    QTableView* table() const { return table_; }
    QLineEdit* filter_field() const { return filter_; }
    QCheckBox* only_threats_box() const { return only_threats_; }
    QLabel* details() const { return details_; }
    QTableWidget* detections() const { return detections_; }
    QLabel* message() const { return message_; }
    // The selected run, as shown in the details.
    const std::optional<history::RunRecord>& shown_run() const { return shown_; }
    FileChooser choose_export_file;
    // The locale whose spreadsheets the CSV is made for, by default.
    QLocale export_locale;

private:
    void show_selected();
    void show_run(const std::optional<history::RunRecord>& run);
    void update_buttons();
    void update_count();
    void keep_selection(const std::function<void()>& change);
    std::optional<QuarantineStore::Detection> selected_detection() const;
    void act(const std::function<void(const QuarantineStore::Detection&)>& action);

    std::shared_ptr<history::HistoryStore> store_;
    Actions actions_;
    history::HistoryModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QCheckBox* only_threats_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* details_ = nullptr;
    QTableWidget* detections_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* quarantine_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QPushButton* show_button_ = nullptr;
    QPushButton* copy_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    std::optional<history::RunRecord> shown_;
};
