// Desktop notifications through the freedesktop service on the session bus.
#include "platform/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace desktop_notifications {

bool available()
{
    return QDBusConnection::sessionBus().isConnected();
}

void send(QObject* context, const QString& app_name, const QString& icon, const QString& summary, const QString& body,
          bool urgent, uint replaces, std::function<void(uint)> on_id)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(urgent ? 2 : 1)));
    hints.insert(QStringLiteral("desktop-entry"), icon);
    call << app_name << replaces << icon << summary << body << QStringList() << hints << qint32(-1);
    // Asynchronous: a missing or slow service never holds up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, on_id = std::move(on_id)] {
        const QDBusPendingReply<uint> reply = *watcher;
        if (on_id)
            on_id(reply.isError() ? 0 : reply.value());
        watcher->deleteLater();
    });
}

}
