/*
 * Keeps the tally of one scan run and turns it into the Swedish lines shown when the run ends. The
 * filling methods only add to counters, lists and flags. outcome() derives the result from those
 * on each call, so nothing stores a verdict that could go stale. summary_line() and end_status()
 * both start from that outcome, pick a text template by it and take their tone from tone_of().
 * end_lines() gathers the finished texts, and reads the elapsed time that close() sets, so close()
 * has to come first.
 */
#include "account/run_account.h"
#include "utils/counted.h"
#include "utils/text_safety.h"

#include <utility>

namespace account {

namespace {

// Where a template has several markers, the texts go in through one arg() call with all values.
// That replaces the markers in a single pass, so a path that itself contains "%2" is left as it
// is. The numbers follow the argument order, not the place in the sentence: FOLDER_INCOMPLETE
// shows %2 before %1.
const QString SUMMARY = QStringLiteral("Sammanfattning: %1 — %2");
const QString SUMMARY_DONE = QStringLiteral("%1 (%2) på %3");
const QString SUMMARY_STOPPED = QStringLiteral("avbruten efter %1");
const QString SUMMARY_STOPPED_OF = QStringLiteral("avbruten efter %1 av %2");
const QString SUMMARY_FAILED = QStringLiteral("misslyckades efter %1 (%2)");
const QString NO_THREATS = QStringLiteral("inga hot");
const QString THREATS = QStringLiteral("%1 hot");
const QString NOT_SCANNED = QStringLiteral("%1 kunde inte skannas");
const QString VANISHED = QStringLiteral("%1 försvann under skanningen");
const QString EXCLUDED = QStringLiteral("%1 undantagna i inställningarna");
const QString FALSE_ALARMS = QStringLiteral("%1 tidigare markerade som falsklarm");
const QString SPECIAL = QStringLiteral("%1 specialfiler (ingen data) hoppades över");

const QString FILE_CLEAN = QStringLiteral("Skanning klar");
const QString FILE_FOUND = QStringLiteral("Skanning klar: %1 hittades");
const QString FILE_INCOMPLETE = QStringLiteral("Skanning klar, men filen kunde inte skannas: %1");
const QString FILE_FAILED = QStringLiteral("Skanning misslyckades: %1");
const QString FOLDER_CLEAN = QStringLiteral("Skanning av mapp klar: %1");
const QString FOLDER_FOUND = QStringLiteral("Skanning av mapp klar: %1 — %2 hittades");
const QString FOLDER_INCOMPLETE = QStringLiteral("Skanning av mapp klar, men %2 kunde inte skannas: %1");
const QString FOLDER_NOTHING = QStringLiteral(
    "Skanning av mapp klar, men inget skannades: allt är undantaget i inställningarna: %1");
const QString FOLDER_FAILED = QStringLiteral("Skanning misslyckades: %1");
const QString STOPPED = QStringLiteral("Skanning avbruten");
const QString TARGETS_CLEAN = QStringLiteral("Skanning klar: %1 mål skannade");
const QString TARGETS_FAILED = QStringLiteral("Skanning misslyckades: %1 av %2 mål kunde inte skannas");
const QString QUICK_CLEAN = QStringLiteral("Snabbskanning klar: %1 områden skannade");
const QString QUICK_FAILED = QStringLiteral("Snabbskanning misslyckades: %1 av %2 områden kunde inte skannas");
const QString QUICK_STOPPED = QStringLiteral("Snabbskanning avbruten");
const QString FOUND_AFTER = QStringLiteral(" — %1 hittades");
const QString INCOMPLETE_AFTER = QStringLiteral(", men %1 kunde inte skannas");
const QString NOTHING_AFTER = QStringLiteral(", men inget skannades: allt är undantaget i inställningarna");
const QString FAILED_BECAUSE = QStringLiteral("Skanning misslyckades: %1");
const QString QUICK_FAILED_BECAUSE = QStringLiteral("Snabbskanning misslyckades: %1");

const QString NOT_SCANNED_WARNING = QStringLiteral("%1 kunde inte skannas: %2");
const QString NOT_SCANNED_MORE = QStringLiteral(" och %1 till");

// Only exactly one takes the singular: "1 fil", but "0 filer" and "2 filer".
QString files(qint64 count)
{
    return grouped_number(count) + (count == 1 ? QStringLiteral(" fil") : QStringLiteral(" filer"));
}

QString threats_text(qint64 count)
{
    return THREATS.arg(grouped_number(count));
}

// QString::number ignores the locale and writes a point, so swapping that one character gives the
// Swedish form: 2.14 becomes "2,1".
QString decimal(double value)
{
    return QString::number(value, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
}

}

RunAccount::RunAccount(Kind kind, QList<QByteArray> targets, QString engine)
    : kind_(kind)
    , targets_(std::move(targets))
    , engine_(std::move(engine))
{
}

void RunAccount::scanned(qint64 bytes_read)
{
    ++files_scanned_;
    // A negative size adds nothing, so the byte total never shrinks, but the file still counts as
    // scanned.
    bytes_scanned_ += std::max<qint64>(0, bytes_read);
}

// Counts the file through scanned() itself, so a caller that also calls scanned() for the same
// file would count it twice.
void RunAccount::threat(const file_ops::NativePath& path, const QString& signature, qint64 bytes_read)
{
    scanned(bytes_read);
    threats_.append({path, signature});
}

void RunAccount::not_scanned(const QByteArray& path, Reason reason, const QString& detail)
{
    // The first report of a path wins. A later one with another reason changes neither the total
    // nor the counts by reason, so those two always add up.
    if (not_scanned_paths_.contains(path))
        return;
    not_scanned_paths_.insert(path);
    ++not_scanned_count_;
    ++by_reason_[static_cast<int>(reason)];
    // Only the list of details is capped. With 1200 paths the count says 1200 while the list holds
    // the first 1000, so totals must come from the count and not from the list's size.
    if (not_scanned_.size() < NOT_SCANNED_KEPT)
        not_scanned_.append({path, reason, detail});
}

void RunAccount::vanished()
{
    ++vanished_;
}

void RunAccount::excluded(qint64 count)
{
    excluded_ += count;
}

// Goes through scanned() but leaves the threat list alone, so a run whose only detections are
// false alarms can still end as Clean.
void RunAccount::false_alarm(qint64 bytes_read)
{
    scanned(bytes_read);
    ++false_alarms_;
}

void RunAccount::special()
{
    ++special_;
}

// A single failed item is enough to make the whole run Failed, however many others were scanned.
void RunAccount::item_failed(const QString& reason)
{
    ++items_failed_;
    if (item_failure_.isEmpty())
        item_failure_ = reason;
}

void RunAccount::fail(const QString& reason)
{
    // outcome() recognises a failure by this text not being empty, so an empty reason is replaced;
    // otherwise the failure would go unseen. The first reason is kept, as later ones are often
    // only its consequences.
    if (failure_.isEmpty())
        failure_ = reason.isEmpty() ? QStringLiteral("okänt fel") : reason;
}

void RunAccount::stop()
{
    stopped_ = true;
}

void RunAccount::close(qint64 elapsed_ms)
{
    // A second close keeps the time of the first.
    if (closed_)
        return;
    elapsed_ms_ = elapsed_ms;
    closed_ = true;
}

// Vanished and special files do not count against completeness. An empty folder with no exclusions
// is complete, and so is a run with 3 files scanned and 5 excluded; 0 scanned and 5 excluded is
// not.
bool RunAccount::complete() const
{
    if (stopped_ || !failure_.isEmpty() || items_failed_ > 0 || not_scanned_count_ > 0)
        return false;
    // Nothing scanned because the settings left everything out is no scan.
    return !(files_scanned_ == 0 && excluded_ > 0);
}

// The order of the tests is the order of precedence: a stop hides a failure, and a failure hides
// entries that were not scanned. Threats come last, so a run with both threats and unscanned
// entries is Incomplete, and callers must look at threats() to learn of the finds.
Outcome RunAccount::outcome() const
{
    if (stopped_)
        return Outcome::Stopped;
    if (!failure_.isEmpty() || items_failed_ > 0)
        return Outcome::Failed;
    if (!complete())
        return Outcome::Incomplete;
    return threats_.isEmpty() ? Outcome::Clean : Outcome::Threats;
}

// The switch has no default, so a compiler that checks enum switches can point out a new outcome.
// Threats and Failed leave it for the shared return below.
EndLine::Tone RunAccount::tone_of(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Clean:
        return EndLine::Tone::Good;
    case Outcome::Incomplete:
    case Outcome::Stopped:
        return EndLine::Tone::Warning;
    case Outcome::Threats:
    case Outcome::Failed:
        break;
    }
    return EndLine::Tone::Bad;
}

QString RunAccount::shown_target() const
{
    // value(0) gives an empty array when there are no targets, where at(0) would be an invalid
    // access.
    return text_safety::escape_bytes(targets_.value(0));
}

QStringList RunAccount::targets() const
{
    QStringList shown;
    for (const QByteArray& target : targets_)
        shown << text_safety::escape_bytes(target);
    return shown;
}

EndLine RunAccount::summary_line() const
{
    const Outcome end = outcome();
    const QString done = files(files_scanned_);
    QString head;
    switch (end) {
    case Outcome::Stopped:
        // A total of -1 means the tree was not counted, while 0 is a real total. With 3 scanned of
        // 10 this reads "avbruten efter 3 av 10 filer"; the noun comes from the total alone.
        head = total_files_ >= 0 ? SUMMARY_STOPPED_OF.arg(grouped_number(files_scanned_), files(total_files_))
                                 : SUMMARY_STOPPED.arg(done);
        break;
    case Outcome::Failed:
        head = SUMMARY_FAILED.arg(done, size_text(bytes_scanned_));
        break;
    default:
        head = SUMMARY_DONE.arg(done, size_text(bytes_scanned_), duration_text(elapsed_ms_));
        break;
    }
    QStringList parts;
    // The threat part is there even at zero, so the text after the dash is never empty. The parts
    // that follow appear only when their count is above zero.
    parts << (threats_.isEmpty() ? NO_THREATS : threats_text(threats_.size()));
    if (not_scanned_count_ > 0)
        parts << NOT_SCANNED.arg(counted::files_or_folders(not_scanned_count_));
    if (vanished_ > 0)
        parts << VANISHED.arg(files(vanished_));
    if (excluded_ > 0)
        parts << EXCLUDED.arg(grouped_number(excluded_));
    if (false_alarms_ > 0)
        parts << FALSE_ALARMS.arg(grouped_number(false_alarms_));
    if (special_ > 0)
        parts << SPECIAL.arg(grouped_number(special_));
    return {tone_of(end), SUMMARY.arg(head, parts.join(QStringLiteral(", ")))};
}

EndLine RunAccount::end_status() const
{
    const Outcome end = outcome();
    const QString found = threats_text(threats_.size());
    const QString missing = counted::files_or_folders(not_scanned_count_);
    const bool nothing = not_scanned_count_ == 0; // incomplete only by the exclusions
    const qint64 items = targets_.size();
    QString text;
    switch (kind_) {
    case Kind::File:
        switch (end) {
        case Outcome::Clean:
            text = FILE_CLEAN;
            break;
        case Outcome::Threats:
            text = FILE_FOUND.arg(found);
            break;
        case Outcome::Incomplete:
            text = FILE_INCOMPLETE.arg(shown_target());
            break;
        case Outcome::Failed:
            text = FILE_FAILED.arg(shown_target());
            break;
        case Outcome::Stopped:
            text = STOPPED;
            break;
        }
        break;
    case Kind::Folder:
        switch (end) {
        case Outcome::Clean:
            text = FOLDER_CLEAN.arg(shown_target());
            break;
        case Outcome::Threats:
            text = FOLDER_FOUND.arg(shown_target(), found);
            break;
        case Outcome::Incomplete:
            text = nothing ? FOLDER_NOTHING.arg(shown_target()) : FOLDER_INCOMPLETE.arg(shown_target(), missing);
            // Incomplete outranks Threats in outcome(), so the finds have to be added here or the
            // status would not mention them.
            if (!threats_.isEmpty())
                text += FOUND_AFTER.arg(found);
            break;
        case Outcome::Failed:
            text = FOLDER_FAILED.arg(shown_target());
            break;
        case Outcome::Stopped:
            text = STOPPED;
            break;
        }
        break;
    case Kind::Targets:
    case Kind::QuickScan: {
        const bool quick = kind_ == Kind::QuickScan;
        switch (end) {
        case Outcome::Clean:
        case Outcome::Threats:
        case Outcome::Incomplete:
            // The three outcomes share one opening and grow by appending: first what was not
            // scanned, then the threats. The added pieces begin with their own comma or dash, so
            // the order here is the order in the sentence.
            text = (quick ? QUICK_CLEAN : TARGETS_CLEAN).arg(items);
            if (end == Outcome::Incomplete)
                text += nothing ? NOTHING_AFTER : INCOMPLETE_AFTER.arg(missing);
            if (!threats_.isEmpty())
                text += FOUND_AFTER.arg(found);
            break;
        case Outcome::Failed:
            // Failed has two sources. Failed items are reported by number, such as 1 of 3, and
            // take precedence; the reason given to fail() is shown only when no item failed.
            // Chained arg() calls are fine for the counts, since digits cannot contain a marker.
            text = items_failed_ > 0 ? (quick ? QUICK_FAILED : TARGETS_FAILED).arg(items_failed_).arg(items)
                                     : (quick ? QUICK_FAILED_BECAUSE : FAILED_BECAUSE).arg(failure_);
            break;
        case Outcome::Stopped:
            text = quick ? QUICK_STOPPED : STOPPED;
            break;
        }
        break;
    }
    }
    return {tone_of(end), text};
}

QString RunAccount::reason_text(Reason reason)
{
    switch (reason) {
    case Reason::NoAccess:
        return QStringLiteral("ingen åtkomst till mappen");
    case Reason::Unreadable:
        return QStringLiteral("kunde inte läsas");
    case Reason::SizeLimit:
        return QStringLiteral("över en storleksgräns");
    case Reason::ArchiveLimit:
        return QStringLiteral("arkivet är packat djupare än gränsen");
    case Reason::PathTooLong:
        return QStringLiteral("sökvägen är längre än systemet tillåter");
    case Reason::Encrypted:
        return QStringLiteral("krypterat innehåll som ClamAV inte kunde granska");
    case Reason::EngineError:
        break;
    }
    // Serves EngineError, and also gives any value outside the enum a text.
    return QStringLiteral("ClamAV-motorn kunde inte skanna den");
}

namespace {

QString entry_text(const NotScanned& entry)
{
    // A detail takes the place of the general reason text; the two are not joined.
    const QString why = entry.detail.isEmpty() ? RunAccount::reason_text(entry.reason) : entry.detail;
    return QStringLiteral("%1 (%2)").arg(text_safety::escape_bytes(entry.path), why);
}

}

QString RunAccount::not_scanned_warning(int named) const
{
    if (not_scanned_count_ == 0)
        return QString();
    QStringList shown;
    for (qsizetype i = 0; i < std::min<qsizetype>(named, not_scanned_.size()); ++i)
        shown << entry_text(not_scanned_.at(i));
    QString text = NOT_SCANNED_WARNING.arg(counted::files_or_folders(not_scanned_count_),
                                           shown.join(QStringLiteral(", ")));
    // The rest is worked out from the full count, not the capped list: 1200 entries with 3 named
    // leaves " och 1197 till".
    if (not_scanned_count_ > shown.size())
        text += NOT_SCANNED_MORE.arg(not_scanned_count_ - shown.size());
    return text;
}

// Covers the kept entries only, so it returns at most NOT_SCANNED_KEPT texts and says nothing of
// the rest.
QStringList RunAccount::not_scanned_texts() const
{
    QStringList texts;
    for (const NotScanned& entry : not_scanned_)
        texts << entry_text(entry);
    return texts;
}

EndLines end_lines(const RunAccount& account)
{
    EndLines lines;
    lines.not_scanned = account.not_scanned_warning();
    lines.summary = account.summary_line();
    lines.status = account.end_status();
    lines.status_written = account.outcome() != Outcome::Stopped;
    return lines;
}

QString size_text(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 byte").arg(bytes);
    const char* units[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // The limit of 3 keeps the index inside the four units, so sizes past 1024 TB stay in TB. 1536
    // bytes gives "1,5 kB"; 3 MiB is divided once more and gives "3,0 MB".
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(decimal(value), QLatin1String(units[unit]));
}

QString duration_text(qint64 ms)
{
    if (ms < 60'000)
        return QStringLiteral("%1 s").arg(decimal(static_cast<double>(ms) / 1000.0));
    // Whole-number division drops the remainder instead of rounding: 65 900 ms is 65 s, shown as
    // "1 min 5 s". From an hour on the seconds go too, so 3725 s becomes "1 h 2 min".
    const qint64 seconds = ms / 1000;
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

}
