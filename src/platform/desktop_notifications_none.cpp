// No desktop notification service: nothing is sent and nothing fails.
#include "platform/desktop_notifications.h"

namespace desktop_notifications {

bool available()
{
    return false;
}

void send(QObject*, const QString&, const QString&, const QString&, const QString&, bool, uint,
          std::function<void(uint)>, const QStringList&)
{
}

void capabilities(QObject*, std::function<void(const QStringList&)>)
{
}

void listen_for_actions(QObject*, std::function<void(uint, const QString&)>)
{
}

}
