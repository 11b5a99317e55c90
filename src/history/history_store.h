#pragma once
#include "history/history_record.h"
#include "platform/file_ops.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace history {

// The history file: "history.jsonl" in the per-user folder, one JSON record
// per line, only ever appended to. Each record is one write followed by a
// sync, under a lock shared with every other instance of the program; a
// line that a crash cut short is skipped when read (one console line says
// so) and the next record starts on a line of its own. Compaction writes the
// records still wanted to a new file and renames it over the old one, so a
// reader always sees one whole file or the other.
class HistoryStore {
public:
    // The steps of appending and of compacting, for the fault seam.
    enum class Step { AppendWrite, AppendSync, CompactWrite, CompactSync, CompactRename, CompactSyncFolder };
    // Called before each step; returning false makes it fail as an I/O error
    // would. Tests also end the process from it.
    using FaultHook = std::function<bool(Step)>;

    explicit HistoryStore(file_ops::NativePath folder);

    // The per-user folder (Settings::user_dir()).
    static file_ops::NativePath default_folder();
    static const QString FILE_NAME;
    const file_ops::NativePath& folder() const { return folder_; }
    file_ops::NativePath file() const;

    // Appends one record; false with the reason (Swedish, one line) when it
    // could not be written whole.
    bool append(const RunRecord& run, QString* error = nullptr);
    bool append(const ActionRecord& action, QString* error = nullptr);

    // Everything on record, in the order written, with the actions folded
    // into the runs' detections. Lines that cannot be read are skipped.
    struct Contents {
        QList<RunRecord> runs;
        QList<ActionRecord> actions;
        int skipped_lines = 0;
    };
    Contents read() const;

    // The last run on record (of the scans only, when asked), read from the
    // end of the file: cheap however long the history is. It looks at most
    // LAST_RUN_BOUND bytes back from the end (absent when the run is further
    // back or the line is longer); `bytes_read` tells how many it read.
    static constexpr qint64 LAST_RUN_BOUND = 16 << 20;
    std::optional<RunRecord> last_run(bool scans_only = false, qint64* bytes_read = nullptr) const;
    std::optional<RunRecord> last_scan() const { return last_run(true); }

    // The one run whose line starts at `offset` (as the index found it),
    // with the actions folded in; absent when the file has changed there.
    std::optional<RunRecord> run_at(qint64 offset, const QString& id) const;

    // Drops the records older than `days` days before `now` (and lines that
    // cannot be read among them). The file is rewritten only when something
    // goes. Records are in the order written, so only its oldest part is read.
    struct Compaction {
        int dropped = 0;
        bool rewritten = false;
        QString error; // empty when it went well or nothing was to be done
    };
    Compaction compact(int days, const QDateTime& now = QDateTime::currentDateTimeUtc());

    // Opens the history file for reading so that a compaction may rename
    // the new file over it meanwhile (on Windows it is shared for deletion,
    // where a rename over an open file still waits for it to be closed); the
    // reader goes on reading the old one.
    bool open_for_reading(QFile& file) const;

    // Calls `line` for each line of the file from `from` on (the start of a
    // line) with the offset it starts at; the last line is passed even when a
    // crash left it without its end. False when the file exists and cannot be read.
    bool for_each_line(const std::function<void(qint64 offset, const QByteArray& line)>& line, qint64 from = 0) const;

    FaultHook fault_hook;

private:
    bool append_line(const QByteArray& line, QString* error);
    bool step(Step s) const { return !fault_hook || fault_hook(s); }

    file_ops::NativePath folder_;
};

// Folds the actions into the detections of the runs: an action on a
// quarantine item belongs where the item's move went; any other to the run
// it names or, when it names none, to the latest run that found the same
// file and began before the action. The last action decides the state.
void fold_actions(QList<RunRecord>& runs, const QList<ActionRecord>& actions);

// Reports lines that could not be read, as one console line.
class SkippedLines {
public:
    void add(qint64 line_number, const QString& reason);
    // A line found by where it starts (read from the end, its number is unknown).
    void add_at(qint64 offset, const QString& reason);
    int count() const { return count_; }
    // The console line, when any were skipped.
    void report(const file_ops::NativePath& file) const;

private:
    int count_ = 0;
    QStringList first_;
};

}
