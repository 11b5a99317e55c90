// A build without Qt Network: no socket, so every start stays on its own.
#include "gui/single_instance.h"
#include "platform/desktop_session.h"
#include "platform/platform.h"

namespace single_instance {

QString socket_name()
{
    return desktop_session::instance_socket_name(platform::home_dir());
}

bool hand_over(const QString&, const Request&)
{
    // The same answer as when nobody listens on the name.
    return false;
}

bool send_request(const QString&, const Request&)
{
    return false;
}

QByteArray encode(const Request&)
{
    return QByteArray();
}

bool decode(const QByteArray&, Request&, bool& complete)
{
    // Marks the verdict as final, so that a caller collecting bytes does not wait for more;
    // `request` stays untouched.
    complete = true;
    return false;
}

}

InstanceServer::InstanceServer(QString name, QObject* parent)
    : QObject(parent)
    , name_(std::move(name))
{
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::listen()
{
    // Leaves server_ null, in step with listening(), which is false before and after this call.
    return false;
}

void InstanceServer::close()
{
}

bool InstanceServer::listening() const
{
    return false;
}

void InstanceServer::take(QLocalSocket*)
{
}
