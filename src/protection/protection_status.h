#pragma once
#include "history/history_record.h"
#include "scanner/signature_info.h"
#include "schedule/schedule.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// Whether the machine is protected, judged from what the program knows: its
// signatures, its history of runs, its schedule and its engine.
namespace protection {

enum class Level { Protected, ActionRecommended, NotProtected };

// The one-click remedy offered beside a reason.
enum class Remedy { None, Update, Scan, OpenQuarantine, OpenSchedule };

struct Reason {
    Level level = Level::ActionRecommended;
    QString text; // in Swedish, e.g. "Virusdefinitionerna är 9 dagar gamla"
    Remedy remedy = Remedy::None;
    bool operator==(const Reason&) const = default;
};

struct Status {
    Level level = Level::Protected;
    QList<Reason> reasons; // the worst first
    bool operator==(const Status&) const = default;
};

// "Skyddad", "Åtgärd rekommenderas", "Ej skyddad".
QString level_text(Level level);
// The level and, where there is one, its first reason, on one line.
QString summary_line(const Status& status);
// The level and every reason, on one line: "Åtgärd rekommenderas: a; b".
QString full_line(const Status& status);
// The text of a remedy's button: "Uppdatera definitioner", "Snabbskanning", ...
QString remedy_text(Remedy remedy);

// Older than this, the last complete scan is reported as too long ago.
inline constexpr int MAX_SCAN_AGE_DAYS = 14;

// A scan on record: when it ran and how it ended.
struct ScanOnRecord {
    QDateTime started; // UTC
    QDateTime ended; // UTC
    history::Outcome outcome = history::Outcome::Done;
};

// A job of the schedule as the scheduler and the history know it.
struct ScheduledJob {
    bool enabled = false; // switched on and installed
    QDateTime installed_at; // its last change; invalid when the scheduler cannot tell
    QDateTime last_run; // the start of its last run on record; invalid: none
};

// Everything the judgement looks at, read beforehand.
struct Inputs {
    // The signature databases in use with their build times. Signature files
    // without a header (custom ones) count as present, of unknown age.
    QList<signature_info::Database> databases;
    bool headerless_signatures = false;
    // The last scan of the machine (folders, several targets, quick scan) on
    // record, and the end of the last one of them that was complete.
    std::optional<ScanOnRecord> last_scan;
    QDateTime last_complete_scan;
    // Detected files still where they were found: not moved, deleted,
    // restored by the user or marked as false alarms since.
    int threats_left = 0;
    Schedule schedule;
    ScheduledJob scan_job;
    ScheduledJob update_job;
    // The resident engine was asked for by name and is not installed, or
    // was asked for and could not be loaded the last time.
    bool engine_missing = false;
    bool engine_failed = false;
};

// The status at `now`: the level of the worst reason, the reasons worst first.
Status judge(const Inputs& inputs, const QDateTime& now);

// The last time before `now` the job was due to start by its own rule
// (without the scheduler's random delay); invalid when it is off.
QDateTime last_due(const Schedule& s, schedule::Job job, const QDateTime& now);
// How long after its due time a job's run may come before it is missed:
// the scheduler's random delay and the time a run takes to be on record.
qint64 grace_seconds(schedule::Job job);

}
