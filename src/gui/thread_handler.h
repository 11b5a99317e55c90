#pragma once
#include "utils/logger.h"
#include "utils/message_queue.h"

#include <QHash>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextCursor>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QTimer;
class QWidget;
class ClamAVScannerApp;

// The dispatcher: drains the queue on the GUI thread every 100 ms, writes
// each message to the log file, then shows it or hands it to the application.
class ThreadHandler {
public:
    ThreadHandler(QWidget* root, QPlainTextEdit* log_text_widget, QLabel* status_label);
    ~ThreadHandler();

    void poll_queue();
    void process_message(const QueueMessage& message);
    void update_status(const QString& status_text);
    void add_log_entry(const QString& message, const QString& color = QStringLiteral("black"));
    void clear_log();
    void stop_polling();
    MessageQueuePtr get_queue() const { return message_queue; }

    // The colour of a shown type; internal types have none.
    static QString color_for(const QString& type);
    static constexpr int LINE_CAP = 1000;
    static constexpr int POLL_INTERVAL_MS = 100;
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
    ClamAVScannerApp* app = nullptr; // not owned; set once by the application

private:
    const QTextCharFormat& tag_for(const QString& color);
    // While a poll drains, its entries go into the view as one edit: the view
    // lays itself out and scrolls once, when the edit ends.
    void end_batch();

    QTimer* poll_timer_ = nullptr;
    QHash<QString, QTextCharFormat> tags_; // "color_#rrggbb" -> its text format
    bool draining_ = false;
    int drained_in_poll_ = 0; // messages taken by the poll so far, over its slices
    std::optional<QTextCursor> batch_; // the open edit of the drain, if any
};
