/*
 * Gathers the facts that the protection status is judged from. HistoryDigest reads the history
 * file step by step: read() finds out whether the file only grew since last time, take() sorts
 * each new line into runs and actions, and in_place() folds the two into the detections nothing
 * was done about. gather() first brings the digest up to date, then adds signatures, schedule and
 * engine, and filters the detections through still_there(). The digest carries its offset and
 * findings between calls, so the same object must be passed each time for the reading to stay
 * short.
 */
#include "protection/protection_inputs.h"
#include "scanner/clamd_engine.h"
#include "schedule/scheduler.h"

#include <QFile>
#include <QHash>
#include <QTimeZone>
#include <algorithm>

namespace protection {

namespace {

// Enough of the file's start to tell it from a compacted one: its first
// record, whose id is unique.
constexpr qint64 HEAD_SIZE = 256;

QDateTime utc_ms(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

}

bool covers_machine(history::RunKind kind)
{
    return kind == history::RunKind::FolderScan || kind == history::RunKind::TargetsScan
        || kind == history::RunKind::QuickScan;
}

void HistoryDigest::reset()
{
    // The two counters span the digest's whole life and so outlive the clearing; everything else
    // goes back to its initial value.
    const qint64 bytes = bytes_read_;
    const int reads = full_reads_;
    *this = HistoryDigest();
    bytes_read_ = bytes;
    full_reads_ = reads;
}

bool HistoryDigest::read(const history::HistoryStore& store)
{
    QFile file;
    // No file is an empty history and not an error, and whatever was read from an earlier file is
    // forgotten.
    if (!QFile::exists(store.file().to_qstring())) {
        reset();
        return true;
    }
    if (!store.open_for_reading(file))
        return false;
    const qint64 size = file.size();
    // A file shorter than HEAD_SIZE gives a shorter head. Testing with startsWith lets such a file
    // grow without being taken for another one.
    const QByteArray head = file.read(std::min(size, HEAD_SIZE));
    file.close();
    // Compacted or cut: what was read no longer describes the file.
    if (offset_ == 0 || size < offset_ || !head.startsWith(head_)) {
        reset();
        head_ = head;
        ++full_reads_;
    }
    return store.for_each_line(
        [this](qint64 offset, const QByteArray& line) {
            bytes_read_ += line.size() + 1;
            // A line that cannot be read is passed over once a later one is
            // read: the last may be one still being written, read again next time.
            if (line.trimmed().isEmpty() || take(line))
                offset_ = offset + line.size() + 1;
        },
        offset_);
}

bool HistoryDigest::take(const QByteArray& line)
{
    // Searched for in the raw line, so it matches only a record written with no blank around the
    // colon.
    static const QByteArray scheduled = "\"origin\":\"" + history::origin_name(history::Origin::Schedule).toUtf8()
        + '"';
    // The shortcut spares the full parse. A run taken here adds nothing to found_runs_, so a line
    // with detections has to get past it to be counted.
    if (const auto summary = history::quick_run_summary(line)) {
        // A key in quotes followed by a colon cannot occur inside a string.
        take_run(summary->started_ms, summary->ended_ms, summary->kind, summary->outcome, line.contains(scheduled));
        return true;
    }
    history::ParsedLine parsed = history::parse_line(line);
    if (parsed.action) {
        // Kept apart from the runs, as an action is only matched to its detection when in_place()
        // folds them.
        actions_ << std::move(*parsed.action);
        return true;
    }
    if (!parsed.run)
        return false;
    history::RunRecord& run = *parsed.run;
    take_run(run.started.toMSecsSinceEpoch(), run.ended.toMSecsSinceEpoch(), run.kind, run.outcome,
             run.origin == history::Origin::Schedule);
    if (!run.detections.isEmpty()) {
        // Only what the folding and the threats need.
        history::RunRecord kept;
        kept.id = run.id;
        kept.started = run.started;
        kept.kind = run.kind;
        kept.detections = std::move(run.detections);
        found_runs_ << std::move(kept);
    }
    return true;
}

void HistoryDigest::take_run(qint64 started_ms, qint64 ended_ms, history::RunKind kind, history::Outcome outcome,
                             bool scheduled)
{
    if (scheduled) {
        // Two jobs share the schedule, and each scheduled run that is not an update counts for the
        // scan job.
        QDateTime& last = kind == history::RunKind::Update ? last_scheduled_update_ : last_scheduled_scan_;
        const QDateTime started = utc_ms(started_ms);
        if (!last.isValid() || started > last)
            last = started;
    }
    if (!covers_machine(kind))
        return;
    const QDateTime ended = utc_ms(ended_ms);
    // Times are compared, so the lines need not be in order of time; at a tie the later line wins.
    // With a Done scan ended at 10:00 and a Failed one at 12:00, last_scan_ is the failed one and
    // last_complete_scan_ stays at 10:00.
    if (!last_scan_ || ended >= last_scan_->ended)
        last_scan_ = ScanOnRecord{utc_ms(started_ms), ended, outcome};
    if (outcome == history::Outcome::Done && (!last_complete_scan_.isValid() || ended > last_complete_scan_))
        last_complete_scan_ = ended;
}

QList<FoundInPlace> HistoryDigest::in_place() const
{
    if (found_runs_.isEmpty())
        return {};
    // Folding works on a copy, so found_runs_ stays as read and each call can apply all the
    // actions known by then.
    QList<history::RunRecord> runs = found_runs_;
    history::fold_actions(runs, actions_);
    // Per file, its latest detection decides: an earlier one of the same file
    // is the same threat, found again.
    QHash<QByteArray, qsizetype> latest;
    QList<FoundInPlace> found;
    // The loop below lets a later detection overwrite an earlier one, which is right only in order
    // of start. The stable sort keeps runs with equal starts in file order.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const history::RunRecord& a, const history::RunRecord& b) { return a.started < b.started; });
    QList<bool> in_place;
    for (const history::RunRecord& run : runs)
        for (const history::Detection& d : run.detections) {
            // `latest` holds a path's index in both `found` and `in_place`, so the two lists must
            // grow together. A file left in place on Monday but found again and quarantined on
            // Tuesday ends with false and is left out.
            const auto it = latest.constFind(d.path.raw());
            const bool here = d.state == history::DetectionState::InPlace;
            if (it != latest.constEnd()) {
                found[*it] = {d.path, d.signature, run.started};
                in_place[*it] = here;
            } else {
                latest.insert(d.path.raw(), found.size());
                found << FoundInPlace{d.path, d.signature, run.started};
                in_place << here;
            }
        }
    QList<FoundInPlace> kept;
    for (qsizetype i = 0; i < found.size(); ++i)
        if (in_place[i])
            kept << found[i];
    return kept;
}

QList<FoundInPlace> still_there(const QList<FoundInPlace>& found, const QList<FalseAlarms::Mark>& marks)
{
    QList<FoundInPlace> kept;
    for (const FoundInPlace& f : found) {
        file_ops::Info info;
        // A file that cannot be looked at is taken to be there.
        if (file_ops::info_of(f.path, info).ok() && info.kind == file_ops::Kind::Missing)
            continue;
        // Hashing reads the whole file, so it is done only when some mark names this signature.
        // The mark must then match the content too: a changed file, or one that cannot be hashed,
        // stays a threat.
        const bool signature_marked = std::any_of(
            marks.begin(), marks.end(), [&f](const FalseAlarms::Mark& m) { return m.signature == f.signature; });
        if (signature_marked) {
            const std::optional<QByteArray> sha = FalseAlarms::sha256_of(f.path);
            if (sha && std::any_of(marks.begin(), marks.end(), [&](const FalseAlarms::Mark& m) {
                    return m.signature == f.signature && m.sha256 == *sha;
                }))
                continue;
        }
        kept << f;
    }
    return kept;
}

Gathered gather(const Sources& sources, HistoryDigest& digest, const history::HistoryStore& store)
{
    Gathered g;
    Inputs& in = g.inputs;
    if (!sources.signature_folder.isEmpty()) {
        in.databases = signature_info::read_folder(sources.signature_folder);
        // Tells a folder whose signatures carry no readable header from one without signatures;
        // only the latter counts as unprotected.
        in.headerless_signatures = in.databases.isEmpty() && sources.folder_can_detect;
    }
    // Must come before the digest is asked for anything. If the read fails, the digest still
    // answers with what it had.
    digest.read(store);
    in.last_scan = digest.last_scan();
    in.last_complete_scan = digest.last_complete_scan();
    in.schedule = sources.schedule;
    for (const schedule::Job job : {schedule::Job::Scan, schedule::Job::Update}) {
        ScheduledJob& j = job == schedule::Job::Scan ? in.scan_job : in.update_job;
        j.enabled = job == schedule::Job::Scan ? sources.schedule.scan.enabled : sources.schedule.update.enabled;
        // When the scheduler does not tell since when, installed_at keeps its default, and the
        // judgement then relies on the last run instead.
        if (j.enabled)
            if (const auto at = scheduler::installed_at(job))
                j.installed_at = *at;
        j.last_run = digest.last_scheduled(job);
    }
    // A missing engine counts only when it was asked for by name.
    in.engine_missing = sources.engine_asked && !ClamdEngine::locate(sources.clamscan_path);
    in.engine_failed = sources.engine_failed;
    const QList<FoundInPlace> found = digest.in_place();
    // The marks are loaded only when there is something to compare them with.
    if (!found.isEmpty())
        g.found = still_there(found, FalseAlarms(sources.false_alarms_file).load());
    in.threats_left = static_cast<int>(g.found.size());
    return g;
}

}
