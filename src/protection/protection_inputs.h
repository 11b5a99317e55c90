#pragma once
#include "history/history_store.h"
#include "protection/protection_status.h"
#include "quarantine/false_alarms.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// Reading what the judgement needs: the history in one pass, and then only
// what was appended since; the signatures, the schedule and the engine.
namespace protection {

// A detected file that the history still tells is where it was found.
struct FoundInPlace {
    file_ops::NativePath path;
    QString signature;
    QDateTime run_started; // UTC
};

// What the history tells the judgement. The first read goes through the
// file once; later reads take only the lines appended since, and read the
// whole file again only when it was replaced (compacted) or cut.
class HistoryDigest {
public:
    // False when the file exists and cannot be read; what was read stays.
    bool read(const history::HistoryStore& store);

    const std::optional<ScanOnRecord>& last_scan() const { return last_scan_; }
    const QDateTime& last_complete_scan() const { return last_complete_scan_; }
    // The start of the last run on record that the schedule started.
    const QDateTime& last_scheduled(schedule::Job job) const
    {
        return job == schedule::Job::Scan ? last_scheduled_scan_ : last_scheduled_update_;
    }
    // Each detected file's latest detection, when nothing was done to it
    // since, in the order of their runs.
    QList<FoundInPlace> in_place() const;

    // How many bytes the reads have gone through, and how many whole reads.
    qint64 bytes_read() const { return bytes_read_; }
    int full_reads() const { return full_reads_; }

private:
    void reset();
    // One record; false when the line is none.
    bool take(const QByteArray& line);
    void take_run(qint64 started_ms, qint64 ended_ms, history::RunKind kind, history::Outcome outcome, bool scheduled);

    qint64 offset_ = 0; // where the next read starts: after the last whole record
    QByteArray head_; // the file's first bytes, to tell a replaced file
    std::optional<ScanOnRecord> last_scan_;
    QDateTime last_complete_scan_;
    QDateTime last_scheduled_scan_;
    QDateTime last_scheduled_update_;
    // Only the runs that found something, with the actions, for folding.
    QList<history::RunRecord> found_runs_;
    QList<history::ActionRecord> actions_;
    qint64 bytes_read_ = 0;
    int full_reads_ = 0;
};

// Whether a run of `kind` looks at the machine for the judgement: a folder,
// several targets or the quick scan; a single file does not.
bool covers_machine(history::RunKind kind);

// Of the files found in place, those still there (a file gone since is no
// threat left) and not marked as false alarms of the signature that found them.
QList<FoundInPlace> still_there(const QList<FoundInPlace>& found, const QList<FalseAlarms::Mark>& marks);

// What the program knows, as the window's settings tell where to look.
struct Sources {
    QString signature_folder; // the folder the scanner reads; empty when not configured
    bool folder_can_detect = false; // it holds signatures of its own (headerless ones count)
    Schedule schedule;
    bool engine_asked = false; // the resident engine chosen by name
    bool engine_failed = false; // the resident engine in use could not be loaded the last time
    QString clamscan_path;
    QString false_alarms_file;
};

// Reads everything but the threats the program itself knows more of (the
// caller filters `found` with what it did in this session and sets
// threats_left). Runs off the GUI thread: it reads files.
struct Gathered {
    Inputs inputs;
    QList<FoundInPlace> found;
};
Gathered gather(const Sources& sources, HistoryDigest& digest, const history::HistoryStore& store);

}
