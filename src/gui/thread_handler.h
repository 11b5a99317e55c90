#pragma once
#include "account/run_account.h"
#include "history/run_recorder.h"
#include "quarantine/quarantine_store.h"
#include "utils/logger.h"
#include "utils/message_queue.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextCursor>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QTextBlock;
class QTimer;
class QWidget;

// The dispatcher: drains the queue on the GUI thread every 100 ms, writes
// each message to the log file, then shows it or, for the requests that only
// the application can answer, emits a signal.
class ThreadHandler : public QObject {
    Q_OBJECT
public:
    ThreadHandler(QWidget* root, QPlainTextEdit* log_text_widget, QLabel* status_label);
    ~ThreadHandler() override;

    void poll_queue();
    void process_message(const QueueMessage& message);
    void update_status(const QString& status_text);
    // "Redo" in the status line's own colour: a new target, no run's end.
    void show_ready();
    void add_log_entry(const QString& message, const QString& color = QStringLiteral("black"));
    void clear_log();
    void stop_polling();
    // The messages not yet taken, into the log file and the records only:
    // the program is ending and its window may be gone.
    void drain_for_record();
    MessageQueuePtr get_queue() const { return message_queue; }

    // A scan run: its detections are collected from its start, and its end
    // (the runner's closed account, or begin_run's caller seeing the runner
    // idle) adds the warning line once when it found threats, then the
    // account's closing lines, and emits run_ended. end_run does nothing
    // when no run is open.
    void begin_run();
    void end_run(const std::shared_ptr<const account::RunAccount>& account = nullptr);
    bool run_open() const { return run_open_; }
    // The start of the scan run opened last, as its detections carry it.
    qint64 run_started_ns() const { return run_started_ns_; }
    const QList<QuarantineStore::Detection>& run_detections() const { return run_detections_; }
    // The detection a line of the log view shows, with its real path.
    static std::optional<QuarantineStore::Detection> detection_at(const QTextBlock& block);
    // The run whose summary a line of the log view is, when it found threats:
    // the start its detections carry.
    static std::optional<qint64> run_at(const QTextBlock& block);
    // "N hot hittades. ..."; when the run's end moves them into the
    // quarantine, the hint says so instead of asking for a right-click.
    static QString threats_found_text(qsizetype count, bool moved_at_end = false);
    // Whether the end of a run moves its detections into the quarantine.
    std::function<bool()> moves_detections_at_end;

    // The colour of a shown kind.
    static QString color_for(MessageKind kind);
    // The kind a closing line of a run is shown and logged as.
    static MessageKind kind_for(account::EndLine::Tone tone);
    static constexpr int LINE_CAP = 1000;
    static constexpr int POLL_INTERVAL_MS = 100;
    // The period between polls: POLL_INTERVAL_MS, longer while the program
    // rests in the tray with nothing running. A shorter one takes effect at once.
    void set_poll_interval(int ms);
    int poll_interval() const { return poll_interval_ms_; }
    // A poll that drains a burst yields to the event loop after this long and
    // goes on with the same drain at once, so the window stays responsive.
    static constexpr int DRAIN_SLICE_MS = 40;
    // After a drain of at least this many messages the memory they held goes
    // back to the system, so that a burst leaves no lasting growth.
    static constexpr int RELEASE_AFTER_MESSAGES = 5000;

    QPointer<QWidget> root;
    QPointer<QPlainTextEdit> log_text_widget;
    QPointer<QLabel> status_label;
    MessageQueuePtr message_queue;
    std::unique_ptr<Logger> logger;
    bool polling_active = true;
    // The runs on record: each sees every message and writes its record when
    // its run ends.
    QList<std::shared_ptr<history::RunRecorder>> recorders;

signals:
    // The updater found no configuration file that it could use.
    void create_config_needed(const std::optional<QString>& freshclam_dir,
                              const std::optional<QString>& freshclam_conf);
    // A repair wrote the configuration to another place than asked.
    void update_freshclam_config(const std::optional<QString>& new_config_path);
    // The configuration names no signature mirror.
    void fix_config_needed(const std::optional<QString>& config_file);
    // How far the running scan has come: 0–100, or -1 while not known.
    void progress_changed(int percent, const QString& text);
    // A message of a shown kind is in the log view.
    void message_shown(MessageKind kind, const QString& text);
    // A scan run ended; its detections, in the order they came.
    void run_ended(const QList<QuarantineStore::Detection>& detections);
    // The closed account of a scan run, after its closing lines are shown.
    void run_closed(const std::shared_ptr<const account::RunAccount>& account);

private:
    const QTextCharFormat& tag_for(const QString& color);
    // While a poll drains, its entries go into the view as one edit: the view
    // lays itself out and scrolls once, when the edit ends.
    void end_batch();

    // One closing line: logged, shown, and told to whoever follows the messages.
    void end_line(MessageKind kind, const QString& text);
    // The status line in the colour of how the run ended.
    void show_end_status(const account::EndLine& status);

    // Keeps the run with its summary line.
    void attach_run(qint64 run_started_ns);
    // Keeps the detection with the line that shows it.
    void attach_detection(const QuarantineStore::Detection& detection);

    bool run_open_ = false;
    bool end_colored_ = false; // the status line shows a run's end in its colour
    QString base_style_; // the status line's own style, to go back to
    qint64 run_started_ns_ = 0;
    QList<QuarantineStore::Detection> run_detections_;
    QTimer* poll_timer_ = nullptr;
    int poll_interval_ms_ = POLL_INTERVAL_MS;
    QHash<QString, QTextCharFormat> tags_; // "color_#rrggbb" -> its text format
    bool draining_ = false;
    int drained_in_poll_ = 0; // messages taken by the poll so far, over its slices
    std::optional<QTextCursor> batch_; // the open edit of the drain, if any
};
