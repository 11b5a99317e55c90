// Desktop notifications through the freedesktop service on the session bus.
#include "platform/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace desktop_notifications {

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString INTERFACE = QStringLiteral("org.freedesktop.Notifications");

// Receives the service's ActionInvoked signal for its owner.
class ActionListener : public QObject {
    Q_OBJECT
public:
    // `parent` owns the listener, so it goes away together with the context it was made for.
    ActionListener(QObject* parent, std::function<void(uint, const QString&)> on_action)
        : QObject(parent)
        , on_action_(std::move(on_action))
    {
    }

public slots:
    // Found by its name and parameter types as text in listen_for_actions(); a change here must be
    // made there too, since the compiler does not check the match.
    void invoked(uint id, const QString& key)
    {
        if (on_action_)
            on_action_(id, key);
    }

private:
    std::function<void(uint, const QString&)> on_action_;
};

}

bool available()
{
    // True says only that the bus is connected; a notification service need not be running on it.
    return QDBusConnection::sessionBus().isConnected();
}

void send(QObject* context, const QString& app_name, const QString& icon, const QString& summary, const QString& body,
          bool urgent, uint replaces, std::function<void(uint)> on_id, const QStringList& actions)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("Notify"));
    QVariantMap hints;
    // The service expects a byte here, hence uchar: 2 is critical and 1 is normal. A plain int
    // would go out as another D-Bus type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(urgent ? 2 : 1)));
    // This hint is the name of the program's desktop file without its suffix, so `icon` has to
    // serve as both.
    hints.insert(QStringLiteral("desktop-entry"), icon);
    // The order and the C++ types of these values form the call's D-Bus signature, so neither may
    // change. The last, -1, leaves the display time to the service.
    call << app_name << replaces << icon << summary << body << actions << hints << qint32(-1);
    // Asynchronous: a missing or slow service never holds up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    // With `context` as both parent and receiver, its end drops the watcher and the callback
    // together. `on_id` is moved into the lambda because the reply comes after send() has
    // returned.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, on_id = std::move(on_id)] {
        // A reply of another type than uint counts as an error as well, and so gives 0.
        const QDBusPendingReply<uint> reply = *watcher;
        if (on_id)
            on_id(reply.isError() ? 0 : reply.value());
        // Deleted later and not at once, since the watcher is still emitting the signal that runs
        // this.
        watcher->deleteLater();
    });
}

void capabilities(QObject* context, std::function<void(const QStringList&)> on_capabilities)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE,
                                                             QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, on_capabilities = std::move(on_capabilities)] {
                         // An error becomes an empty list, so the caller cannot tell it from a
                         // service that names no capabilities.
                         const QDBusPendingReply<QStringList> reply = *watcher;
                         if (on_capabilities)
                             on_capabilities(reply.isError() ? QStringList() : reply.value());
                         watcher->deleteLater();
                     });
}

void listen_for_actions(QObject* context, std::function<void(uint id, const QString& key)> on_action)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Each call adds a listener of its own; calling twice for one context would report every
    // action twice.
    auto* listener = new ActionListener(context, std::move(on_action));
    bus.connect(SERVICE, PATH, INTERFACE, QStringLiteral("ActionInvoked"), listener, SLOT(invoked(uint, QString)));
}

}

#include "desktop_notifications_dbus.moc"
