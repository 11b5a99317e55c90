#pragma once
#include <QObject>
#include <QString>
#include <functional>

// The desktop's notification service: the freedesktop service on the session
// bus where the build has Qt D-Bus (desktop_notifications_dbus.cpp), none
// elsewhere (desktop_notifications_none.cpp: nothing is sent, nothing fails).
namespace desktop_notifications {

// Whether the service's bus can be reached at all.
bool available();

// Sends one notification without waiting for the service. `replaces` is the
// id of an earlier one that this one takes the place of (0: a new one);
// `on_id` gets the id the service gives it, 0 when it answers with an error;
// it is called while `context` lives, never when nothing was sent.
void send(QObject* context, const QString& app_name, const QString& icon, const QString& summary, const QString& body,
          bool urgent, uint replaces, std::function<void(uint)> on_id);

}
