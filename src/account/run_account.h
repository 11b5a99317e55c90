#pragma once
#include "platform/file_ops.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>
#include <optional>

// The account of one scan run: what the run covered, entry by entry, filled
// as the run goes and closed once. Both engines fill it the same way; the
// window, the log file, the history and a run without a window all read the
// closed account, never the texts shown on the way.
namespace account {

enum class Kind { File, Folder, Targets, QuickScan };

// Why an entry was not scanned.
enum class Reason {
    NoAccess, // inside a folder that may be listed but not entered, or not listed
    Unreadable, // the file could not be opened or read
    SizeLimit, // over a size limit: file, scan or count
    ArchiveLimit, // nested deeper than the archive limit
    PathTooLong, // longer than the system allows for a path
    Encrypted, // encrypted content that ClamAV could not look into
    EngineError, // the engine answered with an error for it
};
constexpr int REASON_COUNT = 7;

// How a run ended: said once, the same everywhere.
enum class Outcome {
    Clean, // complete, nothing found
    Threats, // complete, threats found
    Incomplete, // something not scanned (with or without threats)
    Failed, // the run could not scan, or lost its engine
    Stopped, // stopped by the user or by the program's end
};

struct NotScanned {
    QByteArray path; // raw bytes, as the file system names it
    Reason reason = Reason::Unreadable;
    QString detail; // shown after the reason, may be empty
};

struct Threat {
    file_ops::NativePath path;
    QString signature;
};

// A line the run's end writes: its kind's colour and whether it is also
// written to the log (a stop was told when it came).
struct EndLine {
    enum class Tone { Good, Warning, Bad } tone = Tone::Good;
    QString text;
};

class RunAccount {
public:
    RunAccount() = default;
    // Targets as the file system names them.
    RunAccount(Kind kind, QList<QByteArray> targets, QString engine);

    // Filling, while the run goes.
    void scanned(qint64 bytes_read);
    // A threat: the file was scanned too.
    void threat(const file_ops::NativePath& path, const QString& signature, qint64 bytes_read);
    // Told once per path, whichever of the run's sources tells it first.
    void not_scanned(const QByteArray& path, Reason reason, const QString& detail = QString());
    // Gone between being listed and being read: counted, no fault.
    void vanished();
    void excluded(qint64 count = 1);
    // A detection the user marked as a false alarm: scanned, counted as clean.
    void false_alarm(qint64 bytes_read);
    // A FIFO, socket or device: passed over, there is nothing to read.
    void special();
    // An item (target, quick-scan area) that could not be scanned at all.
    void item_failed(const QString& reason);
    void fail(const QString& reason);
    void stop();
    // The count of the tree, when it is known (for "N av M filer").
    void set_total_files(qint64 files) { total_files_ = files; }
    void set_engine(const QString& engine) { engine_ = engine; }
    void close(qint64 elapsed_ms);

    // Reading.
    Kind kind() const { return kind_; }
    // The targets as shown: control characters and bytes that are no text escaped.
    QStringList targets() const;
    const QList<QByteArray>& raw_targets() const { return targets_; }
    const QString& engine() const { return engine_; }
    bool closed() const { return closed_; }
    Outcome outcome() const;
    bool complete() const;
    qint64 files_scanned() const { return files_scanned_; }
    qint64 bytes_scanned() const { return bytes_scanned_; }
    const QList<Threat>& threats() const { return threats_; }
    qint64 not_scanned_count() const { return not_scanned_count_; }
    qint64 not_scanned_count(Reason reason) const { return by_reason_[static_cast<int>(reason)]; }
    // The first NOT_SCANNED_KEPT of them, in the order they were told.
    const QList<NotScanned>& not_scanned_list() const { return not_scanned_; }
    bool was_not_scanned(const QByteArray& path) const { return not_scanned_paths_.contains(path); }
    qint64 vanished_count() const { return vanished_; }
    qint64 excluded_count() const { return excluded_; }
    qint64 false_alarms() const { return false_alarms_; }
    qint64 special_count() const { return special_; }
    qint64 items_failed() const { return items_failed_; }
    qint64 total_files() const { return total_files_; }
    qint64 elapsed_ms() const { return elapsed_ms_; }
    const QString& failure() const { return failure_; }

    // "Sammanfattning: 4 filer (2,1 MB) på 0,8 s — 3 hot, 1 fil kunde inte skannas".
    EndLine summary_line() const;
    // The status the run ends on, in its outcome's tone.
    EndLine end_status() const;
    // The warning that names what was not scanned; empty when all was.
    QString not_scanned_warning(int named = 3) const;
    // What was not scanned, one line each with its reason, for the record.
    QStringList not_scanned_texts() const;

    static QString reason_text(Reason reason);
    static EndLine::Tone tone_of(Outcome outcome);

    static constexpr qsizetype NOT_SCANNED_KEPT = 1000;

private:
    QString shown_target() const;

    Kind kind_ = Kind::Folder;
    QList<QByteArray> targets_;
    QString engine_;
    qint64 files_scanned_ = 0;
    qint64 bytes_scanned_ = 0;
    QList<Threat> threats_;
    QList<NotScanned> not_scanned_;
    QSet<QByteArray> not_scanned_paths_;
    qint64 not_scanned_count_ = 0;
    std::array<qint64, REASON_COUNT> by_reason_{};
    qint64 vanished_ = 0;
    qint64 excluded_ = 0;
    qint64 false_alarms_ = 0;
    qint64 special_ = 0;
    qint64 items_failed_ = 0;
    QString item_failure_;
    qint64 total_files_ = -1;
    qint64 elapsed_ms_ = 0;
    QString failure_;
    bool stopped_ = false;
    bool closed_ = false;
};

// The lines a run's end writes, in order, wherever it is shown: what was
// not scanned, the summary, and the status the run ends on. A stop was told
// when it came: its status is not written again.
struct EndLines {
    QString not_scanned; // empty when everything was reached
    EndLine summary;
    EndLine status;
    bool status_written = true;
};
EndLines end_lines(const RunAccount& account);

// "2,1 MB", "512 kB", "12 byte": a size in the Swedish form.
QString size_text(qint64 bytes);
// "0,8 s", "1 min 5 s".
QString duration_text(qint64 ms);

}
