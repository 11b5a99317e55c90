#pragma once
#include "quarantine/quarantine_store.h"
#include "utils/message_queue.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <memory>

class IoThread;
class QuarantineDialog;
class QWidget;

// The quarantine for the application: its store, its window "Karantän",
// and the moves and deletions of detected files, which run on the I/O
// thread. It tells the application what was done by signals.
class QuarantineController : public QObject {
    Q_OBJECT
public:
    // `window`: the main window, over which the quarantine window opens.
    QuarantineController(file_ops::NativePath folder, IoThread* io, MessageQueuePtr queue, QWidget* window,
                         QObject* parent = nullptr);

    QuarantineStore& store() const { return *store_; }
    // Finishes or rolls back what a crash left; one line each.
    QStringList recover();

    // Shows the window, or raises the one open.
    void open();
    QuarantineDialog* dialog() const;

    // Moves detections into the quarantine, or deletes their files where
    // they are, one after another on the I/O thread. Each ends with `moved`
    // or `deleted`, the batch with `batch_ended`. The batch's number.
    quint64 move_in(const QList<QuarantineStore::Detection>& detections);
    quint64 delete_files(const QList<QuarantineStore::Detection>& detections);
    // Whether a move or deletion of this file is asked for or under way.
    bool busy(const file_ops::NativePath& path) const { return busy_.contains(path.raw()); }
    // Whether any file work of the quarantine is under way, the window's too.
    bool busy() const;

public slots:
    // The window shows the store as it is now.
    void reload();

signals:
    void moved(const QuarantineStore::Detection& detection, const QuarantineStore::Outcome& outcome);
    void deleted(const QuarantineStore::Detection& detection, const QuarantineStore::Outcome& outcome);
    // A batch has ended: how many of its files were tried, how many failed,
    // and the last outcome.
    void batch_ended(quint64 batch, int tried, int failed, const QuarantineStore::Outcome& last);
    // An item restored (true) or deleted for good from the window.
    void item_done(const QuarantineItem& item, bool restored, const file_ops::NativePath& restored_to);
    // Nothing is left under way.
    void idle();

private:
    struct Request {
        quint64 batch = 0;
        bool move = true;
        QuarantineStore::Detection detection;
    };
    struct Batch {
        int left = 0;
        int tried = 0;
        int failed = 0;
    };
    quint64 queue_requests(const QList<QuarantineStore::Detection>& detections, bool move);
    void on_finished(quint64 ticket, const QuarantineStore::Outcome& outcome);

    std::shared_ptr<QuarantineStore> store_;
    IoThread* io_;
    MessageQueuePtr queue_;
    QPointer<QWidget> window_;
    QPointer<QuarantineDialog> dialog_;
    QHash<quint64, Request> requests_; // by ticket
    QHash<quint64, Batch> batches_;
    QHash<QByteArray, int> busy_; // paths asked for, how many times
    quint64 next_batch_ = 0;
};
