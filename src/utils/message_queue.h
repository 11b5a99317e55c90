#pragma once
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace account {
class RunAccount;
}

// What a message is. The first seven are shown in the log view, each in its
// colour; the others are for the application and never shown or logged.
enum class MessageKind {
    Status,
    Info,
    Success,
    Warning,
    Error,
    Clean,
    Infected,
    CreateConfigNeeded, // fields: freshclam_dir, freshclam_conf
    UpdateFreshclamConfig, // fields: new_config_path
    FixConfigNeeded, // fields: config_file
    Progress, // fields: percent (-1: not known yet), text
    RunEnd, // a run's end: a scan's closed `account`, an update's `update_outcome`
};

// How an update that started ended.
enum class UpdateOutcome { Updated, Failed, Stopped };

inline bool is_internal(MessageKind kind)
{
    return kind == MessageKind::CreateConfigNeeded || kind == MessageKind::UpdateFreshclamConfig
        || kind == MessageKind::FixConfigNeeded || kind == MessageKind::Progress || kind == MessageKind::RunEnd;
}

// One record posted to the queue. `type` absent counts as information,
// `message` absent as empty text; the internal kinds carry named fields instead.
struct QueueMessage {
    std::optional<MessageKind> type;
    std::optional<QString> message;
    std::map<QString, QString> fields;
    // The closed account of the run that a RunEnd message ends.
    std::shared_ptr<const account::RunAccount> account;
    // How the update that a RunEnd message ends went.
    std::optional<UpdateOutcome> update_outcome;

    static QueueMessage make(MessageKind type, const QString& message);
    static QueueMessage internal(MessageKind type, std::map<QString, QString> fields);
    static QueueMessage run_end(std::shared_ptr<const account::RunAccount> account);
    static QueueMessage update_end(UpdateOutcome outcome);

    MessageKind type_or_default() const { return type.value_or(MessageKind::Info); }
    QString message_or_default() const { return message.value_or(QString()); }
    std::optional<QString> field(const QString& name) const;
};

// Unbounded FIFO: many producers, one consumer (the GUI thread).
// Posting never blocks on the consumer; taking never waits.
class MessageQueue {
public:
    void put(QueueMessage message);
    void post(MessageKind type, const QString& message) { put(QueueMessage::make(type, message)); }
    std::optional<QueueMessage> get_nowait();
    bool empty() const;
    std::size_t size() const;
    // Called on the posting thread right after a run's end is put, so that
    // the consumer takes it at once instead of at its next look; cleared
    // with nothing, which waits for a call under way.
    void set_on_run_end(std::function<void()> wake);

private:
    mutable std::mutex mutex_;
    std::deque<QueueMessage> items_;
    std::mutex wake_mutex_;
    std::function<void()> on_run_end_;
};

using MessageQueuePtr = std::shared_ptr<MessageQueue>;
