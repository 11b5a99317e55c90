/*
 * Fills a table of runs from a line-based history file, reading backwards from its end for older
 * runs and forwards from the last position for appended ones. Both directions hand their lines to
 * take_line, which counts runs, sets detections and actions aside and passes each run through the
 * filter in add_row; insert_rows then merges the new rows into the sorted list. Runs the filter
 * drops are not kept, so a changed filter has to start over with reload. fetchMore and go_on_later
 * both drive read_older, with wanted_ and whole_ deciding when it stops. Detection states are
 * worked out by fold when run asks for a record that has detections.
 */
#include "history/history_model.h"
#include "history/history_export.h"
#include "utils/counted.h"
#include "utils/text_safety.h"

#include <QFile>
#include <QTimer>
#include <algorithm>
#include <string_view>

namespace history {

namespace {

const QString QUICK_SCAN_TARGET = QStringLiteral("Kritiska områden");
const QString UPDATE_TARGET = QStringLiteral("Virusdefinitioner");
constexpr qint64 CHUNK = 256 * 1024;

// The fixed labels stand in for the two kinds that are not described by their paths. The result is
// both displayed and searched by the filter.
QString shown_target(RunKind kind, const QStringList& targets)
{
    if (kind == RunKind::QuickScan)
        return QUICK_SCAN_TARGET;
    if (kind == RunKind::Update)
        return UPDATE_TARGET;
    return counted::name_paths(targets, 1);
}

// Reads at most 4096 bytes, enough to recognise the file by. A file that cannot be opened gives an
// empty array, which compares unequal to a remembered non-empty line and so leads read_newer to
// reload.
QByteArray first_line_of(const HistoryStore& store)
{
    QFile f;
    if (!store.open_for_reading(f))
        return {};
    return f.readLine(4096);
}

}

HistoryModel::HistoryModel(std::shared_ptr<HistoryStore> store, QObject* parent)
    : QAbstractTableModel(parent)
    , store_(std::move(store))
{
}

bool HistoryModel::newer(const Row& a, const Row& b)
{
    // Newest first; of two with the same start, the one written later.
    return a.started_ms != b.started_ms ? a.started_ms > b.started_ms : a.offset > b.offset;
}

void HistoryModel::reload()
{
    // The rows are replaced between begin and end, so restart must not announce insertions of its
    // own. resetting_ is raised just for endResetModel, because a listener may call fetchMore from
    // inside that signal.
    beginResetModel();
    restart();
    resetting_ = true;
    endResetModel();
    resetting_ = false;
    emit read_progress();
    go_on_later();
}

void HistoryModel::restart()
{
    rows_.clear();
    texts_.clear();
    with_detections_.clear();
    detections_of_.clear();
    older_actions_.clear();
    newer_actions_.clear();
    // With no detections and no actions held there is nothing to fold.
    folded_ = true;
    runs_read_ = 0;
    wanted_ = PAGE;
    // Taken together with the size below: read_newer later compares both to tell an appended file
    // from a replaced one.
    first_line_ = first_line_of(*store_);
    QFile f;
    const qint64 size = store_->open_for_reading(f) ? f.size() : 0;
    // All three marks start at the end of the file: nothing is read yet, and the line being looked
    // for ends there. An unreadable file counts as size 0.
    read_end_ = line_end_ = scan_from_ = size;
    // Must be cleared before read_older, which returns at once when whole_ is set.
    whole_ = false;
    read_older(SLICE_BYTES, true);
    rows_.shrink_to_fit();
}

void HistoryModel::refresh()
{
    read_newer();
}

void HistoryModel::read_newer()
{
    const qint64 size = QFile(store_->file().to_qstring()).size();
    // A shorter file or another first line means the stored offsets no longer point at the same
    // records, so appending to the present rows would mix two files.
    if (size < read_end_ || first_line_of(*store_) != first_line_) {
        reload();
        return;
    }
    if (size == read_end_)
        return;
    std::vector<Row> found;
    SkippedLines skipped;
    qint64 end = read_end_;
    store_->for_each_line(
        [&](qint64 at, const QByteArray& line) {
            // The added 1 is for the line end. A line of 49 bytes at offset 100 gives 150; if the
            // file stops at 149 without a line end, the minimum taken below brings it back to 149.
            end = at + line.size() + 1;
            take_line(at, line, true, found, skipped);
        },
        read_end_);
    skipped.report(store_->file());
    // The next read goes on from the end of what was read; a last line
    // without its end stays skipped, as the next record starts a line of its own.
    read_end_ = std::min(end, QFile(store_->file().to_qstring()).size());
    insert_rows(found, false);
    emit read_progress();
}

// Stops at whichever comes first: the budget, enough rows, or the start of the file. Budget and
// rows are checked between chunks, so a chunk once begun is finished and the list can pass
// wanted_. With 256 KiB chunks, a slice of 4 MiB is at most 16 of them.
void HistoryModel::read_older(qint64 budget, bool in_reset)
{
    if (whole_)
        return;
    QFile f;
    if (!store_->open_for_reading(f)) {
        // Marking the file as read to the end keeps canFetchMore and go_on_later from asking again
        // and again.
        whole_ = true;
        return;
    }
    std::vector<Row> found;
    SkippedLines skipped;
    QByteArray block;
    QByteArray line;
    const auto read_at = [&f](qint64 at, qint64 length, QByteArray& into) {
        into.resize(qsizetype(length));
        return f.seek(at) && f.read(into.data(), length) == length;
    };
    const auto enough = [&] { return qsizetype(rows_.size() + found.size()) >= wanted_; };
    // Backwards a chunk at a time, each byte looked at once; a line that
    // reaches past the chunk is read whole from the file when its start is found.
    while (scan_from_ > 0 && budget > 0 && !enough()) {
        const qint64 from = std::max<qint64>(0, scan_from_ - CHUNK);
        if (!read_at(from, scan_from_ - from, block)) {
            whole_ = true; // what cannot be read is not waited for
            break;
        }
        budget -= block.size();
        qsizetype i = block.size();
        for (;;) {
            // Searches only the part before the last hit, so lines come out newest first. For a
            // file "{a}\n{bcd}\n" of 10 bytes the hits are 9 and 3: first the empty line at 10,
            // then the 5 bytes at 4, and the 3 bytes at 0 are left for the step after the loop.
            const size_t hit = std::string_view(block.constData(), size_t(i)).rfind('\n');
            if (hit == std::string_view::npos)
                break;
            i = qsizetype(hit);
            const qint64 start = from + i + 1;
            // The line lies wholly inside the block when its end is not past the block's end.
            // fromRawData then avoids a copy, but the array points into block, so take_line must
            // not keep it beyond the call.
            if (line_end_ <= scan_from_)
                take_line(start, QByteArray::fromRawData(block.constData() + i + 1, qsizetype(line_end_ - start)),
                          false, found, skipped);
            else if (read_at(start, line_end_ - start, line))
                take_line(start, line, false, found, skipped);
            line_end_ = from + i;
        }
        scan_from_ = from;
    }
    // The first line has no line end before it, so the loop cannot find its start; offset 0 serves
    // as one.
    if (scan_from_ == 0 && !whole_) {
        if (line_end_ > 0 && read_at(0, line_end_, line))
            take_line(0, line, false, found, skipped);
        line_end_ = 0;
        whole_ = true;
    }
    skipped.report(store_->file());
    insert_rows(found, in_reset);
    if (!in_reset)
        emit read_progress();
}

// Sorts one line into a row, a set of detections, an action or a skipped line. Blank lines, among
// them the empty one after the file's last line end, are passed over without being reported.
// newer_part tells the reading direction, which decides the list an action joins.
void HistoryModel::take_line(qint64 offset, const QByteArray& line, bool newer_part, std::vector<Row>& found,
                             SkippedLines& skipped)
{
    if (std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; }))
        return;
    // The cheap reader handles runs without detections; a line it declines is not necessarily bad
    // and goes through the full parser.
    if (auto summary = quick_run_summary(line)) {
        ++runs_read_;
        add_row(*summary, {}, offset, found);
        return;
    }
    ParsedLine parsed = parse_line(line);
    if (parsed.run) {
        ++runs_read_;
        const RunRecord& r = *parsed.run;
        const RunSummary summary{
            r.id, r.started.toMSecsSinceEpoch(), r.ended.toMSecsSinceEpoch(), r.kind, r.outcome, r.targets, r.status};
        // Kept before the filter is applied, so fold also sees runs the list leaves out. The id,
        // start and detections are enough for it; the other fields are read again from the file by
        // run.
        if (!r.detections.isEmpty()) {
            RunRecord kept;
            kept.id = r.id;
            kept.started = r.started;
            kept.detections = r.detections;
            detections_of_.insert(r.id.toULongLong(nullptr, 16), offset);
            with_detections_[offset] = std::move(kept);
            folded_ = false;
        }
        add_row(summary, r.detections, offset, found);
    } else if (parsed.action) {
        (newer_part ? newer_actions_ : older_actions_) << std::move(*parsed.action);
        folded_ = false;
    } else {
        skipped.add_at(offset, parsed.error);
    }
}

