#pragma once
#include "platform/file_ops.h"
#include "utils/text_safety.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The records of the history: one per run and one per thing done to a
// detected file later. Each is one line of JSON in the history file.
namespace history {

// What ran. A scan of several targets at once is a kind of its own.
enum class RunKind { FileScan, FolderScan, TargetsScan, QuickScan, Update };
// Who started it.
enum class Origin { Window, CommandLine, Schedule };
// How it ended: "klar", "misslyckades", "avbruten", "ofullständig" (ended,
// but something was not scanned).
enum class Outcome { Done, Failed, Stopped, Incomplete };
// What was done to a detected file after the run.
enum class ActionKind { Quarantined, Restored, Deleted, RemovedFromQuarantine };
// What has become of a detected file, as the actions on record tell.
enum class DetectionState { InPlace, Quarantined, Restored, Deleted, RemovedFromQuarantine };

// The texts the program shows.
QString kind_text(RunKind kind);
QString origin_text(Origin origin);
QString outcome_text(Outcome outcome);
QString state_text(DetectionState state);
// The names in the file.
QString kind_name(RunKind kind);
QString origin_name(Origin origin);
QString outcome_name(Outcome outcome);
QString action_name(ActionKind action);
std::optional<RunKind> kind_from_name(const QString& name);
std::optional<Origin> origin_from_name(const QString& name);
std::optional<Outcome> outcome_from_name(const QString& name);
std::optional<ActionKind> action_from_name(const QString& name);
DetectionState state_after(ActionKind action);
bool is_scan(RunKind kind);

// A detection of a run: the file exactly as the file system named it.
struct Detection {
    Detection() = default;
    Detection(file_ops::NativePath found, QString signature_name, DetectionState state_now = DetectionState::InPlace,
              QDateTime state_time = {})
        : path(std::move(found))
        , signature(std::move(signature_name))
        , state(state_now)
        , state_at(std::move(state_time))
    {
    }
    file_ops::NativePath path;
    QString signature;
    // Folded in from the action records when the history is read.
    DetectionState state = DetectionState::InPlace;
    QDateTime state_at; // when the last action was done; invalid while in place
    file_ops::NativePath restored_to; // where a restore put it, when not back in its place
    QString shown_path() const { return text_safety::escape_path(path); }
};

// A detection's state as the window shows it: "återställd till /ny/plats"
// for a restore to another place.
QString shown_state(const Detection& detection);

struct RunRecord {
    QString id; // 16 hex digits, unique in the file
    QDateTime started; // UTC
    QDateTime ended; // UTC
    RunKind kind = RunKind::FolderScan;
    Origin origin = Origin::Window;
    QStringList targets; // as they were given; empty for a quick scan or an update
    QString engine; // "clamd", "clamscan" or "freshclam"
    QStringList signature_versions; // "daily 27500", ...
    qint64 files_scanned = 0;
    qint64 bytes_scanned = 0;
    QStringList not_scanned; // what could not be scanned and why, as the run said it
    QList<Detection> detections;
    Outcome outcome = Outcome::Done;
    QString status; // the run's last status text
    qint64 duration_ms() const { return started.msecsTo(ended); }
};

struct ActionRecord {
    QDateTime at; // UTC
    ActionKind action = ActionKind::Quarantined;
    file_ops::NativePath path; // the detected file's path
    QString signature;
    QString item_id; // the quarantine item, when there is one
    QString run_id; // the run the detection came from, when known
    file_ops::NativePath restored_to; // a restore to another place: where the file went
};

// A new run id: random, 16 hex digits.
QString new_run_id();

// One line of the file, without its line break. Texts that are not valid
// UTF-8 cannot occur (they come from QString); paths go as base64 of their
// raw form beside the shown form.
QByteArray to_line(const RunRecord& run);
QByteArray to_line(const ActionRecord& action);

// A line read back: a run, an action, or nothing (with the reason).
struct ParsedLine {
    std::optional<RunRecord> run;
    std::optional<ActionRecord> action;
    QString error; // empty when the line was read
};
ParsedLine parse_line(const QByteArray& line);

// What the list of runs needs of a run without detections, read from its
// line without building the whole record (a long history is listed several
// times faster so). Absent for any other line, or one not in the form this
// program writes: the caller then reads it whole with parse_line.
struct RunSummary {
    QString id;
    qint64 started_ms = 0; // since the epoch, UTC
    qint64 ended_ms = 0;
    RunKind kind = RunKind::FolderScan;
    Outcome outcome = Outcome::Done;
    QStringList targets;
    QString status;
};
std::optional<RunSummary> quick_run_summary(const QByteArray& line);

// The time a record was written, for compaction: the run's end, the action's
// time. Invalid when the line is not a record.
QDateTime record_time(const QByteArray& line);

// "2026-12-17T14:40:21.123Z" and back.
QString time_text(const QDateTime& utc);
QDateTime time_from_text(const QString& text);

}
