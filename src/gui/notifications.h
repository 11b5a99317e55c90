#pragma once
#include "utils/message_queue.h"
#include "utils/worker.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QTimer;
class QWidget;

// Desktop notifications through the freedesktop notification service on the
// session bus. Without D-Bus support in the build, a session bus or the
// service, sending does nothing and fails nothing; it never waits for the
// service.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);

    // Sends one notification. `replaces` is the id of an earlier one that this
    // one takes the place of (0: a new one); `on_id` gets the id the service
    // gives it when it answers, 0 when it answers with an error.
    // `actions`: pairs of an action's key and its label.
    void send(const QString& summary, const QString& body, bool urgent, uint replaces = 0,
              std::function<void(uint)> on_id = {}, const QStringList& actions = {});

    // Whether this build can reach the service at all.
    static bool available();

    // Where notifications are the tray icon's balloons (Windows), the tray
    // shows them while it is there: set by the tray, cleared when it goes.
    using Balloon = std::function<void(const QString& summary, const QString& body, bool urgent)>;
    static void set_balloon(Balloon balloon);
};

// Tells the user through desktop notifications what happens while the main
// window is not active: a detection, and the end of a scan, a quick scan or
// an update. It sees each shown message from the dispatcher and watches the
// application's scan and update workers. Where the service shows actions, a
// detection's notification offers "Flytta till karantän" and "Visa", a run's
// end "Visa"; the user's choice comes back as a signal.
class RunNotifier : public QObject {
    Q_OBJECT
public:
    using WorkerOf = std::function<std::shared_ptr<Worker>()>;
    // The start of the scan going on, as its detections carry it.
    using RunStart = std::function<qint64()>;
    RunStart run_start;

    // The action keys the notifications offer.
    static constexpr QLatin1StringView QUARANTINE_ACTION{"quarantine"};
    static constexpr QLatin1StringView SHOW_ACTION{"show"};

    RunNotifier(QWidget* window, MessageQueuePtr queue, WorkerOf scan_worker, WorkerOf update_worker,
                QObject* parent = nullptr);

    // A message the dispatcher has just shown.
    void message_shown(MessageKind kind, const QString& text);
    // Notices runs that started and ends whose messages have all been shown.
    void check_runs();

    // An action of a notification of ours, as the service tells it.
    void action_invoked(uint id, const QString& key);
    // Whether the service shows actions, once it has said so.
    bool actions_offered() const { return actions_offered_; }

    static constexpr int CHECK_INTERVAL_MS = 200;
    // The period of the check: CHECK_INTERVAL_MS, longer while the program
    // rests in the tray with nothing running.
    void set_check_interval(int ms);
    // A run's detections share one notification, replaced at most this often.
    static constexpr int DETECTION_INTERVAL_MS = 1000;
    // The end of the run on `worker` has been handled (notified or not).
    bool ended(const std::shared_ptr<Worker>& worker) const
    {
        return worker && ((scan_.last == worker && !scan_.worker) || (update_.last == worker && !update_.worker));
    }

signals:
    // "Visa": the main window shown and raised, also from hidden.
    void show_window_requested();
    // "Flytta till karantän": the detections of the scan that started then.
    void quarantine_requested(qint64 run_started_ns);

private:
    struct Run {
        std::shared_ptr<Worker> worker; // the run being followed, or none
        std::shared_ptr<Worker> last; // the latest worker seen, ended or not
        QString last_text; // its latest outcome-like message
        int detections = 0;
        uint detection_id = 0; // the notification its detections share
        QString detection_text; // the latest detection
        bool detection_due = false; // detections not told yet
        bool detection_in_flight = false; // sent, the service's answer awaited
        qint64 detection_sent_at = -1; // on clock_, when last sent
        qint64 started_ns = 0; // the scan's start, as its detections carry it
    };
    // What a notification of ours stands for: a scan's detections, or an end.
    struct Sent {
        bool detections = false;
        qint64 run_started_ns = 0;
    };
    // Keeps what the notification `id` stands for, the latest few only.
    void remember(uint id, Sent sent);
    void notice_starts();
    // Tells the scan's detections now, or once the interval since the last
    // time has passed and the service has answered that one.
    void send_detections();
    void notice(Run& run, const std::shared_ptr<Worker>& current);
    bool window_active() const;

    QPointer<QWidget> window_;
    MessageQueuePtr queue_;
    WorkerOf scan_worker_;
    WorkerOf update_worker_;
    Run scan_;
    Run update_;
    DesktopNotifier* notifier_;
    QTimer* timer_;
    QTimer* detection_timer_;
    QElapsedTimer clock_;
    bool actions_offered_ = false;
    QHash<uint, Sent> sent_;
    QList<uint> sent_order_; // oldest first
};
