#pragma once
#include "config/settings.h"
#include "gui/main_window.h"
#include "gui/theme.h"
#include "gui/thread_handler.h"
#include "history/history_store.h"
#include "history/run_recorder.h"
#include "protection/protection_status.h"
#include "quarantine/detection_states.h"
#include "quarantine/quarantine_store.h"
#include "scanner/clamav_runner.h"
#include "scanner/freshclam_runner.h"
#include "utils/worker.h"

#include <QHash>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class HistoryController;
class InstanceServer;
class TrayController;
class ProtectionController;
class IoThread;
class QDialog;
class QMenu;
class QTimer;
class QuarantineController;
class RunLock;
class RunNotifier;
class ScheduleController;
class SettingsController;

// The application object: owns the settings, the dispatcher and the runners,
// has the main window build its widgets and answers its buttons' commands.
class ClamAVScannerApp {
public:
    // Seams for tests; the program uses the defaults.
    struct Options {
        std::optional<Settings::StandardPaths> standard_paths; // discovery locations
        std::optional<QString> resource_base; // folder holding assets/
        std::function<void()> before_run; // on the worker, before each run's body
        // Started with the window in the tray, or minimised (true); the
        // window shown (absent or false).
        std::optional<bool> background;
    };

    explicit ClamAVScannerApp(MainWindow* root, Options options = {});
    ~ClamAVScannerApp();
    ClamAVScannerApp(const ClamAVScannerApp&) = delete;
    ClamAVScannerApp& operator=(const ClamAVScannerApp&) = delete;

    static constexpr QLatin1StringView BG_DARK = theme::BG_DARK;
    static constexpr QLatin1StringView BG_PANEL = theme::BG_PANEL;
    static constexpr QLatin1StringView BG_CARD = theme::BG_CARD;
    static constexpr QLatin1StringView BG_INPUT = theme::BG_INPUT;
    static constexpr QLatin1StringView FG_PRIMARY = theme::FG_PRIMARY;
    static constexpr QLatin1StringView FG_ACCENT = theme::FG_ACCENT;
    static constexpr QLatin1StringView FG_TEXT = theme::FG_TEXT;
    static constexpr QLatin1StringView FG_DIM = theme::FG_DIM;
    static constexpr QLatin1StringView FG_WARN = theme::FG_WARN;
    static constexpr QLatin1StringView BORDER = theme::BORDER;
    static constexpr QLatin1StringView BTN_BG = theme::BTN_BG;
    static constexpr QLatin1StringView BTN_HOVER = theme::BTN_HOVER;
    static constexpr QLatin1StringView BTN_DANGER = theme::BTN_DANGER;
    static constexpr QLatin1StringView BTN_DANGER_HOVER = theme::BTN_DANGER_HOVER;
    static constexpr QLatin1StringView BTN_SECONDARY = theme::BTN_SECONDARY;
    static constexpr QLatin1StringView BTN_SEC_HOVER = theme::BTN_SEC_HOVER;

    // Start-up and the main window.
    void _apply_theme();
    QString _get_asset_path(const QString& file_name) const;
    void _set_window_icon();
    void _load_logo();
    // The image of an asset file: absent when the file is missing; throws
    // with the reader's reason when it exists but holds no readable image.
    static std::optional<QImage> _read_asset_image(const QString& path);
    // Has the main window build its rows and connects its buttons' commands.
    void create_widgets();
    void update_ui_state();
    // The window's close: with the tray icon shown the window is hidden and
    // the program goes on in the tray (said once, the first time);
    // otherwise as quit_program.
    void on_closing();
    // Ends the program: a run going on is stopped and recorded, the window
    // goes and the event loop with it.
    void quit_program();
    // The main window shown, raised and activated (from the tray, or by a
    // second start of the program).
    void show_window();
    // The tray icon shown or taken away as the setting "tray" says, and the
    // socket for a second start open while it is shown.
    void apply_tray_setting();
    // A start in the background: the window hidden in the tray, or
    // minimised where there is none.
    void show_in_background();
    // The program ends while it runs (a termination signal, a lost display):
    // a run going on is told and recorded as at a close.
    // `exiting`: called from inside exit() (a lost display).
    void on_program_ended(bool exiting = false);
    // A target was chosen: the status line no longer tells of the last run.
    void _target_chosen();
    void clear_log();

