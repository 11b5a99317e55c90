/*
 * Keeps one current protection status and works it out again on request or by timer. start()
 * stores the feed and makes the first judgement; later ones go through judge_later(), judge_now(),
 * a request on the I/O thread, take() and finish(), which judges what was gathered and stores the
 * status. One request is awaited at a time, marked by a nonzero ticket_, and calls that come
 * meanwhile are folded into again_. The static functions turn a level into a colour and a drawn
 * shield, without the object's state.
 */
#include "gui/protection_controller.h"

#include "gui/io_thread.h"
#include "gui/theme.h"

#include <QColor>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

ProtectionController::ProtectionController(QObject* parent)
    : QObject(parent)
{
}

void ProtectionController::set_status(const protection::Status& status)
{
    // Without has_status_, a first status equal to the default-constructed status_ would be
    // dropped and no receiver told.
    if (has_status_ && status == status_)
        return;
    has_status_ = true;
    status_ = status;
    emit changed(status_);
}

void ProtectionController::start(Feed feed)
{
    feed_ = std::move(feed);
    if (!ageing_) {
        ageing_ = new QTimer(this);
        ageing_->setTimerType(Qt::VeryCoarseTimer);
        ageing_->setInterval(AGEING_INTERVAL_MS);
        connect(ageing_, &QTimer::timeout, this, &ProtectionController::judge_later);
        connect(feed_.io, &IoThread::finished, this, [this](quint64 ticket) { take(ticket); });
    }
    ageing_->start();
    // A short history is read at once, so that the start's lines tell the
    // status; a long one on the I/O thread (about 3 ms per thousand runs).
    const QFileInfo file(feed_.history ? feed_.history->file().to_qstring() : QString());
    // A file of up to 262144 bytes, or none at all, is handled here; one byte more goes to the
    // thread.
    if (feed_.history && (!file.exists() || file.size() <= READ_AT_START_BOUND)) {
        // No request of this object is queued yet: the reader is not in use there.
        finish(protection::gather(feed_.sources ? feed_.sources() : protection::Sources{}, *digest_, *feed_.history));
        return;
    }
    judge_later();
}

void ProtectionController::judge_later()
{
    if (!feed_.io)
        return;
    // Ticket 0 means that none is awaited. Three calls while a request runs set again_ once, and
    // take() then starts a single further judgement.
    if (ticket_ != 0) {
        again_ = true;
        return;
    }
    judge_now();
}

void ProtectionController::judge_now()
{
    again_ = false;
    const protection::Sources sources = feed_.sources ? feed_.sources() : protection::Sources{};
    // The request holds shared pointers of its own, so the result, digest and store stay alive
    // even if this object goes first. The result is read here only after its ticket came back.
    auto gathered = std::make_shared<protection::Gathered>();
    gathered_ = gathered;
    const std::shared_ptr<protection::HistoryDigest> digest = digest_;
    const std::shared_ptr<history::HistoryStore> store = feed_.history;
    ticket_ = feed_.io->request([sources, gathered, digest, store] {
        if (store)
            *gathered = protection::gather(sources, *digest, *store);
        QuarantineStore::Outcome outcome;
        outcome.result = QuarantineStore::Outcome::Result::Done;
        return outcome;
    });
}

void ProtectionController::take(quint64 ticket)
{
    // Only the awaited ticket is taken: gathered_ is then filled and the request has finished
    // writing to it.
    if (ticket == 0 || ticket != ticket_)
        return;
    // Cleared before finish(), whose receivers may call judge_later(): that starts a judgement at
    // once and resets again_, so the check below doesn't start a second.
    ticket_ = 0;
    protection::Gathered gathered = std::move(*gathered_);
    gathered_.reset();
    finish(std::move(gathered));
    if (again_)
        judge_now();
}

void ProtectionController::finish(protection::Gathered gathered)
{
    // With three files found and one dealt with, threats_left becomes 2; without the callback the
    // count from gather() stands.
    if (feed_.dealt_with) {
        int left = 0;
        for (const protection::FoundInPlace& f : gathered.found)
            if (!feed_.dealt_with(f))
                ++left;
        gathered.inputs.threats_left = left;
    }
    const protection::Status status = protection::judge(gathered.inputs, feed_.now());
    // The status is stored before `judged` goes out, so status() is already up to date for its
    // receivers.
    set_status(status);
    emit judged(status);
}

QLatin1StringView ProtectionController::colour(protection::Level level)
{
    switch (level) {
    case protection::Level::Protected:
        return theme::STATUS_PROTECTED;
    case protection::Level::ActionRecommended:
        return theme::STATUS_RECOMMENDED;
    case protection::Level::NotProtected:
        return theme::STATUS_UNPROTECTED;
    }
    return theme::FG_TEXT;
}

QPixmap ProtectionController::shield(protection::Level level, int size)
{
    // Drawn at the device's pixel ratio of 1; at 16 px the shape fills the
    // square and the sign is two pixels wide, so it reads in a tray.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base(colour(level));
    const qreal s = size;
    QPainterPath path;
    path.moveTo(s * 0.5, s * 0.03);
    path.cubicTo(s * 0.66, s * 0.13, s * 0.8, s * 0.16, s * 0.94, s * 0.16);
    path.cubicTo(s * 0.94, s * 0.56, s * 0.78, s * 0.82, s * 0.5, s * 0.97);
    path.cubicTo(s * 0.22, s * 0.82, s * 0.06, s * 0.56, s * 0.06, s * 0.16);
    path.cubicTo(s * 0.2, s * 0.16, s * 0.34, s * 0.13, s * 0.5, s * 0.03);
    path.closeSubpath();
    QLinearGradient fill(0, 0, 0, s);
    fill.setColorAt(0, base.lighter(125));
    fill.setColorAt(1, base.darker(135));
    painter.fillPath(path, fill);
    if (size >= 24) {
        // A rim, as on the logo; too thin to show at tray sizes.
        painter.setPen(QPen(base.darker(170), std::max(1.0, s * 0.035)));
        painter.drawPath(path);
    }

    const QColor sign(QStringLiteral("#111111"));
    // At 16 pixels this is 2.08 wide; from 15 down the floor of 2 holds.
    QPen pen(sign, std::max(2.0, s * 0.13), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (level) {
    case protection::Level::Protected: {
        QPainterPath check;
        check.moveTo(s * 0.29, s * 0.5);
        check.lineTo(s * 0.44, s * 0.65);
        check.lineTo(s * 0.72, s * 0.34);
        painter.drawPath(check);
        break;
    }
    case protection::Level::ActionRecommended:
        painter.drawLine(QPointF(s * 0.5, s * 0.26), QPointF(s * 0.5, s * 0.56));
        painter.setPen(Qt::NoPen);
        painter.setBrush(sign);
        painter.drawEllipse(QPointF(s * 0.5, s * 0.74), pen.widthF() * 0.6, pen.widthF() * 0.6);
        break;
    case protection::Level::NotProtected:
        painter.drawLine(QPointF(s * 0.33, s * 0.31), QPointF(s * 0.67, s * 0.65));
        painter.drawLine(QPointF(s * 0.67, s * 0.31), QPointF(s * 0.33, s * 0.65));
        break;
    }
    return pixmap;
}
