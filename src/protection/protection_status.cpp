#include "protection/protection_status.h"

namespace protection {

QString level_text(Level level)
{
    switch (level) {
    case Level::Protected:
        return QStringLiteral("Skyddad");
    case Level::ActionRecommended:
        return QStringLiteral("Åtgärd rekommenderas");
    case Level::NotProtected:
        return QStringLiteral("Ej skyddad");
    }
    return {};
}

QString summary_line(const Status& status)
{
    if (status.reasons.isEmpty())
        return level_text(status.level);
    return QStringLiteral("%1: %2").arg(level_text(status.level), status.reasons.first().text);
}

}