    // Setup dialog.
    void check_configuration();
    void reconfigure_clamav();
    void configure_clamav(bool is_reconfigure = false);

    // Scanning a file or folder.
    void select_file();
    void select_folder();
    // Makes an existing file or folder the target, as choosing it in the
    // dialog does; a path that does not exist changes nothing and is
    // reported as an invalid target in the log. Returns whether it was taken.
    bool select_target(const QString& path);
    // Makes several files and folders the target at once (a file manager's
    // selection, the command line): one run scans them all. Those that do
    // not exist are reported and left out; one left is taken as by
    // select_target. Returns whether any was taken.
    bool select_targets(const QStringList& paths);
    void start_scan();
    static void _scan_target(const std::shared_ptr<ClamAVRunner>& runner, const MessageQueuePtr& queue,
                             const QString& target);
    void stop_scan();

    // Quick scan.
    void quick_scan();
    static void _quick_scan_target(const std::shared_ptr<ClamAVRunner>& runner, const QStringList& locations);

    // Signature updates and the repairs.
    void update_database();
    void show_create_config_dialog(const std::optional<QString>& freshclam_dir,
                                   const std::optional<QString>& freshclam_conf);
    void show_fix_config_dialog(const std::optional<QString>& config_file);
    void update_freshclam_config_path(const std::optional<QString>& new_config_path);

    // About box and manual.
    void show_about();
    void open_manual();

    // The quarantine and what the log view's context menu does to a detection.
    void open_quarantine();
    void open_log_folder();
    void show_log_menu(const QPoint& pos, bool from_keyboard);
    void move_to_quarantine(const QuarantineStore::Detection& detection);
    void delete_detected_file(const QuarantineStore::Detection& detection);
    void show_in_folder(const QuarantineStore::Detection& detection);
    void copy_path(const QuarantineStore::Detection& detection);
    // Records a detection's file and signature as a false alarm; whether it was.
    bool mark_false_alarm(const QuarantineStore::Detection& detection);
    // Moves every detection of one run still in place into the quarantine,
    // one line each, after one question that names the count. The run is
    // named by the start its detections carry (Detection::scanned_since_ns).
    void move_run_detections_to_quarantine(qint64 run_started_ns);
    // The same without the question: the user asked for it by name, from a
    // detection's notification. Those already dealt with are left out.
    void quarantine_run_detections(qint64 run_started_ns);
    // The same for detections the user chose (several lines of the log
    // view): no question, as for one; those already there say so.
    void move_detections_to_quarantine(const QList<QuarantineStore::Detection>& detections);
    // Deletes the chosen detections' files where they are, after one question
    // that shows every path.
    void delete_detected_files(const QList<QuarantineStore::Detection>& detections);
    // The detections of a run known to the program: those of its lines in
    // the log view and, once it ended, all it found.
    QList<QuarantineStore::Detection> run_detections(qint64 run_started_ns) const;
    // What became of each detection's file; the log view's lines show it.
    const DetectionStates& detection_states() const { return detection_states_; }
    void set_detection_state(const file_ops::NativePath& path, DetectionStates::State state);
    // The settings window; a save takes effect at the next run.
    void open_settings();
    // At a run's end, as "on_detection" says.
    void apply_on_detection(const QList<QuarantineStore::Detection>& detections);

    // The history: its window, and what a run or an action puts on record.
    void open_history();
    // Opens the record of a run about to start; `targets` as chosen.
    void begin_history_run(history::RunKind kind, const QStringList& targets = {});
    // `restored_to`: where a restore put the file, when not in its own place.
    void record_action(history::ActionKind action, const file_ops::NativePath& path, const QString& signature,
                       const QString& item_id = {}, const file_ops::NativePath& restored_to = {});
    // The schedule window, and the line that tells at a glance the last scan
    // and the next scheduled runs.
    void open_schedule();
    QString glance_line();

    // New runners on the dispatcher's queue, with the fields their creator sets.
    std::shared_ptr<ClamAVRunner> make_clamav_runner(const QString& clamscan_path);
    std::shared_ptr<FreshclamRunner> make_freshclam_runner(const QString& freshclam_path);

