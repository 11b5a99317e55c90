#include "platform/desktop_session.h"
#include "platform/file_ops.h"
#include "platform/local_socket.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace desktop_session {

namespace {

// A folder (not a link) of this user that nobody else may enter.
bool private_folder(const QByteArray& path)
{
    struct stat info { };
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 077) == 0;
}

// An absolute folder the user may use as the base of a private one.
bool usable_base(const QByteArray& path)
{
    struct stat info { };
    return path.startsWith('/') && !path.contains('\n') && ::stat(path.constData(), &info) == 0
        && S_ISDIR(info.st_mode);
}

QByteArray trimmed(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

}

QString instance_socket_name(const QString& home)
{
    // The runtime folder is the user's alone already; it is used when it
    // says so itself.
    QByteArray folder;
    const QByteArray runtime = trimmed(qgetenv("XDG_RUNTIME_DIR"));
    if (usable_base(runtime) && private_folder(runtime)) {
        folder = runtime + "/talvik-antivirus";
    } else {
        const QByteArray tmpdir = trimmed(qgetenv("TMPDIR"));
        folder = (usable_base(tmpdir) ? tmpdir : QByteArray("/tmp")) + "/talvik-antivirus-"
            + QByteArray::number(::geteuid());
    }
    // One socket per home folder: the settings of a menu launch live there.
    const QByteArray tag =
        QCryptographicHash::hash(QFile::encodeName(home), QCryptographicHash::Sha256).toHex().left(16);
    const QByteArray path = folder + "/instance-" + tag;
    if (path.size() > local_socket::path_limit())
        return QString();
    return QFile::decodeName(path);
}

bool instance_folder_ready(const QString& name, bool create)
{
    QByteArray folder = QFile::encodeName(name);
    folder.truncate(folder.lastIndexOf('/'));
    if (folder.isEmpty())
        return false;
    if (create)
        return file_ops::make_private_folder(file_ops::NativePath::from_raw(folder)).ok();
    return private_folder(folder);
}

bool peer_is_own_user(qintptr descriptor)
{
    struct ucred peer { };
    socklen_t size = sizeof peer;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    return peer.uid == ::geteuid();
}

bool notifications_through_tray()
{
    return false;
}

}
