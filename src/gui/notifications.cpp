#include "gui/notifications.h"
#include "platform/desktop_notifications.h"
#include "platform/desktop_session.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace {

const QString APP_NAME = QStringLiteral("TALVIK Antivirus");
// The application ID: the icon and the desktop entry are named after it.
const QString ICON = QStringLiteral("se.talvik.Antivirus");
const QString ONE_DETECTION = QStringLiteral("Hot hittat");
const QString DETECTIONS = QStringLiteral("%1 hot hittade");
const QString SCAN_ENDED = QStringLiteral("Skanningen har avslutats");
const QString UPDATE_ENDED = QStringLiteral("Uppdateringen har avslutats");
const QString SEE_LOG = QStringLiteral("Se loggen i TALVIK Antivirus.");
const QString MOVE_TO_QUARANTINE = QStringLiteral("Flytta till karantän");
const QString SHOW = QStringLiteral("Visa");
// The notifications whose actions are kept; older ones are long gone.
constexpr int KEPT_NOTIFICATIONS = 64;

DesktopNotifier::Balloon& balloon()
{
    static DesktopNotifier::Balloon shown;
    return shown;
}

// Bodies may hold markup for services that render it; a file name is text.
QString plain_body(const QString& text)
{
    return text.toHtmlEscaped();
}

}

DesktopNotifier::DesktopNotifier(QObject* parent)
    : QObject(parent)
{
}

bool DesktopNotifier::available()
{
    return desktop_notifications::available();
}

void DesktopNotifier::set_balloon(Balloon shown)
{
    balloon() = std::move(shown);
}

void DesktopNotifier::send(const QString& summary, const QString& body, bool urgent, uint replaces,
                           std::function<void(uint)> on_id, const QStringList& actions)
{
    if (balloon() && desktop_session::notifications_through_tray()) {
        // A balloon replaces the one before; it has no id to give.
        balloon()(summary, body, urgent);
        if (on_id)
            QTimer::singleShot(0, this, [on_id = std::move(on_id)] { on_id(0); });
        return;
    }
    desktop_notifications::send(this, APP_NAME, ICON, summary, plain_body(body), urgent, replaces, std::move(on_id),
                                actions);
}

RunNotifier::RunNotifier(QWidget* window, MessageQueuePtr queue, WorkerOf scan_worker, WorkerOf update_worker,
                         QObject* parent)
    : QObject(parent)
    , window_(window)
    , queue_(std::move(queue))
    , scan_worker_(std::move(scan_worker))
    , update_worker_(std::move(update_worker))
    , notifier_(new DesktopNotifier(this))
    , timer_(new QTimer(this))
    , detection_timer_(new QTimer(this))
{
    timer_->setInterval(CHECK_INTERVAL_MS);
    connect(timer_, &QTimer::timeout, this, &RunNotifier::check_runs);
    timer_->start();
    detection_timer_->setSingleShot(true);
    connect(detection_timer_, &QTimer::timeout, this, &RunNotifier::send_detections);
    clock_.start();
    // Actions only where the service says it shows them; until it has
    // answered, none are offered.
    desktop_notifications::capabilities(this, [this](const QStringList& capabilities) {
        actions_offered_ = capabilities.contains(QStringLiteral("actions"));
    });
    desktop_notifications::listen_for_actions(this, [this](uint id, const QString& key) { action_invoked(id, key); });
}

void RunNotifier::remember(uint id, Sent sent)
{
    if (id == 0)
        return;
    if (!sent_.contains(id)) {
        sent_order_ << id;
        while (sent_order_.size() > KEPT_NOTIFICATIONS)
            sent_.remove(sent_order_.takeFirst());
    }
    sent_.insert(id, sent);
}

void RunNotifier::action_invoked(uint id, const QString& key)
{
    // Another program's notification, or one of ours long gone: not ours to act on.
    const auto found = sent_.constFind(id);
    if (found == sent_.constEnd())
        return;
    const Sent sent = *found;
    // "default" is the notification's body clicked.
    if (key == SHOW_ACTION || key == QLatin1String("default"))
        emit show_window_requested();
    else if (key == QUARANTINE_ACTION && sent.detections)
        emit quarantine_requested(sent.run_started_ns);
}

