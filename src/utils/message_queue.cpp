/*
 * Builds queue records and passes them first in, first out from posting threads to a taker that
 * polls. Two mutexes split the work: one guards the items, the other the run-end callback, and
 * put() takes them one after the other, never together.
 */
#include "utils/message_queue.h"

QueueMessage QueueMessage::make(MessageKind type, const QString& message)
{
    QueueMessage m;
    m.type = type;
    m.message = message;
    return m;
}

QueueMessage QueueMessage::internal(MessageKind type, std::map<QString, QString> fields)
{
    QueueMessage m;
    m.type = type;
    m.fields = std::move(fields);
    return m;
}

QueueMessage QueueMessage::run_end(std::shared_ptr<const account::RunAccount> account)
{
    QueueMessage m;
    m.type = MessageKind::RunEnd;
    m.account = std::move(account);
    return m;
}

QueueMessage QueueMessage::update_end(UpdateOutcome outcome)
{
    QueueMessage m;
    m.type = MessageKind::RunEnd;
    m.update_outcome = outcome;
    return m;
}

std::optional<QString> QueueMessage::field(const QString& name) const
{
    const auto it = fields.find(name);
    if (it == fields.end())
        return std::nullopt;
    return it->second;
}

// The kind is read before the message is moved away. The items' lock is released before the
// callback runs, so the callback may itself call get_nowait(). It runs under wake_mutex_, though,
// so calling set_on_run_end() or putting another RunEnd from inside it would deadlock.
void MessageQueue::put(QueueMessage message)
{
    const bool run_end = message.type_or_default() == MessageKind::RunEnd;
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(message));
    }
    if (!run_end)
        return;
    std::lock_guard lock(wake_mutex_);
    if (on_run_end_)
        on_run_end_();
}

void MessageQueue::set_on_run_end(std::function<void()> wake)
{
    std::lock_guard lock(wake_mutex_);
    on_run_end_ = std::move(wake);
}

// Empties the queue one message per call; nothing means it was empty at that moment.
std::optional<QueueMessage> MessageQueue::get_nowait()
{
    std::lock_guard lock(mutex_);
    if (items_.empty())
        return std::nullopt;
    QueueMessage m = std::move(items_.front());
    items_.pop_front();
    return m;
}

bool MessageQueue::empty() const
{
    std::lock_guard lock(mutex_);
    return items_.empty();
}

std::size_t MessageQueue::size() const
{
    std::lock_guard lock(mutex_);
    return items_.size();
}