    // Not owned: the entry point creates it and Qt's parent/child rules own
    // everything in it. While the program runs it is destroyed only by
    // on_closing, or by quitting from the first-run setup dialog.
    MainWindow* root() const { return root_; }
    Settings& settings() const;
    ThreadHandler* thread_handler() const { return thread_handler_.get(); }
    const std::shared_ptr<ClamAVRunner>& clamav_runner() const { return clamav_runner_; }
    void set_clamav_runner(std::shared_ptr<ClamAVRunner> runner) { clamav_runner_ = std::move(runner); }
    // The resident scan engine, shared by every scanner runner the program makes.
    const std::shared_ptr<ClamdEngine>& clamd_engine() const { return clamd_engine_; }
    const std::shared_ptr<FreshclamRunner>& freshclam_runner() const { return freshclam_runner_; }
    void set_freshclam_runner(std::shared_ptr<FreshclamRunner> runner) { freshclam_runner_ = std::move(runner); }
    // The target chosen; a test may set it as the dialog would.
    const std::optional<QString>& current_target() const { return current_target_; }
    void set_current_target(const std::optional<QString>& target) { current_target_ = target; }
    // Every target when several were chosen at once (the first is also
    // current_target); empty when one was.
    const QStringList& current_targets() const { return current_targets_; }
    // The workers of the scan and the update going on or last.
    const std::shared_ptr<Worker>& scan_thread() const { return scan_thread_; }
    void set_scan_thread(std::shared_ptr<Worker> worker) { scan_thread_ = std::move(worker); }
    const std::shared_ptr<Worker>& update_thread() const { return update_thread_; }
    const std::optional<QPixmap>& logo_image() const { return logo_image_; }
    // Desktop notifications of detections and of ends while the window is
    // in the background.
    RunNotifier* run_notifier() const { return run_notifier_.get(); }
    // Whether the machine is protected, for the header and the tray.
    ProtectionController* protection() const { return protection_; }
    // Runs the command that mends a reason of the protection status.
    void run_remedy(protection::Remedy remedy);
    // The tray icon and the socket a second start hands its targets to.
    TrayController* tray() const { return tray_; }
    InstanceServer* instance_server() const { return instance_server_; }
    // Who starts the next run; the command line sets it for its scan.
    history::Origin next_run_origin() const { return next_run_origin_; }
    void set_next_run_origin(history::Origin origin) { next_run_origin_ = origin; }

