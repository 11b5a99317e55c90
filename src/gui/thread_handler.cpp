#include "gui/thread_handler.h"
#include "gui/theme.h"
#include "platform/platform.h"
#include "quarantine/detection.h"
#include "utils/console.h"

#include <QDeadlineTimer>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <exception>
#include <utility>
#include <stdexcept>

namespace {

QString describe(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

const QString THREATS_FOUND = QStringLiteral(
    "%1 hot hittades. Högerklicka på en röd rad för att flytta filen till karantän (Karantän: Ctrl+K).");
const QString THREATS_FOUND_MOVED = QStringLiteral("%1 hot hittades och flyttas till karantän (Karantän: Ctrl+K).");


// A detection line's block carries its detection; it goes with the line.
class DetectionData : public QTextBlockUserData {
public:
    explicit DetectionData(QuarantineStore::Detection d)
        : detection(std::move(d))
    {
    }
    QuarantineStore::Detection detection;
};

// A run's summary line, when the run found threats, carries the run: the
// line's menu acts on all its detections.
class RunData : public QTextBlockUserData {
public:
    explicit RunData(qint64 started_ns)
        : run_started_ns(started_ns)
    {
    }
    qint64 run_started_ns;
};

// Shows the end of the view, also when the user has scrolled up, and leaves
// it read-only. Toggling the flag per entry is not needed to change the text
// and would reset the view's keyboard selection.
void scroll_to_end_read_only(QPlainTextEdit* view)
{
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    if (!view->isReadOnly())
        view->setReadOnly(true);
}

}

ThreadHandler::ThreadHandler(QWidget* root_window, QPlainTextEdit* log_view, QLabel* status)
    : root(root_window)
    , log_text_widget(log_view)
    , status_label(status)
    , message_queue(std::make_shared<MessageQueue>())
    , logger(std::make_unique<Logger>())
{
    // Said once in the view when lines stop reaching the log file; the run goes on.
    logger->on_unwritable = [this](const QString& text) { add_log_entry(text, color_for(MessageKind::Warning)); };
    poll_timer_ = new QTimer(root_window);
    poll_timer_->setSingleShot(true);
    poll_timer_->setInterval(POLL_INTERVAL_MS);
    QObject::connect(poll_timer_, &QTimer::timeout, poll_timer_, [this] { poll_queue(); });
    // A run's end is shown at once, not at the next poll.
    // The timer may go with the window first: it is looked up on the GUI thread.
    QPointer<QTimer> timer(poll_timer_);
    QPointer<ThreadHandler> self(this);
    message_queue->set_on_run_end([timer, self] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [timer, self] {
                    if (timer && self && self->polling_active)
                        timer->start(0);
                },
                Qt::QueuedConnection);
    });
    poll_queue();
}

ThreadHandler::~ThreadHandler()
{
    message_queue->set_on_run_end(nullptr);
    polling_active = false;
    if (root)
        delete poll_timer_; // the timer is the window's child; gone with it otherwise
}

void ThreadHandler::poll_queue()
{
    // Once a termination signal is in, the program's ending drains the queue
    // (drain_for_record), so that the run is recorded as ended by it.
    if (platform::termination_signal() != 0)
        return;
    // One poll drains the queue. A long drain yields to the event loop between
    // slices and goes on at once; the period starts only when the queue is empty.
    const QDeadlineTimer slice(DRAIN_SLICE_MS);
    bool yielded = false;
    draining_ = true;
    try {
        while (auto message = message_queue->get_nowait()) {
            ++drained_in_poll_;
            process_message(*message);
            if (slice.hasExpired() && !message_queue->empty()) {
                yielded = true;
                break;
            }
        }
    } catch (const std::exception& e) {
        console::print(QStringLiteral("Error in queue polling: %1").arg(describe(e)));
    }
    end_batch();
    draining_ = false;
    if (!yielded) {
        if (drained_in_poll_ >= RELEASE_AFTER_MESSAGES)
            platform::release_free_memory();
        drained_in_poll_ = 0;
    }
    if (!root)
        return;
    if (yielded)
        poll_timer_->start(0); // the rest of this drain, after the waiting events
    else if (polling_active)
        poll_timer_->start(poll_interval_ms_);
}

void ThreadHandler::set_poll_interval(int ms)
{
    const bool sooner = ms < poll_interval_ms_;
    poll_interval_ms_ = ms;
    if (sooner && root && polling_active && poll_timer_->isActive() && poll_timer_->remainingTime() > ms)
        poll_timer_->start(ms);
}

QString ThreadHandler::color_for(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Status:
        return QStringLiteral("#81c784");
    case MessageKind::Info:
        return QStringLiteral("#b0bec5");
    case MessageKind::Success:
    case MessageKind::Clean:
        return QStringLiteral("#66bb6a");
    case MessageKind::Warning:
        return QStringLiteral("#ffa726");
    case MessageKind::Error:
    case MessageKind::Infected:
        return QStringLiteral("#ef5350");
    case MessageKind::CreateConfigNeeded:
    case MessageKind::UpdateFreshclamConfig:
    case MessageKind::FixConfigNeeded:
    case MessageKind::Progress:
    case MessageKind::RunEnd:
        break;
    }
    return QStringLiteral("#e0e0e0");
}

