#pragma once
#include "quarantine/quarantine_model.h"
#include "quarantine/quarantine_store.h"
#include "utils/message_queue.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>

class IoThread;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;

// The quarantine window "Karantän": one row per item, several selectable;
// restore in place or elsewhere, or delete for good. Every action is one line
// on the queue (and so in the log view and the log file). The file work runs
// on the I/O thread; while an action is under way its buttons are disabled
// and the window says so.
class QuarantineDialog : public QDialog {
    Q_OBJECT
public:
    // Seams for tests; the window uses the platform's folder dialog.
    using FolderChooser = std::function<std::optional<QString>(const QString& title)>;

    QuarantineDialog(std::shared_ptr<QuarantineStore> store, IoThread* io, MessageQueuePtr queue,
                     QWidget* parent = nullptr);

    void reload();
    // Whether an action of this window is under way.
    bool busy() const { return action_.has_value(); }
    // The commands of the three buttons, on the selected rows.
    void restore_selected();
    void restore_selected_to();
    void delete_selected();

    QuarantineModel* model() const { return model_; }
    QTableView* table() const { return table_; }
    FolderChooser choose_folder;

signals:
    // Each item restored (true) or deleted for good (false), as it was
    // before it left the quarantine, and where a restore put it.
    void item_done(const QuarantineItem& item, bool restored, const file_ops::NativePath& restored_to);
    // An action has ended, all its items done.
    void action_ended();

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
    // An action on several items, one at a time on the I/O thread.
    struct Action {
        bool restore = true;
        QStringList ids;
        int next = 0; // the item under way
        std::optional<file_ops::NativePath> place; // restores: the folder chosen
        std::optional<QuarantineItem> before; // the item under way, as it was
        quint64 ticket = 0;
    };
    void begin(Action action);
    // Starts the next item, or ends the action when none is left.
    void step();
    // Restores the item under way to `target` (its original place when none).
    void request_restore(std::optional<file_ops::NativePath> target);
    void on_finished(quint64 ticket, const QuarantineStore::Outcome& outcome);
    // Something is in the way of a restore: another name beside it, or
    // another place. False when the user gave up.
    bool retry_restore(const QuarantineStore::Outcome& outcome);
    void end_action();
    void report(const QuarantineStore::Outcome& outcome);
    void update_buttons();

    std::shared_ptr<QuarantineStore> store_;
    IoThread* io_;
    MessageQueuePtr queue_;
    std::optional<Action> action_;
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