    // The most recently opened windows of the application.
    QDialog* setup_dialog() const;
    QDialog* about_box() const;
    QDialog* repair_dialog() const;
    QDialog* quarantine_dialog() const;
    QDialog* history_dialog() const;
    QDialog* settings_dialog() const;
    QDialog* schedule_dialog() const;
    QMenu* log_menu() const;
    QuarantineStore& quarantine_store() const;
    const std::shared_ptr<history::HistoryStore>& history_store() const;
    // Whether a move, restore or deletion, or a write to the history, is
    // asked for or under way on the I/O thread.
    bool file_work_pending() const;

private:
    // What the three commands that start a run share.
    enum class RunKind { Scan, Update };
    // Whether a run of `kind` may start; otherwise says why in a box. Not
    // configured: an error box, then the setup dialog; then `refusal`, a
    // warning of the command's own, when given; then a busy runner.
    bool _may_start(RunKind kind, const std::optional<QString>& refusal = std::nullopt);
    // The lock of a run of `kind`, shared with every other process of the
    // user (a scheduled job, another window); nothing after a box that says
    // who holds it or why it cannot be taken.
    std::shared_ptr<RunLock> _take_run_lock(RunKind kind);
    // Runs `job` on a worker of its own and shows the run at once: its
    // button disabled, the animation running. `lock` is given up when the
    // job ends, however it ends (and no other run of the window holds it).
    void _start_worker(RunKind kind, std::shared_ptr<RunLock> lock, std::function<void()> job);
    // A warning box over the main window.
    void _warn(const QString& text);
    // The quarantine's part of start-up: its store, what a crash left, the
    // header menu's and the log view's commands.
    void _set_up_quarantine();
    // The settings' part of start-up: the header menu's entry, and the
    // daemon loaded in the background when the settings ask for it.
    void _set_up_settings();
    // The tray's part of start-up: its icon and menu, and the socket.
    void _set_up_tray();
    void _hide_to_tray();
    // While the window is hidden in the tray and nothing runs, the periodic
    // work wakes the program less often; anything else brings the usual
    // periods back at once.
    void _rest_in_tray(bool rest);
    // One line on the queue for what was done to a file.
    void _report(const QuarantineStore::Outcome& outcome);
    // Each detection line of the log view ends with its file's state.
    void _show_detection_states();
    // Detections moved into the quarantine on the I/O thread, without
    // asking; `ended` is called with how many were tried and failed, and
    // the last outcome.
    using BatchEnd = std::function<void(int tried, int failed, const QuarantineStore::Outcome& last)>;
    void _move_in(const QList<QuarantineStore::Detection>& detections, const QStringList& versions, BatchEnd ended);
    void _delete_files(const QList<QuarantineStore::Detection>& detections, BatchEnd ended);
    // A move or deletion of the file is asked for or under way: said so.
    bool _refused_busy(const file_ops::NativePath& path);
    // A detection moved or deleted: on record, its state, its line on the queue.
    void _moved(const QuarantineStore::Detection& detection, const QuarantineStore::Outcome& outcome);
    void _deleted(const QuarantineStore::Detection& detection, const QuarantineStore::Outcome& outcome);
    // A box over the main window, its text plain.
    void _box(QMessageBox::Icon icon, const QString& title, const QString& text);
    // The detections of the runs that ended, the latest last.
    QList<QList<QuarantineStore::Detection>> ended_runs_;
    // The protection status's part of start-up: its inputs, the header, the
    // first judgement and the events that call for the next.
    void _set_up_protection();
    // The history's part of start-up: the store compacted, the recorders on
    // the dispatcher, the header menu's entry.
    void _set_up_history();
    // Ends the record of a run whose worker is done and whose messages are
    // all shown, when no end text ended it; with `closing`, every open one.
    void _end_history_runs(bool closing = false, const QString& scan_text = QString(),
                           const QString& update_text = QString());
    // Ends the runs going on, told in the log file with these texts.
    void _cut_short(const QString& scan_text, const QString& update_text, bool stop_runners);

    // What to do when each batch of moves or deletions has ended.
    QHash<quint64, BatchEnd> batch_ends_;

    Options options_;
    MainWindow* root_;
    // The same window as `root_`, watched: it may go before this object.
    QPointer<MainWindow> window_;
    // Parent of the controllers and the I/O thread, and the context of every
    // connection that calls into this object: none outlives it.
    std::unique_ptr<QObject> scope_;
    IoThread* io_ = nullptr;
    ProtectionController* protection_ = nullptr;
    TrayController* tray_ = nullptr;
    bool in_tray_ = false; // the window hidden while the program lives in the tray
    InstanceServer* instance_server_ = nullptr;
    SettingsController* settings_ = nullptr;
    QuarantineController* quarantine_ = nullptr;
    HistoryController* history_ = nullptr;
    ScheduleController* schedule_ = nullptr;
    std::unique_ptr<ThreadHandler> thread_handler_;
    std::shared_ptr<ClamAVRunner> clamav_runner_;
    std::shared_ptr<ClamdEngine> clamd_engine_;
    std::shared_ptr<FreshclamRunner> freshclam_runner_;
    std::optional<QString> current_target_;
    QStringList current_targets_;
    std::shared_ptr<Worker> scan_thread_;
    std::shared_ptr<Worker> update_thread_;
    // The locks the window's runs hold, while any of them runs.
    std::weak_ptr<RunLock> scan_lock_;
    std::weak_ptr<RunLock> update_lock_;
    std::optional<QPixmap> logo_image_;
    std::unique_ptr<RunNotifier> run_notifier_;
    QPointer<QDialog> setup_dialog_;
    QPointer<QDialog> about_box_;
    QPointer<QDialog> repair_dialog_;
    QPointer<QMenu> log_menu_;
    DetectionStates detection_states_;
    history::Origin next_run_origin_ = history::Origin::Window;
    QPointer<QTimer> refresh_timer_; // the window's child
};
