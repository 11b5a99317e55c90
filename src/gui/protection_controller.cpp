#include "gui/protection_controller.h"

#include "gui/theme.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>

ProtectionController::ProtectionController(QObject* parent)
    : QObject(parent)
{
}

void ProtectionController::set_status(const protection::Status& status)
{
    const auto same = [](const protection::Status& a, const protection::Status& b) {
        if (a.level != b.level || a.reasons.size() != b.reasons.size())
            return false;
        for (qsizetype i = 0; i < a.reasons.size(); ++i)
            if (a.reasons[i].text != b.reasons[i].text || a.reasons[i].remedy != b.reasons[i].remedy)
                return false;
        return true;
    };
    if (same(status, status_))
        return;
    status_ = status;
    emit changed(status_);
}

QPixmap ProtectionController::shield(protection::Level level, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = level == protection::Level::Protected ? QColor(QStringLiteral("#2ecc71"))
        : level == protection::Level::ActionRecommended         ? QColor(QStringLiteral("#f1c40f"))
                                                                : QColor(QStringLiteral("#e74c3c"));
    const qreal s = size;
    QPainterPath path;
    path.moveTo(s * 0.5, s * 0.06);
    path.lineTo(s * 0.88, s * 0.2);
    path.cubicTo(s * 0.88, s * 0.6, s * 0.7, s * 0.82, s * 0.5, s * 0.95);
    path.cubicTo(s * 0.3, s * 0.82, s * 0.12, s * 0.6, s * 0.12, s * 0.2);
    path.closeSubpath();
    painter.fillPath(path, colour);
    return pixmap;
}
