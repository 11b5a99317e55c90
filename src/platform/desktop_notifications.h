#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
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
// `actions`: pairs of an action's key and its label, offered where the
// service shows actions.
void send(QObject* context, const QString& app_name, const QString& icon, const QString& summary, const QString& body,
          bool urgent, uint replaces, std::function<void(uint)> on_id, const QStringList& actions = {});

// Asks the service what it can do, without waiting: `on_capabilities` gets
// its list ("actions", "body", ...), empty when none answers; it is called
// while `context` lives, never when there is no bus.
void capabilities(QObject* context, std::function<void(const QStringList&)> on_capabilities);

// Calls `on_action` with the notification's id and the action's key each
// time the user invokes an action of a notification, while `context` lives.
// The ids are the service's: the caller tells its own from others'.
void listen_for_actions(QObject* context, std::function<void(uint id, const QString& key)> on_action);

}
