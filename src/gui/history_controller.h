#pragma once
#include "history/history_store.h"
#include "history/run_recorder.h"
#include "quarantine/quarantine_store.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>

class HistoryDialog;
class IoThread;
class QWidget;

// The history for the application: its store, the recorders of the scans
// and the updates, its window "Historik", and the records of runs and of
// actions on detections (appended on the I/O thread). The window's detection buttons
// and every failure to write reach the application by signals.
class HistoryController : public QObject {
    Q_OBJECT
public:
    HistoryController(file_ops::NativePath folder, IoThread* io, QWidget* window, QObject* parent = nullptr);

    const std::shared_ptr<history::HistoryStore>& store() const { return store_; }
    history::RunRecorder& scan_recorder() const { return *scan_recorder_; }
    history::RunRecorder& update_recorder() const { return *update_recorder_; }
    const std::shared_ptr<history::RunRecorder>& scan_recorder_ptr() const { return scan_recorder_; }
    const std::shared_ptr<history::RunRecorder>& update_recorder_ptr() const { return update_recorder_; }

    // Shows the window, or raises the one open.
    void open();
    HistoryDialog* dialog() const;

    // Puts an action on record; a failure is told by `write_failed`.
    void append(const history::ActionRecord& action);

public slots:
    // The window shows what was added since it last read.
    void refresh();

signals:
    void write_failed(const QString& error);
    // A run's record or an action was written (or its writing ended).
    void recorded();
    // The window's detection buttons.
    void move_requested(const QuarantineStore::Detection& detection);
    void delete_requested(const QuarantineStore::Detection& detection);
    void show_in_folder_requested(const QuarantineStore::Detection& detection);
    void copy_path_requested(const QuarantineStore::Detection& detection);

private:
    // Runs `append` on the I/O thread; a failure is told by `write_failed`.
    void write(std::function<bool(history::HistoryStore&, QString*)> append);

    std::shared_ptr<history::HistoryStore> store_;
    std::shared_ptr<history::RunRecorder> scan_recorder_;
    std::shared_ptr<history::RunRecorder> update_recorder_;
    IoThread* io_;
    QPointer<QWidget> window_;
    QPointer<HistoryDialog> dialog_;
    QSet<quint64> appends_; // tickets of the appends under way
};