void ThreadHandler::process_message(const QueueMessage& message)
{
    try {
        const MessageKind kind = message.type_or_default();
        const QString text = message.message_or_default();
        // Progress is for the bar alone: neither logged nor shown.
        if (kind == MessageKind::Progress) {
            emit progress_changed(message.field(QStringLiteral("percent")).value_or(QStringLiteral("-1")).toInt(),
                                  message.field(QStringLiteral("text")).value_or(QString()));
            return;
        }
        for (const auto& recorder : recorders)
            recorder->observe(message);
        if (kind == MessageKind::RunEnd) {
            // An update's end has said its status line already.
            if (message.account) {
                end_batch();
                end_run(message.account);
            }
            return;
        }
        logger->log_message(Logger::kind_name(kind), text);

        switch (kind) {
        case MessageKind::Progress:
        case MessageKind::RunEnd:
            return;
        case MessageKind::CreateConfigNeeded:
            end_batch(); // a window may open; the view is whole by then
            emit create_config_needed(message.field(QStringLiteral("freshclam_dir")),
                                      message.field(QStringLiteral("freshclam_conf")));
            return;
        case MessageKind::UpdateFreshclamConfig:
            end_batch();
            emit update_freshclam_config(message.field(QStringLiteral("new_config_path")));
            return;
        case MessageKind::FixConfigNeeded:
            end_batch();
            emit fix_config_needed(message.field(QStringLiteral("config_file")));
            return;
        case MessageKind::Status:
            update_status(text);
            if (std::exchange(end_colored_, false) && status_label) // a run's colour goes with its end
                status_label->setStyleSheet(base_style_);
            add_log_entry(text, color_for(kind));
            break;
        case MessageKind::Infected: {
            add_log_entry(text, color_for(kind));
            update_status(QStringLiteral("VIRUS HITTADES: ") + text);
            if (const auto path = detection::path_of(message)) {
                // Changed after the run began, the file is not the one scanned.
                const QuarantineStore::Detection found{*path,
                                                       detection::signature_of(message),
                                                       run_open_ ? run_started_ns_ : file_ops::file_clock_now_ns(),
                                                       {}};
                attach_detection(found);
                if (run_open_)
                    run_detections_ << found;
            }
            break;
        }
        case MessageKind::Info:
        case MessageKind::Success:
        case MessageKind::Warning:
        case MessageKind::Error:
        case MessageKind::Clean:
            add_log_entry(text, color_for(kind));
            break;
        }
        emit message_shown(kind, text);
    } catch (const std::exception& e) {
        console::print(QStringLiteral("Error processing message: %1").arg(describe(e)));
    }
}

void ThreadHandler::begin_run()
{
    run_open_ = true;
    run_started_ns_ = file_ops::file_clock_now_ns();
    run_detections_.clear();
}

void ThreadHandler::end_run(const std::shared_ptr<const account::RunAccount>& account)
{
    if (!run_open_ && !account)
        return;
    const bool was_open = std::exchange(run_open_, false);
    const QList<QuarantineStore::Detection> found = std::exchange(run_detections_, {});
    // The warning of a run that found threats comes right before its end.
    if (!found.isEmpty())
        end_line(MessageKind::Warning,
                 threats_found_text(found.size(), moves_detections_at_end && moves_detections_at_end()));
    if (account) {
        const account::EndLines lines = account::end_lines(*account);
        if (!lines.not_scanned.isEmpty())
            end_line(MessageKind::Warning, lines.not_scanned);
        end_line(kind_for(lines.summary.tone), lines.summary.text);
        if (was_open && !found.isEmpty())
            attach_run(run_started_ns_);
        if (lines.status_written)
            end_line(account->outcome() == account::Outcome::Clean ? MessageKind::Status : kind_for(lines.status.tone),
                     lines.status.text);
        show_end_status(lines.status);
    }
    if (was_open)
        emit run_ended(found);
    if (account)
        emit run_closed(account);
}

void ThreadHandler::end_line(MessageKind kind, const QString& text)
{
    logger->log_message(Logger::kind_name(kind), text);
    add_log_entry(text, color_for(kind));
    emit message_shown(kind, text);
}

void ThreadHandler::show_end_status(const account::EndLine& status)
{
    update_status(status.text);
    if (!status_label)
        return;
    QString color = QStringLiteral("#66bb6a");
    if (status.tone == account::EndLine::Tone::Warning)
        color = color_for(MessageKind::Warning);
    else if (status.tone == account::EndLine::Tone::Bad)
        color = color_for(MessageKind::Error);
    if (!end_colored_)
        base_style_ = status_label->styleSheet();
    end_colored_ = true;
    status_label->setStyleSheet(theme::status_style(color));
}

void ThreadHandler::show_ready()
{
    update_status(QStringLiteral("Redo"));
    if (std::exchange(end_colored_, false) && status_label)
        status_label->setStyleSheet(base_style_);
}

