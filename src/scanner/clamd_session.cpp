#include "scanner/clamd_session.h"
#include "platform/tree_walk.h"

#include <QDateTime>
#include <chrono>

namespace {

qint64 now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A reply longer than this is no reply to one file.
constexpr qsizetype REPLY_LIMIT = 64 * 1024;

}

std::unique_ptr<ClamdSession> ClamdSession::open(const QString& socket_path, int timeout_ms)
{
    auto connection = local_socket::Connection::open(socket_path, timeout_ms);
    if (!connection)
        return nullptr;
    std::unique_ptr<ClamdSession> session(new ClamdSession(std::move(connection)));
    session->queue(QByteArrayLiteral("zIDSESSION") + '\0');
    return session;
}

ClamdSession::ClamdSession(std::unique_ptr<local_socket::Connection> connection)
    : connection_(std::move(connection))
    , last_heard_ms_(now_ms())
{
}

ClamdSession::~ClamdSession()
{
    for (const Chunk& chunk : outgoing_)
        tree_walk::close_file(chunk.fd);
    if (!closed_ && outgoing_.empty()) {
        static const QByteArray end = QByteArrayLiteral("zEND") + '\0';
        connection_->send_some(end.constData(), end.size());
    }
}

void ClamdSession::queue(QByteArray bytes, int fd)
{
    outgoing_.push_back(Chunk{std::move(bytes), fd, 0});
}

quint64 ClamdSession::scan_descriptor(int fd)
{
    if (open_ids_.empty())
        last_heard_ms_ = now_ms();
    // The command, and the byte the descriptor travels with, in one message:
    // one system call a file.
    static const QByteArray request = QByteArrayLiteral("zFILDES") + '\0' + '\0';
    queue(request, fd);
    open_ids_.insert(next_id_);
    return next_id_++;
}

quint64 ClamdSession::scan_path(const QByteArray& path)
{
    if (open_ids_.empty())
        last_heard_ms_ = now_ms();
    queue(QByteArrayLiteral("zSCAN ") + path + '\0');
    open_ids_.insert(next_id_);
    return next_id_++;
}

qint64 ClamdSession::silent_ms() const
{
    return open_ids_.empty() ? 0 : now_ms() - last_heard_ms_;
}

void ClamdSession::heard()
{
    last_heard_ms_ = now_ms();
}

bool ClamdSession::pump(int wait_ms, const std::function<void(quint64, const QByteArray&)>& on_reply)
{
    if (closed_)
        return false;
    const auto ready = connection_->wait(!outgoing_.empty(), wait_ms);
    if (ready.writable) {
        while (!outgoing_.empty()) {
            Chunk& chunk = outgoing_.front();
            const int fd = chunk.sent == 0 ? chunk.fd : -1;
            const qsizetype n = connection_->send_some(chunk.bytes.constData() + chunk.sent,
                                                       chunk.bytes.size() - chunk.sent, fd);
            if (n < 0) {
                closed_ = true;
                return false;
            }
            if (n == 0)
                break;
            if (fd >= 0) {
                tree_walk::close_file(chunk.fd);
                chunk.fd = -1;
            }
            chunk.sent += n;
            if (chunk.sent < chunk.bytes.size())
                break;
            outgoing_.pop_front();
        }
    }
    if (!ready.readable)
        return true;
    char buffer[16 * 1024];
    for (;;) {
        const qsizetype n = connection_->receive_some(buffer, sizeof buffer);
        if (n < 0) {
            closed_ = true;
            break;
        }
        if (n == 0)
            break;
        incoming_.append(buffer, n);
        if (n < static_cast<qsizetype>(sizeof buffer))
            break;
    }
    // Replies end with NUL, as the requests did: "N: fd[12]: OK".
    qsizetype start = 0;
    for (qsizetype end = incoming_.indexOf('\0'); end >= 0; end = incoming_.indexOf('\0', start)) {
        const QByteArray reply = incoming_.mid(start, end - start);
        start = end + 1;
        const qsizetype colon = reply.indexOf(": ");
        bool numbered = false;
        const quint64 id = colon > 0 ? reply.left(colon).toULongLong(&numbered) : 0;
        last_heard_ms_ = now_ms();
        // Only the first answer to an open request counts (the daemon may
        // answer a request twice).
        if (!numbered || open_ids_.erase(id) == 0)
            continue;
        on_reply(id, reply.mid(colon + 2));
    }
    incoming_.remove(0, start);
    if (incoming_.size() > REPLY_LIMIT)
        incoming_.clear();
    return !closed_;
}

ClamdSession::Answer ClamdSession::read_answer(const QByteArray& reply, const QByteArray& sent_path)
{
    QByteArray result = reply;
    if (!sent_path.isEmpty() && result.startsWith(sent_path + ": "))
        result = result.mid(sent_path.size() + 2);
    else if (result.startsWith("fd[") && result.indexOf("]: ") > 0)
        result = result.mid(result.indexOf("]: ") + 3);
    result = result.trimmed();
    Answer answer;
    if (result == "OK") {
        answer.kind = Answer::Kind::Clean;
    } else if (result.endsWith(" FOUND")) {
        answer.kind = Answer::Kind::Found;
        answer.text = QString::fromUtf8(result.chopped(6)).trimmed();
    } else {
        answer.text = QString::fromUtf8(result.endsWith(" ERROR") ? result.chopped(6) : result).trimmed();
    }
    return answer;
}
