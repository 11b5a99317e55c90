#pragma once
#include "history/history_record.h"
#include "history/history_store.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace history {

// The runs on record as a table, newest first: date, kind, target, outcome,
// threats, duration. Each run is kept as a small fixed row and its texts in
// one shared buffer; the whole record is read from the file when asked for.
// Only the runs that found something keep their detections, to fold the
// actions into.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Date, Kind, Target, Outcome, Threats, Duration, ColumnCount };
    // The text the filter looks in: targets, status, detected paths and signatures.
    static constexpr int SearchTextRole = Qt::UserRole + 1;

    explicit HistoryModel(std::shared_ptr<HistoryStore> store, QObject* parent = nullptr);

    // Reads the whole file afresh.
    void reload();
    // Takes what was appended since the last read (a full read when the
    // file was replaced or shortened meanwhile).
    void refresh();

    void set_only_threats(bool only);
    void set_filter_text(const QString& text);
    bool only_threats() const { return only_threats_; }
    const QString& filter_text() const { return filter_; }

    // Runs on record, and those the filter shows.
    qsizetype total_runs() const { return qsizetype(rows_.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The whole record of a shown row, with its detections' current states.
    std::optional<RunRecord> run(int row) const;
    QString run_id(int row) const;
    // The shown row of a run, or -1.
    int row_of(const QString& id) const;

private:
    struct Row {
        qint64 offset = 0;       // where its line starts in the file
        qint64 started_ms = 0;   // since the epoch, UTC
        qint64 duration_ms = 0;
        quint64 id = 0;
        qint64 text_at = 0;      // its texts in `texts_`: the target shown, then the search text
        qint32 target_length = 0;
        qint32 text_length = 0;
        qint32 threats = 0;
        quint8 kind = 0;
        quint8 outcome = 0;
    };

    void read_from(qint64 offset, qint64 first_line_number);
    void add(const RunSummary& run, const QList<Detection>& detections, qint64 offset);
    void fold();
    void apply_filter();
    bool passes(const Row& row) const;
    QStringView target_of(const Row& row) const;
    QStringView search_text_of(const Row& row) const;

    std::shared_ptr<HistoryStore> store_;
    std::vector<Row> rows_;      // in the order of the file
    std::vector<int> shown_;     // indexes into rows_, newest first, filtered
    std::vector<int> by_start_;  // indexes into rows_, newest first
    QString texts_;
    // The runs that found something, and the actions: what the states come from.
    QList<RunRecord> with_detections_;
    QHash<quint64, qsizetype> detections_of_; // run id -> index in with_detections_
    QList<ActionRecord> actions_;
    qint64 read_size_ = 0;
    QByteArray first_line_; // the file's first line when read, to know it again
    qint64 lines_read_ = 0;
    bool only_threats_ = false;
    QString filter_;
};

}
