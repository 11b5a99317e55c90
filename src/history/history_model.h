#pragma once
#include "history/history_record.h"
#include "history/history_store.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace history {

// The runs on record as a table, newest first: date, kind, target, outcome,
// threats, duration. The file is read from its end, a page of runs at a time:
// the newest when the window opens, older ones as the view scrolls to them
// (fetchMore) or, while a filter shows fewer than a page, in slices from the
// event loop. Only the runs the filter lets through are kept, each as a small
// fixed row with its texts in one shared buffer; the whole record is read
// from the file when asked for. The runs that found something keep their
// detections, to fold the actions into.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Date, Kind, Target, Outcome, Threats, Duration, ColumnCount };
    // The text the filter looks in: targets, status, detected paths and signatures.
    static constexpr int SearchTextRole = Qt::UserRole + 1;
    // Rows listed at a time, and the most of the file read in one go.
    static constexpr int PAGE = 500;
    static constexpr qint64 SLICE_BYTES = 4 << 20;

    explicit HistoryModel(std::shared_ptr<HistoryStore> store, QObject* parent = nullptr);

    // Reads the newest page of the file afresh.
    void reload();
    // Takes what was appended since the last read (a reload when the
    // file was replaced or shortened meanwhile).
    void refresh();

    void set_only_threats(bool only);
    void set_filter_text(const QString& text);
    bool only_threats() const { return only_threats_; }
    const QString& filter_text() const { return filter_; }

    // Runs read so far (the newest ones), and whether that is all of them.
    qsizetype total_runs() const { return runs_read_; }
    bool read_whole() const { return whole_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // The whole record of a shown row, with its detections' current states.
    std::optional<RunRecord> run(int row) const;
    QString run_id(int row) const;
    // The shown row of a run, or -1.
    int row_of(const QString& id) const;
    // Every run on record that the filter lets through, newest first, with
    // its detections' states: the whole file is read for it.
    QList<RunRecord> runs_shown_by_filter() const;

signals:
    // More of the file was read (the count of runs read may have grown).
    void read_progress();

private:
    struct Row {
        qint64 offset = 0; // where its line starts in the file
        qint64 started_ms = 0; // since the epoch, UTC
        qint64 duration_ms = 0;
        quint64 id = 0;
        qint64 text_at = 0; // its texts in `texts_`: the target shown, then the search text
        qint32 target_length = 0;
        qint32 text_length = 0;
        qint32 threats = 0;
        quint8 kind = 0;
        quint8 outcome = 0;
    };
    struct Texts {
        QString target;
        QString search;
    };

    void restart();
    void read_older(qint64 budget, bool in_reset);
    void read_newer();
    void take_line(qint64 offset, const QByteArray& line, bool newer_part, std::vector<Row>& found,
                   SkippedLines& skipped);
    void add_row(const RunSummary& run, const QList<Detection>& detections, qint64 offset, std::vector<Row>& found);
    void insert_rows(std::vector<Row>& found, bool in_reset);
    void go_on_later();
    void fold() const;
    static Texts texts_of(const RunSummary& run, const QList<Detection>& detections);
    bool passes(RunKind kind, history::Outcome outcome, qsizetype threats, QStringView target,
                QStringView search) const;
    QStringView target_of(const Row& row) const;
    QStringView search_text_of(const Row& row) const;
    static bool newer(const Row& a, const Row& b);

    std::shared_ptr<HistoryStore> store_;
    std::vector<Row> rows_; // the runs the filter lets through, newest first
    QString texts_;
    // The runs read that found something (by where their line starts), and
    // the actions read: what the states come from.
    mutable std::map<qint64, RunRecord> with_detections_;
    QHash<quint64, qint64> detections_of_; // run id -> its key in with_detections_
    QList<ActionRecord> older_actions_; // read backwards: the newest first
    QList<ActionRecord> newer_actions_; // appended since the window opened, in order
    mutable bool folded_ = true;
    // What has been read: [line_end_ .. read_end_) whole; before line_end_,
    // the bytes from scan_from_ on hold no line end.
    qint64 read_end_ = 0;
    qint64 line_end_ = 0;
    qint64 scan_from_ = 0;
    bool whole_ = true;
    qsizetype runs_read_ = 0;
    qsizetype wanted_ = PAGE; // rows to have before reading stops
    bool later_pending_ = false;
    bool resetting_ = false; // while the reset's end is being told
    QByteArray first_line_; // the file's first line when read, to know it again
    bool only_threats_ = false;
    QString filter_;
};

}