void RunNotifier::set_check_interval(int ms)
{
    if (timer_->interval() != ms)
        timer_->start(ms);
}

bool RunNotifier::window_active() const
{
    // The window counts as active also while one of its dialogs is.
    const QWidget* active = QApplication::activeWindow();
    return window_ && active && (active == window_ || window_->isAncestorOf(active));
}

void RunNotifier::notice(Run& run, const std::shared_ptr<Worker>& current)
{
    if (!current || current == run.last)
        return;
    run.last = current;
    run.worker = current;
    run.last_text.clear();
    run.detections = 0;
    run.detection_id = 0;
    run.detection_text.clear();
    run.detection_due = false;
    run.detection_in_flight = false;
    run.detection_sent_at = -1;
    run.started_ns = 0;
}

void RunNotifier::notice_starts()
{
    notice(scan_, scan_worker_ ? scan_worker_() : nullptr);
    notice(update_, update_worker_ ? update_worker_() : nullptr);
}

void RunNotifier::message_shown(MessageKind kind, const QString& text)
{
    // A run's first messages may come before the next check: the command has
    // stored its worker by the time any of them is shown.
    notice_starts();
    if (kind == MessageKind::Infected) {
        if (scan_.detections == 0 && run_start)
            scan_.started_ns = run_start();
        ++scan_.detections;
        scan_.detection_text = text;
        if (window_active())
            return;
        scan_.detection_due = true;
        send_detections();
        return;
    }
    // The outcome of a run is its last status, result, warning or error. The
    // queue is shared, so a message counts only when one run is going.
    if (kind == MessageKind::Info || kind == MessageKind::Clean || is_internal(kind))
        return;
    if (scan_.worker && !update_.worker)
        scan_.last_text = text;
    else if (update_.worker && !scan_.worker && kind == MessageKind::Status)
        update_.last_text = text;
}

void RunNotifier::send_detections()
{
    // However many detections come at once, one notification tells them and
    // is replaced in place, not more often than once a second.
    if (!scan_.detection_due || scan_.detection_in_flight)
        return;
    const qint64 now = clock_.elapsed();
    if (scan_.detection_sent_at >= 0 && now - scan_.detection_sent_at < DETECTION_INTERVAL_MS) {
        if (!detection_timer_->isActive())
            detection_timer_->start(int(DETECTION_INTERVAL_MS - (now - scan_.detection_sent_at)));
        return;
    }
    scan_.detection_due = false;
    if (window_active())
        return;
    scan_.detection_in_flight = true;
    scan_.detection_sent_at = now;
    const QString summary = scan_.detections == 1 ? ONE_DETECTION : DETECTIONS.arg(scan_.detections);
    QPointer<RunNotifier> self(this);
    const std::shared_ptr<Worker> run = scan_.last;
    const Sent sent{true, scan_.started_ns};
    const QStringList actions = actions_offered_ ? QStringList{QUARANTINE_ACTION, MOVE_TO_QUARANTINE, SHOW_ACTION, SHOW}
                                                 : QStringList();
    notifier_->send(
        summary, scan_.detection_text, true, scan_.detection_id,
        [self, run, sent](uint id) {
            if (!self)
                return;
            self->remember(id, sent);
            if (self->scan_.last != run)
                return;
            self->scan_.detection_in_flight = false;
            if (id != 0)
                self->scan_.detection_id = id;
            self->send_detections();
        },
        actions);
}

void RunNotifier::check_runs()
{
    notice_starts();
    // A run has ended when its worker has, and everything it posted is shown.
    if (!queue_->empty())
        return;
    for (auto [run, summary] : {std::pair{&scan_, SCAN_ENDED}, std::pair{&update_, UPDATE_ENDED}}) {
        if (!run->worker || !run->worker->finished())
            continue;
        const QString body = run->last_text.isEmpty() ? SEE_LOG : run->last_text;
        run->worker.reset();
        if (window_active())
            continue;
        QPointer<RunNotifier> self(this);
        notifier_->send(
            summary, body, false, 0,
            [self](uint id) {
                if (self)
                    self->remember(id, Sent{});
            },
            actions_offered_ ? QStringList{SHOW_ACTION, SHOW} : QStringList());
    }
}
