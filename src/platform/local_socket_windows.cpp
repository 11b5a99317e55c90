#include "platform/local_socket.h"

// Windows has no local socket that the daemon listens on: every call fails
// and the classic scanner serves.
namespace local_socket {

int path_limit()
{
    return 0;
}

std::optional<QByteArray> exchange(const QString&, const QByteArray&, int)
{
    return std::nullopt;
}

std::unique_ptr<Connection> Connection::open(const QString&, int)
{
    return nullptr;
}

Connection::~Connection() = default;

Connection::Ready Connection::wait(bool, int) const
{
    return Ready{};
}

qsizetype Connection::send_some(const char*, qsizetype, int)
{
    return -1;
}

qsizetype Connection::receive_some(char*, qsizetype)
{
    return -1;
}

QString runtime_base()
{
    return QString();
}

QString memory_base(qint64)
{
    return QString();
}

std::unique_ptr<RunFolder> RunFolder::create(const QString&)
{
    return nullptr;
}

RunFolder::~RunFolder() = default;

int remove_abandoned_folders(const QString&)
{
    return 0;
}

void remove_tree(const QString&)
{
}

}