HistoryModel::Texts HistoryModel::texts_of(const RunSummary& run, const QList<Detection>& detections)
{
    Texts t;
    t.target = shown_target(run.kind, run.targets);
    // Line breaks separate the parts, so that a one-line filter text does not match across the end
    // of one and the start of the next.
    t.search = text_safety::escape_controls(run.targets.join(QLatin1Char('\n'))) + QLatin1Char('\n') + run.status;
    for (const Detection& d : detections)
        t.search += QLatin1Char('\n') + d.shown_path() + QLatin1Char('\n') + d.signature;
    return t;
}

void HistoryModel::add_row(const RunSummary& run, const QList<Detection>& detections, qint64 offset,
                           std::vector<Row>& found)
{
    const Texts t = texts_of(run, detections);
    if (!passes(run.kind, run.outcome, detections.size(), t.target, t.search))
        return;
    Row row;
    row.offset = offset;
    row.started_ms = run.started_ms;
    // A clock set back during a run can make the end earlier than the start; such a run is shown
    // with zero duration.
    row.duration_ms = std::max<qint64>(0, run.ended_ms - run.started_ms);
    row.id = run.id.toULongLong(nullptr, 16);
    row.threats = qint32(detections.size());
    row.kind = quint8(run.kind);
    row.outcome = quint8(run.outcome);
    // Positions stay valid because texts_ only grows until restart empties it. With 100 characters
    // stored, a target of 12 and a search text of 40 occupy 100 to 111 and 112 to 151.
    row.text_at = texts_.size();
    row.target_length = qint32(t.target.size());
    row.text_length = qint32(t.search.size());
    texts_ += t.target;
    texts_ += t.search;
    found.push_back(row);
}

