#pragma once
#include <QString>
#include <QtGlobal>

// What the tray instance needs of the system: the name of the local socket
// a second start of the program hands its targets over, whose peers are of
// this user alone, and where notifications are shown.
namespace desktop_session {

// The local socket's name for the user whose home folder is `home`: on
// Linux a path in a folder of this user alone, under the runtime folder or
// the temporary folder; on Windows a pipe name of the user. Empty where the
// path would be too long.
QString instance_socket_name(const QString& home);

// Whether the socket's folder is this user's alone (a folder, no link,
// owned by the user, mode 0700): then a socket in it is an instance of the
// user's own. With `create` (to listen) it is made when missing and its
// mode mended. Windows: always, the pipe admitting the user alone.
bool instance_folder_ready(const QString& name, bool create);

// Whether the peer of the connected local socket `descriptor` runs as this
// user. Windows: the pipe admits the user alone, so always.
bool peer_is_own_user(qintptr descriptor);

// Whether notifications are shown as the tray icon's balloons (Windows)
// rather than by a notification service of the desktop.
bool notifications_through_tray();

}
