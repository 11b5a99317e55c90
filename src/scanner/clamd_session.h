#pragma once
#include "platform/local_socket.h"
#include <QByteArray>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_set>

// One session with the daemon (IDSESSION): requests of one file each, by
// descriptor or by path, several in flight on one connection; each reply
// carries its request's number. Sending and reading go on together, as the
// daemon demands, so neither side can block the other.
class ClamdSession {
public:
    // Connects and opens the session; nothing when the daemon cannot be reached.
    static std::unique_ptr<ClamdSession> open(const QString& socket_path, int timeout_ms);
    ~ClamdSession(); // ends the session and closes the connection

    // Queues a request to scan the open file `fd` (the session closes it once
    // it is sent) or the file at `path`; returns the request's number.
    quint64 scan_descriptor(int fd);
    quint64 scan_path(const QByteArray& path);

    // Sends what is queued and reads what came, waiting at most `wait_ms`
    // for either; each whole reply goes to `on_reply` with its number and
    // its text (after "N: "). False once the daemon has closed the session.
    bool pump(int wait_ms, const std::function<void(quint64 id, const QByteArray& reply)>& on_reply);

    // What the daemon said of one file, from a reply's text; `sent_path`
    // is the path named in the request (empty for a descriptor).
    struct Answer {
        enum class Kind { Clean, Found, Error } kind = Kind::Error;
        QString text; // the signature or the error
    };
    static Answer read_answer(const QByteArray& reply, const QByteArray& sent_path);

    // Requests sent or queued and not answered yet.
    int outstanding() const { return static_cast<int>(open_ids_.size()); }
    // The daemon answered nothing for this long while requests were open.
    qint64 silent_ms() const;
    // The daemon was found alive otherwise: silence counts from now.
    void heard();

private:
    explicit ClamdSession(std::unique_ptr<local_socket::Connection> connection);
    void queue(QByteArray bytes, int fd = -1);

    struct Chunk {
        QByteArray bytes;
        int fd = -1; // passed with the first byte, closed once sent
        qsizetype sent = 0;
    };
    std::unique_ptr<local_socket::Connection> connection_;
    std::deque<Chunk> outgoing_;
    QByteArray incoming_;
    quint64 next_id_ = 1;
    std::unordered_set<quint64> open_ids_;
    qint64 last_heard_ms_ = 0;
    bool closed_ = false;
};