void HistoryModel::insert_rows(std::vector<Row>& found, bool in_reset)
{
    if (found.empty())
        return;
    std::sort(found.begin(), found.end(), newer);
    // After sorting, found.front() is the newest of the batch, so one comparison with the last row
    // settles it for all of them.
    if (rows_.empty() || !newer(found.front(), rows_.back())) {
        // The usual case: all of them older than every row listed.
        const int first = int(rows_.size());
        if (!in_reset)
            beginInsertRows({}, first, first + int(found.size()) - 1);
        rows_.insert(rows_.end(), found.begin(), found.end());
        if (!in_reset)
            endInsertRows();
        return;
    }
    // A run that began before others and ended after them: each where it
    // belongs, those that go to one place together.
    size_t next = 0;
    while (next < found.size()) {
        // Searched anew for each group, since an insertion invalidates iterators. With rows
        // started at 50, 40, 10 and found 45, 42, 20, the first group is 45 and 42 at index 1;
        // then 20 goes in at index 4.
        const auto place = std::lower_bound(rows_.begin(), rows_.end(), found[next], newer);
        size_t end = next + 1;
        while (end < found.size() && (place == rows_.end() || !newer(*place, found[end])))
            ++end;
        // Worked out before the insertion, after which place can no longer be used. The range
        // announced to the views includes its last row, hence the 1 taken off.
        const int at = int(place - rows_.begin());
        if (!in_reset)
            beginInsertRows({}, at, at + int(end - next) - 1);
        rows_.insert(place, found.begin() + qsizetype(next), found.begin() + qsizetype(end));
        if (!in_reset)
            endInsertRows();
        next = end;
    }
}

