#include "history/run_recorder.h"
#include "quarantine/detection.h"
#include "scanner/scan_output.h"
#include "scanner/signature_info.h"

#include <QRegularExpression>
#include <cmath>

namespace history {

namespace {

// How the runs end, as their runners and the application say it.
struct EndText {
    bool whole; // the whole text, or its beginning
    const char16_t* text;
    Outcome outcome;
};

const EndText SCAN_ENDS[] = {
    {true, u"Skanning klar", Outcome::Done},
    {false, u"Skanning klar: ", Outcome::Done},
    {false, u"Skanning av mapp klar: ", Outcome::Done},
    {false, u"Snabbskanning klar: ", Outcome::Done},
    {true, u"Skanning avbruten", Outcome::Stopped},
    {true, u"Snabbskanning avbruten", Outcome::Stopped},
    {false, u"Skanning avbruten: ", Outcome::Stopped},
    {false, u"Skanning misslyckades: ", Outcome::Failed},
    {false, u"Snabbskanning misslyckades: ", Outcome::Failed},
};
const EndText UPDATE_ENDS[] = {
    {true, u"Uppdatering klar", Outcome::Done},
    {true, u"Uppdatering avbruten", Outcome::Stopped},
    {false, u"Uppdatering avbruten: ", Outcome::Stopped},
    {true, u"Uppdatering misslyckades", Outcome::Failed},
};

// What could not be scanned, and why: the warnings and errors that say so.
const char16_t* const NOT_SCANNED_MARKS[] = {
    u" kunde inte läsas och skannades inte ",
    u" skannades inte helt/alls: ",
    u"ClamAV kunde inte skanna: ",
    u"Filen kunde inte läsas: ",
    u"ClamAV-motorn kunde inte läsa ",
    u"] ERROR: ",
    u"Åtkomst nekad: ",
    u"Timeout vid skanning av: ",
    u"Hoppar över (finns inte): ",
};

const QString FALLBACK_START = QStringLiteral("Skannar med clamscan: ");
// Made at first use: the parser's constant is another file's static.
const QString& summary_header()
{
    static const QString header = QString::fromLatin1(ScanOutputParser::SUMMARY_HEADER);
    return header;
}
const QString NOT_SCANNED_MORE = QStringLiteral("och %1 till som inte sparas i historiken");

// "[14:03:22] Scanned files: 12" -> key and value.
const QRegularExpression SUMMARY_LINE(QStringLiteral("^\\[[^\\]]*\\] ([A-Za-z ]+): (.*)$"));
const QRegularExpression DATA_AMOUNT(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?) ?([KMGT]?i?B)"));

qint64 bytes_of(const QString& amount)
{
    const auto m = DATA_AMOUNT.match(amount.trimmed());
    if (!m.hasMatch())
        return 0;
    const double value = m.captured(1).toDouble();
    const QChar unit = m.captured(2).at(0);
    const QString units = QStringLiteral("BKMGT");
    const int power = unit == QLatin1Char('B') ? 0 : int(units.indexOf(unit));
    return qint64(std::llround(value * std::pow(1024.0, power)));
}

bool matches(const EndText& end, const QString& text)
{
    const QStringView t(end.text);
    return end.whole ? QStringView(text) == t : text.startsWith(t);
}

}

RunRecorder::RunRecorder(std::shared_ptr<HistoryStore> store)
    : store_(std::move(store))
{
}

void RunRecorder::begin(const Start& start, const QDateTime& now)
{
    if (active_)
        finish();
    run_ = RunRecord{};
    run_.id = new_run_id();
    run_.started = now.toUTC();
    run_.kind = start.kind;
    run_.origin = start.origin;
    run_.targets = start.targets;
    run_.engine = start.engine;
    run_.signature_versions = start.signature_versions;
    active_ = true;
    in_summary_ = false;
    not_scanned_left_out_ = 0;
    seen_end_.reset();
    last_error_.clear();
}

std::optional<Outcome> RunRecorder::end_outcome(RunKind kind, MessageKind message_kind, const QString& text)
{
    if (message_kind == MessageKind::Info || message_kind == MessageKind::Clean || message_kind == MessageKind::Infected
        || is_internal(message_kind))
        return std::nullopt;
    if (is_scan(kind)) {
        for (const EndText& end : SCAN_ENDS)
            if (matches(end, text))
                return end.outcome;
    } else {
        for (const EndText& end : UPDATE_ENDS)
            if (matches(end, text))
                return end.outcome;
    }
    return std::nullopt;
}

QStringList RunRecorder::signature_versions(const QList<signature_info::Database>& databases)
{
    QStringList versions;
    for (const signature_info::Database& db : databases)
        versions << QStringLiteral("%1 %2").arg(db.name).arg(db.version);
    return versions;
}

void RunRecorder::read_summary_line(const QString& text)
{
    const auto m = SUMMARY_LINE.match(text);
    if (!m.hasMatch()) {
        in_summary_ = false;
        return;
    }
    const QString key = m.captured(1);
    if (key == QLatin1String("Scanned files"))
        run_.files_scanned += m.captured(2).trimmed().toLongLong();
    else if (key == QLatin1String("Data scanned"))
        run_.bytes_scanned += bytes_of(m.captured(2));
}

bool RunRecorder::observe(const QueueMessage& message)
{
    if (!active_)
        return false;
    const MessageKind kind = message.type_or_default();
    if (is_internal(kind))
        return false;
    const QString text = message.message_or_default();
    switch (kind) {
    case MessageKind::Infected:
        if (const auto path = detection::path_of(message))
            run_.detections << Detection{*path, detection::signature_of(message), DetectionState::InPlace, {}};
        break;
    case MessageKind::Info:
        // The scanner's summary: the header, then its lines; a run of several
        // areas has one for each.
        if (text == summary_header())
            in_summary_ = true;
        else if (in_summary_)
            read_summary_line(text);
        break;
    case MessageKind::Status:
        run_.status = text;
        break;
    case MessageKind::Error:
        last_error_ = text;
        [[fallthrough]];
    case MessageKind::Warning:
        if (is_scan(run_.kind) && text.startsWith(FALLBACK_START))
            run_.engine = QStringLiteral("clamscan");
        for (const char16_t* mark : NOT_SCANNED_MARKS) {
            if (!text.contains(QStringView(mark)))
                continue;
            if (run_.not_scanned.size() < NOT_SCANNED_KEPT)
                run_.not_scanned << text;
            else
                ++not_scanned_left_out_;
            break;
        }
        break;
    default:
        break;
    }
    if (kind != MessageKind::Info)
        in_summary_ = false;
    if (const auto end = end_outcome(run_.kind, kind, text)) {
        seen_end_ = end;
        run_.status = text;
        finish(*end);
        return true;
    }
    return false;
}

std::optional<RunRecord> RunRecorder::finish(std::optional<Outcome> outcome, const std::optional<QString>& status,
                                             const QDateTime& now)
{
    if (!active_)
        return std::nullopt;
    active_ = false;
    run_.ended = now.toUTC();
    if (run_.ended < run_.started)
        run_.ended = run_.started; // a clock set back meanwhile
    if (!outcome)
        outcome = seen_end_ ? *seen_end_ : last_error_.isEmpty() ? Outcome::Done : Outcome::Failed;
    run_.outcome = *outcome;
    if (status)
        run_.status = *status;
    else if (!seen_end_ && run_.outcome == Outcome::Failed && !last_error_.isEmpty())
        run_.status = last_error_;
    if (signature_versions_at_end)
        run_.signature_versions = signature_versions_at_end();
    if (not_scanned_left_out_ > 0)
        run_.not_scanned << NOT_SCANNED_MORE.arg(not_scanned_left_out_);
    QString error;
    const bool written = store_ && store_->append(run_, &error);
    if (on_recorded)
        on_recorded(run_, written, error);
    return run_;
}

}
