#pragma once
#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// One record posted to the queue. `type` absent counts as "info", `message`
// absent as empty text; the internal types carry named fields instead.
struct QueueMessage {
    std::optional<QString> type;
    std::optional<QString> message;
    std::map<QString, QString> fields;

    static QueueMessage make(const QString& type, const QString& message);
    static QueueMessage internal(const QString& type, std::map<QString, QString> fields);

    QString type_or_default() const { return type.value_or(QStringLiteral("info")); }
    QString message_or_default() const { return message.value_or(QString()); }
    std::optional<QString> field(const QString& name) const;
};

// Unbounded FIFO: many producers, one consumer (the GUI thread).
// Posting never blocks on the consumer; taking never waits.
class MessageQueue {
public:
    void put(QueueMessage message);
    void post(const QString& type, const QString& message) { put(QueueMessage::make(type, message)); }
    std::optional<QueueMessage> get_nowait();
    bool empty() const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<QueueMessage> items_;
};

using MessageQueuePtr = std::shared_ptr<MessageQueue>;