void HistoryModel::go_on_later()
{
    // While the filter shows less than wanted, the rest is read in slices
    // between the window's events.
    if (whole_ || qsizetype(rows_.size()) >= wanted_ || later_pending_)
        return;
    later_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so that the call after the slice can queue the next one. The timer is
        // bound to this object and does not fire once it is destroyed.
        later_pending_ = false;
        read_older(SLICE_BYTES, false);
        go_on_later();
    });
}

bool HistoryModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && !whole_;
}

void HistoryModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid() || whole_)
        return;
    // Raises the goal by a page from what is listed, 500 rows giving 1000, and never lowers one
    // already set.
    wanted_ = std::max(wanted_, qsizetype(rows_.size()) + PAGE);
    // Asked while the reset is being told: rows inserted now would reach
    // the listeners that have not yet heard of the reset.
    if (!resetting_)
        read_older(SLICE_BYTES, false);
    go_on_later();
}

// Recomputes the states from scratch, as the detections may carry the results of an earlier fold.
// It is const because the states are a cache behind mutable members; folded_ skips the work until
// another detection or action is read.
void HistoryModel::fold() const
{
    if (folded_)
        return;
    QList<RunRecord> runs;
    runs.reserve(qsizetype(with_detections_.size()));
    for (auto& [offset, r] : with_detections_) {
        for (Detection& d : r.detections) {
            d.state = DetectionState::InPlace;
            d.state_at = {};
        }
        runs << r;
    }
    QList<ActionRecord> actions;
    actions.reserve(older_actions_.size() + newer_actions_.size());
    // fold_actions gets the actions oldest first: those read backwards are reversed, and the
    // appended ones, already in file order, follow.
    for (auto it = older_actions_.crbegin(); it != older_actions_.crend(); ++it)
        actions << *it;
    actions += newer_actions_;
    fold_actions(runs, actions);
    qsizetype i = 0;
    // The results go back by position, which matches because both loops walk the same map in the
    // same order of offsets.
    for (auto& [offset, r] : with_detections_)
        r.detections = runs[i++].detections;
    folded_ = true;
}

// The view points into texts_ and is good only until that string changes; data copies it before
// handing it out.
QStringView HistoryModel::target_of(const Row& row) const
{
    return QStringView(texts_).mid(row.text_at, row.target_length);
}

QStringView HistoryModel::search_text_of(const Row& row) const
{
    return QStringView(texts_).mid(row.text_at + row.target_length, row.text_length);
}

// The outcome type is written with its namespace because the column named Outcome hides it inside
// this class.
bool HistoryModel::passes(RunKind kind, history::Outcome outcome, qsizetype threats, QStringView target,
                          QStringView search) const
{
    if (only_threats_ && threats == 0)
        return false;
    if (filter_.isEmpty())
        return true;
    return target.contains(filter_, Qt::CaseInsensitive) || search.contains(filter_, Qt::CaseInsensitive)
        || kind_text(kind).contains(filter_, Qt::CaseInsensitive)
        || outcome_text(outcome).contains(filter_, Qt::CaseInsensitive);
}

