#pragma once
#include "history/history_record.h"
#include "history/history_store.h"
#include "utils/message_queue.h"

#include <QDateTime>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace account {
class RunAccount;
}

namespace signature_info {
struct Database;
}

namespace history {

// Writes the record of one run from the messages the run posts, whoever
// shows them: the window's dispatcher and a run without a window feed it
// alike. Begun with what is known at the start, it reads the detections,
// the scanner's summaries, what could not be scanned and the status lines
// from the messages, sees the run's end in its typed end message, and then
// appends the record. A run that ends without one (its worker done, the
// program closed) is ended by finish().
class RunRecorder {
public:
    struct Start {
        RunKind kind = RunKind::FolderScan;
        Origin origin = Origin::Window;
        QStringList targets;
        QString engine; // "clamd", "clamscan", "freshclam"
        QStringList signature_versions; // see signature_versions() below
    };

    explicit RunRecorder(std::shared_ptr<HistoryStore> store);

    // Opens a run; one still open is ended first, as finish() ends it.
    void begin(const Start& start, const QDateTime& now = QDateTime::currentDateTimeUtc());
    bool active() const { return active_; }
    RunKind kind() const { return run_.kind; }

    // One message of the run; true when it was the run's end and the record
    // has been written (or its writing has failed: see on_recorded), or
    // handed to `write`.
    bool observe(const QueueMessage& message);

    // Ends the open run: with `outcome` when given, else as its messages
    // told (an end text seen, or an error: misslyckades, or klar); `status`
    // replaces the last status text when given. The record, or nothing when
    // no run was open.
    std::optional<RunRecord> finish(std::optional<Outcome> outcome = std::nullopt,
                                    const std::optional<QString>& status = std::nullopt,
                                    const QDateTime& now = QDateTime::currentDateTimeUtc());

    // The signatures as they are after an update, for its record.
    void set_signature_versions(const QStringList& versions) { run_.signature_versions = versions; }

    // The run so far.
    const RunRecord& current() const { return run_; }
    const std::shared_ptr<HistoryStore>& store() const { return store_; }

    // When set, the signatures as they are at the run's end (an update's).
    std::function<QStringList()> signature_versions_at_end;

    // After each record: whether it was written, and why not.
    std::function<void(const RunRecord& run, bool written, const QString& error)> on_recorded;
    // Where each finished record goes, when set: it writes the record (on a
    // thread of its own, say) and tells what became of it; on_recorded is
    // then not called. Otherwise the record is appended to the store here.
    std::function<void(const RunRecord& run)> write;

    // "daily 27500", "main 62", ... as a record keeps them.
    static QStringList signature_versions(const QList<signature_info::Database>& databases);

    // What a record keeps of a long list of what could not be scanned.
    static constexpr qsizetype NOT_SCANNED_KEPT = 100;

private:
    // Ends a scan run with its closed account.
    void take(const account::RunAccount& run, const QDateTime& now = QDateTime::currentDateTimeUtc());

    std::shared_ptr<HistoryStore> store_;
    RunRecord run_;
    bool active_ = false;
    std::optional<Outcome> seen_end_;
    QString last_error_;
};

}