MessageKind ThreadHandler::kind_for(account::EndLine::Tone tone)
{
    switch (tone) {
    case account::EndLine::Tone::Good:
        return MessageKind::Success;
    case account::EndLine::Tone::Warning:
        return MessageKind::Warning;
    case account::EndLine::Tone::Bad:
        break;
    }
    return MessageKind::Error;
}

QString ThreadHandler::threats_found_text(qsizetype count, bool moved_at_end)
{
    return (moved_at_end ? THREATS_FOUND_MOVED : THREATS_FOUND).arg(count);
}

std::optional<QuarantineStore::Detection> ThreadHandler::detection_at(const QTextBlock& block)
{
    if (const auto* data = dynamic_cast<const DetectionData*>(block.userData()))
        return data->detection;
    return std::nullopt;
}

std::optional<qint64> ThreadHandler::run_at(const QTextBlock& block)
{
    if (const auto* data = dynamic_cast<const RunData*>(block.userData()))
        return data->run_started_ns;
    return std::nullopt;
}

void ThreadHandler::attach_run(qint64 run_started_ns)
{
    if (!log_text_widget)
        return;
    QTextBlock block = log_text_widget->document()->lastBlock().previous();
    if (block.isValid())
        block.setUserData(new RunData(run_started_ns));
}

void ThreadHandler::attach_detection(const QuarantineStore::Detection& found)
{
    if (!log_text_widget)
        return;
    // The entry ended with a line break: its block is the one before the last.
    QTextBlock block = log_text_widget->document()->lastBlock().previous();
    if (block.isValid())
        block.setUserData(new DetectionData(found));
}

void ThreadHandler::update_status(const QString& status_text)
{
    try {
        if (!status_label)
            throw std::runtime_error("the status line no longer exists");
        status_label->setText(QStringLiteral("Status: ") + status_text);
    } catch (const std::exception& e) {
        console::print(QStringLiteral("Error updating status: %1").arg(describe(e)));
    }
}

const QTextCharFormat& ThreadHandler::tag_for(const QString& color)
{
    const QString tag = QStringLiteral("color_") + color;
    auto it = tags_.find(tag);
    if (it == tags_.end()) {
        QTextCharFormat format;
        format.setForeground(QColor(color));
        it = tags_.insert(tag, format);
    }
    return *it;
}

void ThreadHandler::add_log_entry(const QString& message, const QString& color)
{
    try {
        if (!log_text_widget)
            throw std::runtime_error("the log view no longer exists");
        QPlainTextEdit* view = log_text_widget;
        QTextDocument* doc = view->document();
        const QTextCharFormat& format = tag_for(color);

        // The view stays read-only: the text is changed through the document,
        // which the user's read-only flag does not guard. Within an edit the
        // view neither lays out nor repaints for each change.
        if (batch_ && batch_->document() != doc)
            end_batch();
        const bool batched = draining_;
        if (batched && !batch_) {
            batch_.emplace(doc);
            batch_->beginEditBlock();
        }
        QTextCursor single(doc);
        QTextCursor& cursor = batched ? *batch_ : single;
        if (!batched)
            cursor.beginEditBlock();
        cursor.setPosition(doc->characterCount() - 1);
        cursor.insertText(message + QLatin1Char('\n'), format);

        // Line count: line breaks plus one. One line goes per entry when over.
        if (doc->blockCount() > LINE_CAP) {
            const QTextBlock first_block = doc->firstBlock();
            QTextCursor first(doc);
            first.setPosition(first_block.position());
            first.setPosition(first_block.next().position(), QTextCursor::KeepAnchor);
            first.removeSelectedText();
        }

        if (!batched) {
            cursor.endEditBlock();
            scroll_to_end_read_only(view);
        }
    } catch (const std::exception& e) {
        console::print(QStringLiteral("Error adding log entry: %1").arg(describe(e)));
    }
}

void ThreadHandler::end_batch()
{
    if (!batch_)
        return;
    try {
        batch_->endEditBlock();
        batch_.reset();
        if (log_text_widget)
            scroll_to_end_read_only(log_text_widget);
    } catch (const std::exception& e) {
        batch_.reset();
        console::print(QStringLiteral("Error adding log entry: %1").arg(describe(e)));
    }
}

void ThreadHandler::clear_log()
{
    try {
        end_batch();
        if (!log_text_widget)
            throw std::runtime_error("the log view no longer exists");
        log_text_widget->clear();
        if (!log_text_widget->isReadOnly())
            log_text_widget->setReadOnly(true);
    } catch (const std::exception& e) {
        console::print(QStringLiteral("Error clearing log: %1").arg(describe(e)));
    }
}

void ThreadHandler::drain_for_record()
{
    while (auto message = message_queue->get_nowait()) {
        for (const auto& recorder : recorders)
            recorder->observe(*message);
        const MessageKind kind = message->type_or_default();
        if (!is_internal(kind))
            logger->log_message(Logger::kind_name(kind), message->message_or_default());
    }
}

void ThreadHandler::stop_polling()
{
    polling_active = false;
}