void HistoryModel::set_only_threats(bool only)
{
    if (only == only_threats_)
        return;
    only_threats_ = only;
    reload();
}

void HistoryModel::set_filter_text(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == filter_)
        return;
    filter_ = trimmed;
    reload();
}

int HistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const Row& row = rows_[size_t(index.row())];
    if (role == SearchTextRole)
        return search_text_of(row).toString();
    if (role == Qt::TextAlignmentRole && (index.column() == Threats || index.column() == Duration))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case Date:
        return shown_time(QDateTime::fromMSecsSinceEpoch(row.started_ms, Qt::UTC));
    case Kind:
        return kind_text(RunKind(row.kind));
    case Target:
        return target_of(row).toString();
    case Outcome:
        return outcome_text(history::Outcome(row.outcome));
    case Threats:
        return row.threats;
    case Duration:
        return shown_duration(row.duration_ms);
    default:
        return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Date:
        return QStringLiteral("Datum");
    case Kind:
        return QStringLiteral("Slag");
    case Target:
        return QStringLiteral("Mål");
    case Outcome:
        return QStringLiteral("Utfall");
    case Threats:
        return QStringLiteral("Hot");
    case Duration:
        return QStringLiteral("Tid");
    default:
        return {};
    }
}

QString HistoryModel::run_id(int row) const
{
    if (row < 0 || row >= int(rows_.size()))
        return {};
    // The row holds the id as a number; padding to 16 hex digits restores the form new_run_id
    // gives, so 255 becomes "00000000000000ff".
    return QStringLiteral("%1").arg(rows_[size_t(row)].id, 16, 16, QLatin1Char('0'));
}

int HistoryModel::row_of(const QString& id) const
{
    const quint64 wanted = id.toULongLong(nullptr, 16);
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == wanted)
            return int(i);
    return -1;
}

std::optional<RunRecord> HistoryModel::run(int row) const
{
    if (row < 0 || row >= int(rows_.size()))
        return std::nullopt;
    const Row& r = rows_[size_t(row)];
    QFile f;
    if (!store_->open_for_reading(f) || !f.seek(r.offset))
        return std::nullopt;
    QByteArray line = f.readLine();
    if (line.endsWith('\n'))
        line.chop(1);
    ParsedLine parsed = parse_line(line);
    // The id is compared again because the file may have been replaced since the row was made, and
    // the offset could then fall on another record.
    if (!parsed.run || parsed.run->id.toULongLong(nullptr, 16) != r.id)
        return std::nullopt;
    // The line itself says nothing of what happened to a detection afterwards. Reading goes from
    // the end backwards, so the actions written after this run have already been read when it is
    // listed.
    if (const auto it = detections_of_.constFind(r.id); it != detections_of_.constEnd()) {
        fold();
        parsed.run->detections = with_detections_.at(*it).detections;
    }
    return parsed.run;
}

QList<RunRecord> HistoryModel::runs_shown_by_filter() const
{
    const HistoryStore::Contents contents = store_->read();
    QList<RunRecord> out;
    // Newest written first, so that of two with the same start the later comes first.
    for (auto it = contents.runs.crbegin(); it != contents.runs.crend(); ++it) {
        const RunSummary summary{it->id,
                                 it->started.toMSecsSinceEpoch(),
                                 it->ended.toMSecsSinceEpoch(),
                                 it->kind,
                                 it->outcome,
                                 it->targets,
                                 it->status};
        const Texts t = texts_of(summary, it->detections);
        if (passes(it->kind, it->outcome, it->detections.size(), t.target, t.search))
            out << *it;
    }
    // The stable sort keeps the reversed file order among equal starts, which gives the same order
    // as newer.
    std::stable_sort(out.begin(), out.end(),
                     [](const RunRecord& a, const RunRecord& b) { return a.started > b.started; });
    return out;
}

}
