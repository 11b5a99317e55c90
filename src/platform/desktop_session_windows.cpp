#include "platform/desktop_session.h"

#include <QCryptographicHash>

namespace desktop_session {

QString instance_socket_name(const QString& home)
{
    // The pipe is created for the user alone (QLocalServer::UserAccessOption);
    // its name tells the user and the home folder apart.
    const QByteArray who = qgetenv("USERDOMAIN") + '\\' + qgetenv("USERNAME") + '\n' + home.toUtf8();
    return QStringLiteral("talvik-antivirus-")
        + QString::fromLatin1(QCryptographicHash::hash(who, QCryptographicHash::Sha256).toHex().left(24));
}

bool instance_folder_ready(const QString&, bool)
{
    return true;
}

bool peer_is_own_user(qintptr)
{
    return true;
}

bool notifications_through_tray()
{
    return true;
}

}
