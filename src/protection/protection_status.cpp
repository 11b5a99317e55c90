/*
 * Turns the gathered facts into a protection level with reasons, and words both for display in
 * Swedish. judge() is the centre: it adds a reason for each fact that calls for one, the gravest
 * first, and the highest level among them becomes the status. missed() and last_due() work out
 * whether a scheduled job should have left a run on record by now. Nothing here reads files or the
 * clock; the caller passes in the time.
 */
#include "protection/protection_status.h"

#include <algorithm>

namespace protection {

namespace {

const QString NO_SIGNATURES = QStringLiteral("Inga virusdefinitioner hittades");
const QString THREAT_LEFT = QStringLiteral("1 hot ligger kvar där det hittades");
const QString THREATS_LEFT = QStringLiteral("%1 hot ligger kvar där de hittades");
const QString OLD_SIGNATURES = QStringLiteral("Virusdefinitionerna är %1 dagar gamla");
const QString LAST_SCAN_FAILED = QStringLiteral("Den senaste skanningen misslyckades");
const QString LAST_SCAN_INCOMPLETE = QStringLiteral("Den senaste skanningen var ofullständig");
const QString NO_SCAN_YET = QStringLiteral("Ingen fullständig skanning ännu");
const QString NO_SCAN_FOR = QStringLiteral("Ingen fullständig skanning på %1 dagar");
const QString SCAN_JOB_MISSED = QStringLiteral("Den schemalagda skanningen skulle ha körts %1 men har inte körts");
const QString UPDATE_JOB_MISSED = QStringLiteral("Den schemalagda uppdateringen skulle ha körts %1 men har inte körts");
const QString ENGINE_FAILED = QStringLiteral("ClamAV-motorn (clamd) kunde inte laddas: skanningarna görs med clamscan");
const QString ENGINE_MISSING = QStringLiteral("ClamAV-motorn (clamd) är vald men inte installerad: skanningarna "
                                              "görs med clamscan");

constexpr qint64 DAY = 86400;

// Whole days from `then` to `now`, when more than `days` have passed.
std::optional<qint64> days_over(const QDateTime& then, const QDateTime& now, int days)
{
    const qint64 age = then.secsTo(now);
    // Exactly the limit is not over it, and part days are cut off. With a limit of 7, 604800
    // seconds give nothing, 604801 give 7 and 734400 (8.5 days) give 8. A time in the future gives
    // a negative age and so nothing.
    if (age <= qint64(days) * DAY)
        return std::nullopt;
    return age / DAY;
}

// Judges the latest due time only. due_out is written only when the answer is true, so the caller
// must not read it otherwise.
bool missed(const ScheduledJob& job, const Schedule& s, schedule::Job kind, const QDateTime& now, QDateTime* due_out)
{
    if (!job.enabled)
        return false;
    const QDateTime due = last_due(s, kind, now);
    // Within the grace period the run may still be waiting to start or be under way, so its
    // absence proves nothing yet.
    if (!due.isValid() || due.secsTo(now) <= grace_seconds(kind))
        return false;
    // last_run is when the run started, so a run begun exactly at the due time counts.
    if (job.last_run.isValid() && job.last_run >= due)
        return false;
    // Set up after it was due: it has not missed anything yet. When the
    // scheduler cannot tell since when, only a job that ran before can be late.
    if (job.installed_at.isValid() ? job.installed_at >= due : !job.last_run.isValid())
        return false;
    *due_out = due;
    return true;
}

}

QString level_text(Level level)
{
    switch (level) {
    case Level::Protected:
        return QStringLiteral("Skyddad");
    case Level::ActionRecommended:
        return QStringLiteral("Åtgärd rekommenderas");
    case Level::NotProtected:
        return QStringLiteral("Ej skyddad");
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new level lacks a text.
    return {};
}

QString summary_line(const Status& status)
{
    if (status.reasons.isEmpty())
        return level_text(status.level);
    // The first reason is the gravest because judge() adds those of NotProtected before the
    // others; a new check there must keep that order.
    return QStringLiteral("%1: %2").arg(level_text(status.level), status.reasons.first().text);
}

QString full_line(const Status& status)
{
    QStringList texts;
    for (const Reason& reason : status.reasons)
        texts << reason.text;
    if (texts.isEmpty())
        return level_text(status.level);
    return QStringLiteral("%1: %2").arg(level_text(status.level), texts.join(QStringLiteral("; ")));
}

QString remedy_text(Remedy remedy)
{
    switch (remedy) {
    case Remedy::None:
        return {};
    case Remedy::Update:
        return QStringLiteral("Uppdatera definitioner");
    case Remedy::Scan:
        return QStringLiteral("Snabbskanning");
    case Remedy::OpenQuarantine:
        return QStringLiteral("Öppna karantänen");
    case Remedy::OpenSchedule:
        return QStringLiteral("Öppna schemaläggningen");
    }
    return {};
}

// The latest time at or before `now` when the job should have started, or an invalid time when it
// is off or no day fits. The settings are clock times, so the reckoning is done in local time.
QDateTime last_due(const Schedule& s, schedule::Job job, const QDateTime& now)
{
    if (job == schedule::Job::Scan ? !s.scan.enabled : !s.update.enabled)
        return {};
    const QDateTime local = now.toLocalTime();
    const QDate today = local.date();
    if (job == schedule::Job::Update && s.update.repeat == Schedule::UpdateRepeat::EveryHours) {
        // Hours are counted from midnight, not from the last run: at 17:40 with every 5 hours, 17
        // / 5 * 5 gives 15:00. The lower bound of 1 keeps a setting of 0 from dividing by zero.
        const int hours = std::max(1, s.update.hours);
        return QDateTime(today, QTime(local.time().hour() / hours * hours, 0));
    }
    const QTime at = job == schedule::Job::Scan ? s.scan.time : s.update.time;
    // Eight days are tried, not seven: for a weekly job set to Wednesday 12:00, on a Wednesday at
    // 09:00, today's time is still ahead and the last one lies 7 days back.
    for (int days = 0; days <= 7; ++days) {
        const QDate day = today.addDays(-days);
        if (job == schedule::Job::Scan && s.scan.repeat == Schedule::ScanRepeat::Weekly
            && day.dayOfWeek() != s.scan.weekday)
            continue;
        const QDateTime candidate(day, at);
        if (candidate <= local)
            return candidate;
    }
    return {};
}

qint64 grace_seconds(schedule::Job job)
{
    // A scan is on record only when it has ended, and a home scan may take hours.
    return schedule::randomized_delay_seconds(job) + (job == schedule::Job::Scan ? 6 * 3600 : 3600);
}

Status judge(const Inputs& in, const QDateTime& now)
{
    Status status;
    // Each finding goes through here, and the level is settled only at the end, so a check cannot
    // lower what another one raised.
    const auto add = [&status](Level level, const QString& text, Remedy remedy) {
        status.reasons << Reason{level, text, remedy};
    };

    // What leaves the machine open.
    if (in.databases.isEmpty() && !in.headerless_signatures)
        add(Level::NotProtected, NO_SIGNATURES, Remedy::Update);
    // One threat has a text of its own, as the wording differs from that for several; zero adds
    // nothing.
    if (in.threats_left == 1)
        add(Level::NotProtected, THREAT_LEFT, Remedy::OpenQuarantine);
    else if (in.threats_left > 1)
        add(Level::NotProtected, THREATS_LEFT.arg(in.threats_left), Remedy::OpenQuarantine);

    // What should be done soon.
    if (!in.databases.isEmpty()) {
        // The newest database decides: with one built 30 days ago and one 2 days ago, the
        // signatures count as 2 days old. Headerless signatures have no build time here, so their
        // age is not judged.
        QDateTime newest = in.databases.first().built;
        for (const signature_info::Database& db : in.databases)
            newest = std::max(newest, db.built);
        if (const auto days = days_over(newest, now, signature_info::MAX_AGE_DAYS))
            add(Level::ActionRecommended, OLD_SIGNATURES.arg(*days), Remedy::Update);
    }
    // Judged apart from the age of the last complete scan, so a failed scan today and a complete
    // one long ago give two reasons.
    if (in.last_scan && in.last_scan->outcome == history::Outcome::Failed)
        add(Level::ActionRecommended, LAST_SCAN_FAILED, Remedy::Scan);
    else if (in.last_scan && in.last_scan->outcome == history::Outcome::Incomplete)
        add(Level::ActionRecommended, LAST_SCAN_INCOMPLETE, Remedy::Scan);
    if (!in.last_complete_scan.isValid())
        add(Level::ActionRecommended, NO_SCAN_YET, Remedy::Scan);
    else if (const auto days = days_over(in.last_complete_scan, now, MAX_SCAN_AGE_DAYS))
        add(Level::ActionRecommended, NO_SCAN_FOR.arg(*days), Remedy::Scan);
    // Shared by both jobs: each text uses it only right after missed() has set it.
    QDateTime due;
    if (missed(in.scan_job, in.schedule, schedule::Job::Scan, now, &due))
        add(Level::ActionRecommended, SCAN_JOB_MISSED.arg(schedule::when_text(due, now)), Remedy::OpenSchedule);
    if (missed(in.update_job, in.schedule, schedule::Job::Update, now, &due))
        add(Level::ActionRecommended, UPDATE_JOB_MISSED.arg(schedule::when_text(due, now)), Remedy::OpenSchedule);
    // A missing engine hides a failed one, so at most one engine reason is given.
    if (in.engine_missing)
        add(Level::ActionRecommended, ENGINE_MISSING, Remedy::None);
    else if (in.engine_failed)
        add(Level::ActionRecommended, ENGINE_FAILED, Remedy::None);

    // std::max needs the enumerators of Level to rise with gravity. With no reasons the level
    // stays at the default of Status.
    for (const Reason& reason : status.reasons)
        status.level = std::max(status.level, reason.level);
    return status;
}

}
