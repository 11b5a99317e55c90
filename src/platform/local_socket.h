#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// A local (Unix-domain) socket: the resident engine's only way in.
namespace local_socket {

// The longest socket path the platform accepts; 0 where there are none.
int path_limit();

// Connects to the socket at `path`, sends `request` and reads until the
// peer closes or `timeout_ms` has passed. Nothing when no answer came.
std::optional<QByteArray> exchange(const QString& path, const QByteArray& request, int timeout_ms);

// A folder only this user can enter, made when missing: owned by the user,
// no symbolic link, mode 0700. Empty when none can be had at `path`.
QString private_folder(const QString& path);

// The folder under the system's temporary folder for this user's sockets.
QString runtime_base();

}
