/*
 * Passes the command line of a new start to the instance already listening on a local socket. The
 * starting side runs hand_over and send_request, which write the encoded request and wait for the
 * acknowledgement; the listening side claims the name in listen(), screens each peer in take(),
 * gathers bytes until decode has a verdict, acknowledges and emits received. Both ends share the
 * length prefix, the magic number, the stream version and the acknowledgement bytes, so these must
 * change together.
 */
#include "gui/single_instance.h"
#include "platform/desktop_session.h"
#include "platform/platform.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

namespace single_instance {

namespace {

constexpr quint32 MAGIC = 0x54414c31; // "TAL1"
constexpr int CONNECT_MS = 1000;
constexpr int ANSWER_MS = 10'000;
constexpr int LOCK_MS = 5000;
const QByteArray TAKEN = QByteArrayLiteral("ok\n");

// Serialises the look for a living instance and the start of listening, so
// that two starts at once do not both take the name.
QString lock_path(const QString& name)
{
    // Only a name that is an absolute path gets a lock file beside it; for any other the empty
    // result makes listen() go on without a lock.
    return QFileInfo(name).isAbsolute() ? name + QStringLiteral(".lock") : QString();
}

}

QString socket_name()
{
    return desktop_session::instance_socket_name(platform::home_dir());
}

QByteArray encode(const Request& request)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << MAGIC << request.working_dir << request.arguments;
    QByteArray message;
    QDataStream head(&message, QIODevice::WriteOnly);
    // Big-endian by default: a body of 300 bytes is announced as 00 00 01 2c, the four prefix
    // bytes not counted.
    head << quint32(body.size());
    return message + body;
}

// A result of false alone is not final: `complete` stays false while bytes are missing and is true
// once the verdict, good or bad, can no longer change.
bool decode(const QByteArray& data, Request& request, bool& complete)
{
    complete = false;
    if (data.size() < 4)
        return false;
    QDataStream head(data);
    quint32 size = 0;
    head >> size;
    // Refusing large sizes first also keeps 4 + size from wrapping in 32 bits, where 0xffffffff
    // would come out as 3.
    if (size > quint32(InstanceServer::MAX_REQUEST)) {
        complete = true; // nothing more makes it one
        return false;
    }
    if (data.size() < qsizetype(4 + size))
        return false;
    complete = true;
    QDataStream in(data.mid(4, size));
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    Request r;
    in >> magic >> r.working_dir >> r.arguments;
    if (in.status() != QDataStream::Ok || magic != MAGIC || r.arguments.isEmpty())
        return false;
    // Copied only now, so a rejected message leaves the caller's request as it was.
    request = r;
    return true;
}

bool hand_over(const QString& name, const Request& request)
{
    return !name.isEmpty() && desktop_session::instance_folder_ready(name, false) && send_request(name, request);
}

bool send_request(const QString& name, const Request& request)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(CONNECT_MS))
        return false;
    socket.write(encode(request));
    if (!socket.waitForBytesWritten(ANSWER_MS))
        return false;
    QByteArray answer;
    while (answer.size() < TAKEN.size() && socket.waitForReadyRead(ANSWER_MS))
        answer += socket.readAll();
    return answer.startsWith(TAKEN);
}

}

InstanceServer::InstanceServer(QString name, QObject* parent)
    : QObject(parent)
    , name_(std::move(name))
{
}

InstanceServer::~InstanceServer()
{
    close();
}

bool InstanceServer::listening() const
{
    return server_ && server_->isListening();
}

bool InstanceServer::listen()
{
    if (listening())
        return true;
    if (name_.isEmpty() || !desktop_session::instance_folder_ready(name_, true))
        return false;
    // Declared out here so that the lock is held through the probe and the listen attempts, until
    // the function returns.
    std::unique_ptr<QLockFile> lock;
    if (const QString path = single_instance::lock_path(name_); !path.isEmpty()) {
        lock = std::make_unique<QLockFile>(path);
        if (!lock->tryLock(single_instance::LOCK_MS))
            return false;
    }
    // Another instance that answers keeps the name.
    {
        QLocalSocket probe;
        probe.connectToServer(name_);
        if (probe.waitForConnected(single_instance::CONNECT_MS)) {
            probe.abort();
            return false;
        }
    }
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name_)) {
        // What a crashed instance left, nobody answering on it.
        QLocalServer::removeServer(name_);
        if (!server->listen(name_)) {
            delete server;
            return false;
        }
    }
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* socket = server->nextPendingConnection())
            take(socket);
    });
    server_ = server;
    return true;
}

void InstanceServer::close()
{
    if (!server_)
        return;
    server_->close();
    // Deleting the server clears the guarded pointer, so a second close, such as the destructor's,
    // stops at the check above.
    delete server_.data();
    if (QFileInfo(name_).isAbsolute())
        QDir().rmdir(QFileInfo(name_).absolutePath());
}

void InstanceServer::take(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!desktop_session::peer_is_own_user(socket->socketDescriptor())) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A peer that says nothing whole in time is dropped.
    QTimer::singleShot(single_instance::ANSWER_MS, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // One readyRead may bring just part of a message, so earlier bytes are kept on the socket
        // as a property and die with it.
        QByteArray data = socket->property("talvik_data").toByteArray() + socket->readAll();
        single_instance::Request request;
        bool complete = false;
        if (!single_instance::decode(data, request, complete)) {
            if (complete)
                socket->abort();
            else
                socket->setProperty("talvik_data", data);
            return;
        }
        socket->setProperty("talvik_data", QByteArray());
        socket->write(single_instance::TAKEN);
        // Unlike abort, this lets the acknowledgement go out before the connection closes.
        socket->disconnectFromServer();
        emit received(request);
    });
}
