#pragma once
#include "quarantine/quarantine_model.h"
#include "quarantine/quarantine_store.h"
#include "utils/message_queue.h"

#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;

// The quarantine window "Karantän": one row per item, several selectable;
// restore in place or elsewhere, or delete for good. Every action is one line
// on the queue (and so in the log view and the log file).
class QuarantineDialog : public QDialog {
    Q_OBJECT
public:
    // Seams for tests; the window uses the platform's folder dialog.
    using FolderChooser = std::function<std::optional<QString>(const QString& title)>;

    QuarantineDialog(QuarantineStore& store, MessageQueuePtr queue, QWidget* parent = nullptr);

    void reload();
    // The commands of the three buttons, on the selected rows.
    void restore_selected();
    void restore_selected_to();
    void delete_selected();

    QuarantineModel* model() const { return model_; }
    QTableView* table() const { return table_; }
    FolderChooser choose_folder;
    // Told of each item restored (true) or deleted for good (false), as it
    // was before it left the quarantine, and where a restore put it.
    std::function<void(const QuarantineItem& item, bool restored, const file_ops::NativePath& restored_to)> on_item_done;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QStringList selected_ids() const;
    // Name and threat as wide as they need, up to a share of the table.
    void fit_columns();
    // Asks before known threats go back, naming them.
    bool restore_confirmed(const QStringList& ids);
    // The line under the table that says what the last action did.
    void show_done(const QString& text);
    // The last action's outcomes in one text: the outcome itself for one
    // item, else `several` ("%1 av %2 ...") and the first failure.
    QString summary(const QString& several, int asked) const;
    // Restores one item to `target` (its original place when none), asking
    // for another name or place while something is in the way. False when
    // the user gave up.
    bool restore_one(const QString& id, std::optional<file_ops::NativePath> target);
    void report(const QuarantineStore::Outcome& outcome);
    void update_buttons();

    QuarantineStore& store_;
    MessageQueuePtr queue_;
    QuarantineModel* model_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* empty_label_ = nullptr;
    QPushButton* restore_button_ = nullptr;
    QPushButton* restore_to_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
    QLabel* status_label_ = nullptr;
    QList<QuarantineStore::Outcome> outcomes_; // of the action under way
};
