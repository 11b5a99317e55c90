#include "history/history_model.h"
#include "history/history_export.h"
#include "utils/counted.h"
#include "utils/text_safety.h"

#include <QFile>
#include <algorithm>

namespace history {

namespace {

const QString QUICK_SCAN_TARGET = QStringLiteral("Kritiska områden");
const QString UPDATE_TARGET = QStringLiteral("Virusdefinitioner");

QString shown_target(RunKind kind, const QStringList& targets)
{
    if (kind == RunKind::QuickScan)
        return QUICK_SCAN_TARGET;
    if (kind == RunKind::Update)
        return UPDATE_TARGET;
    return counted::name_paths(targets, 1);
}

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

void HistoryModel::reload()
{
    beginResetModel();
    rows_.clear();
    shown_.clear();
    by_start_.clear();
    texts_.clear();
    with_detections_.clear();
    detections_of_.clear();
    actions_.clear();
    read_size_ = 0;
    lines_read_ = 0;
    first_line_ = first_line_of(*store_);
    read_from(0, 0);
    rows_.shrink_to_fit();
    texts_.squeeze();
    fold();
    apply_filter();
    endResetModel();
}

void HistoryModel::refresh()
{
    const qint64 size = QFile(store_->file().to_qstring()).size();
    if (size < read_size_ || first_line_of(*store_) != first_line_) {
        reload();
        return;
    }
    if (size == read_size_)
        return;
    beginResetModel();
    read_from(read_size_, lines_read_);
    fold();
    apply_filter();
    endResetModel();
}

void HistoryModel::read_from(qint64 offset, qint64 first_line_number)
{
    SkippedLines skipped;
    qint64 number = first_line_number;
    qint64 end = offset;
    store_->for_each_line(
        [&](qint64 at, const QByteArray& line) {
            ++number;
            end = at + line.size() + 1;
            if (line.trimmed().isEmpty())
                return;
            if (auto summary = quick_run_summary(line)) {
                add(*summary, {}, at);
                return;
            }
            ParsedLine parsed = parse_line(line);
            if (parsed.run)
                add(RunSummary{parsed.run->id, parsed.run->started.toMSecsSinceEpoch(), parsed.run->ended.toMSecsSinceEpoch(),
                               parsed.run->kind, parsed.run->outcome, parsed.run->targets, parsed.run->status},
                    parsed.run->detections, at);
            else if (parsed.action)
                actions_ << std::move(*parsed.action);
            else
                skipped.add(number, parsed.error);
        },
        offset);
    skipped.report(store_->file());
    // The next read goes on from the end of what was read; a last line
    // without its end stays skipped, as the next record starts a line of its own.
    read_size_ = std::min(end, QFile(store_->file().to_qstring()).size());
    lines_read_ = number;
}

void HistoryModel::add(const RunSummary& run, const QList<Detection>& detections, qint64 offset)
{
    Row row;
    row.offset = offset;
    row.started_ms = run.started_ms;
    row.duration_ms = std::max<qint64>(0, run.ended_ms - run.started_ms);
    row.id = run.id.toULongLong(nullptr, 16);
    row.threats = qint32(detections.size());
    row.kind = quint8(run.kind);
    row.outcome = quint8(run.outcome);
    const QString target = shown_target(run.kind, run.targets);
    QString search = text_safety::escape_controls(run.targets.join(QLatin1Char('\n'))) + QLatin1Char('\n') + run.status;
    for (const Detection& d : detections)
        search += QLatin1Char('\n') + d.shown_path() + QLatin1Char('\n') + d.signature;
    row.text_at = texts_.size();
    row.target_length = qint32(target.size());
    row.text_length = qint32(search.size());
    texts_ += target;
    texts_ += search;
    if (!detections.isEmpty()) {
        RunRecord kept;
        kept.id = run.id;
        kept.started = QDateTime::fromMSecsSinceEpoch(run.started_ms, Qt::UTC);
        kept.detections = detections;
        detections_of_.insert(row.id, with_detections_.size());
        with_detections_ << std::move(kept);
    }
    rows_.push_back(row);
}

void HistoryModel::fold()
{
    for (RunRecord& r : with_detections_)
        for (Detection& d : r.detections) {
            d.state = DetectionState::InPlace;
            d.state_at = {};
        }
    fold_actions(with_detections_, actions_);
    by_start_.resize(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i)
        by_start_[i] = int(i);
    // Newest first; of two with the same start, the one written later.
    std::sort(by_start_.begin(), by_start_.end(), [this](int a, int b) {
        const qint64 sa = rows_[size_t(a)].started_ms;
        const qint64 sb = rows_[size_t(b)].started_ms;
        return sa != sb ? sa > sb : a > b;
    });
}

QStringView HistoryModel::target_of(const Row& row) const
{
    return QStringView(texts_).mid(row.text_at, row.target_length);
}

QStringView HistoryModel::search_text_of(const Row& row) const
{
    return QStringView(texts_).mid(row.text_at + row.target_length, row.text_length);
}

bool HistoryModel::passes(const Row& row) const
{
    if (only_threats_ && row.threats == 0)
        return false;
    if (filter_.isEmpty())
        return true;
    return target_of(row).contains(filter_, Qt::CaseInsensitive)
           || search_text_of(row).contains(filter_, Qt::CaseInsensitive)
           || kind_text(RunKind(row.kind)).contains(filter_, Qt::CaseInsensitive)
           || outcome_text(history::Outcome(row.outcome)).contains(filter_, Qt::CaseInsensitive);
}

void HistoryModel::apply_filter()
{
    shown_.clear();
    shown_.reserve(by_start_.size());
    for (const int i : by_start_)
        if (passes(rows_[size_t(i)]))
            shown_.push_back(i);
}

void HistoryModel::set_only_threats(bool only)
{
    if (only == only_threats_)
        return;
    beginResetModel();
    only_threats_ = only;
    apply_filter();
    endResetModel();
}

void HistoryModel::set_filter_text(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == filter_)
        return;
    beginResetModel();
    filter_ = trimmed;
    apply_filter();
    endResetModel();
}

int HistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(shown_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(shown_.size()))
        return {};
    const Row& row = rows_[size_t(shown_[size_t(index.row())])];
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
    if (row < 0 || row >= int(shown_.size()))
        return {};
    return QStringLiteral("%1").arg(rows_[size_t(shown_[size_t(row)])].id, 16, 16, QLatin1Char('0'));
}

int HistoryModel::row_of(const QString& id) const
{
    const quint64 wanted = id.toULongLong(nullptr, 16);
    for (size_t i = 0; i < shown_.size(); ++i)
        if (rows_[size_t(shown_[i])].id == wanted)
            return int(i);
    return -1;
}

std::optional<RunRecord> HistoryModel::run(int row) const
{
    if (row < 0 || row >= int(shown_.size()))
        return std::nullopt;
    const Row& r = rows_[size_t(shown_[size_t(row)])];
    QFile f;
    if (!store_->open_for_reading(f) || !f.seek(r.offset))
        return std::nullopt;
    QByteArray line = f.readLine();
    if (line.endsWith('\n'))
        line.chop(1);
    ParsedLine parsed = parse_line(line);
    if (!parsed.run || parsed.run->id.toULongLong(nullptr, 16) != r.id)
        return std::nullopt;
    if (const auto it = detections_of_.constFind(r.id); it != detections_of_.constEnd())
        parsed.run->detections = with_detections_[*it].detections;
    return parsed.run;
}

}
