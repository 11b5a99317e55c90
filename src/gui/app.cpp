#include "gui/app.h"
#include "build_config.h"
#include "gui/button_keys.h"
#include "gui/history_controller.h"
#include "gui/protection_controller.h"
#include "gui/io_thread.h"
#include "gui/settings_controller.h"
#include "gui/tray_controller.h"
#include "gui/notifications.h"
#include "scanner/runner_setup.h"
#include "scanner/signature_info.h"
#include "platform/platform.h"
#include "utils/console.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QTimer>
#include <stdexcept>
#include <utility>

namespace {

constexpr int REFRESH_INTERVAL_MS = 500;
const QString SCAN_CLOSED = QStringLiteral("Skanning avbruten: programmet stängdes");
const QString UPDATE_CLOSED = QStringLiteral("Uppdatering avbruten: programmet stängdes");
const QString SCAN_ENDED = QStringLiteral("Skanning avbruten: programmet avslutades");
const QString UPDATE_ENDED = QStringLiteral("Uppdatering avbruten: programmet avslutades");

}

ClamAVScannerApp::ClamAVScannerApp(MainWindow* main_window, Options options)
    : options_(std::move(options))
    , root_(main_window)
    , window_(main_window)
    , scope_(std::make_unique<QObject>())
{
    root_->setWindowTitle(QStringLiteral("TALVIK Antivirus"));
    root_->resize(900, 700);
    root_->setMinimumSize(800, 600);
    root_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    _apply_theme();
    _set_window_icon();
    // One thread for the file work of the quarantine and the history.
    io_ = new IoThread(scope_.get());
    protection_ = new ProtectionController(scope_.get());
    settings_ = new SettingsController(options_.standard_paths.value_or(Settings::StandardPaths::platform_defaults()),
                                       root_, scope_.get());
    _load_logo();
    check_configuration();
    create_widgets();
    clamd_engine_ = std::make_shared<ClamdEngine>(Settings::user_dir());
    thread_handler_ = std::make_unique<ThreadHandler>(root_, root_->log_view(), root_->status_line());
    QObject::connect(thread_handler_.get(), &ThreadHandler::create_config_needed, scope_.get(),
                     [this](const std::optional<QString>& dir, const std::optional<QString>& conf) {
                         show_create_config_dialog(dir, conf);
                     });
    QObject::connect(thread_handler_.get(), &ThreadHandler::update_freshclam_config, scope_.get(),
                     [this](const std::optional<QString>& path) { update_freshclam_config_path(path); });
    QObject::connect(thread_handler_.get(), &ThreadHandler::progress_changed, scope_.get(),
                     [this](int percent, const QString& text) { root_->show_progress(percent, text); });
    QObject::connect(thread_handler_.get(), &ThreadHandler::fix_config_needed, scope_.get(),
                     [this](const std::optional<QString>& conf) { show_fix_config_dialog(conf); });
    if (settings().is_configured()) {
        clamav_runner_ = make_clamav_runner(settings().get_clamscan_path().value_or(QString()));
        freshclam_runner_ = make_freshclam_runner(settings().get_freshclam_path().value_or(QString()));
        // Which signatures the scanner will use, and how old they are.
        signature_info::post_line(*clamav_runner_, *thread_handler_->get_queue());
    }
    // Beside it, the last scan and what is scheduled next.
    thread_handler_->get_queue()->post(MessageKind::Info, glance_line());
    QObject::connect(root_, &MainWindow::schedule_requested, scope_.get(), [this] { open_schedule(); });
    _set_up_quarantine();
    _set_up_history();
    _set_up_settings();
    _set_up_protection();
    run_notifier_ = std::make_unique<RunNotifier>(
        root_, thread_handler_->get_queue(), [this] { return scan_thread_; }, [this] { return update_thread_; });
    QObject::connect(thread_handler_.get(), &ThreadHandler::message_shown, run_notifier_.get(),
                     &RunNotifier::message_shown);
    run_notifier_->run_start = [this] { return thread_handler_->run_started_ns(); };
    QObject::connect(run_notifier_.get(), &RunNotifier::show_window_requested, scope_.get(), [this] { show_window(); });
    QObject::connect(run_notifier_.get(), &RunNotifier::quarantine_requested, scope_.get(),
                     [this](qint64 run_started_ns) { quarantine_run_detections(run_started_ns); });
    _set_up_tray();
}

ClamAVScannerApp::~ClamAVScannerApp()
{
    // Nothing that the dispatcher, the window or a window of the
    // application emits reaches this object once it is gone: every such
    // connection has the scope as its context, and the callbacks it hands
    // out are guarded by it. The controllers go with it and close their
    // windows; the I/O thread ends after the work asked for.
    if (thread_handler_)
        QObject::disconnect(thread_handler_.get(), nullptr, nullptr, nullptr);
    scope_.reset();
}

Settings& ClamAVScannerApp::settings() const
{
    return settings_->settings();
}

QDialog* ClamAVScannerApp::setup_dialog() const
{
    return setup_dialog_.data();
}

QDialog* ClamAVScannerApp::about_box() const
{
    return about_box_.data();
}

QDialog* ClamAVScannerApp::repair_dialog() const
{
    return repair_dialog_.data();
}

QMenu* ClamAVScannerApp::log_menu() const
{
    return log_menu_.data();
}

std::shared_ptr<ClamAVRunner> ClamAVScannerApp::make_clamav_runner(const QString& clamscan_path)
{
    return runner_setup::make_clamav_runner(settings(), clamscan_path, thread_handler_->get_queue(), clamd_engine_);
}

std::shared_ptr<FreshclamRunner> ClamAVScannerApp::make_freshclam_runner(const QString& freshclam_path)
{
    return runner_setup::make_freshclam_runner(settings(), freshclam_path, thread_handler_->get_queue());
}

void ClamAVScannerApp::_apply_theme()
{
    theme::apply(*qApp);
    theme::set_style(root_, theme::TFrame);
    button_keys::install(*qApp);
}

QString ClamAVScannerApp::_get_asset_path(const QString& file_name) const
{
    QString base;
    if (options_.resource_base) {
        base = *options_.resource_base;
    } else {
        // Installed, the data lies under share/ beside bin/; in the build
        // folder it is copied beside the executable.
        const QString program_dir = QCoreApplication::applicationDirPath();
        const QString installed = QDir::cleanPath(program_dir + QStringLiteral("/../")
                                                  + QStringLiteral(TALVIK_DATA_SUBDIR));
        base = QFileInfo::exists(installed + QStringLiteral("/assets")) ? installed : program_dir;
    }
    return platform::join_path(platform::join_path(platform::native(base), QStringLiteral("assets")), file_name);
}

std::optional<QImage> ClamAVScannerApp::_read_asset_image(const QString& path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        throw std::runtime_error(reader.errorString().toStdString());
    return image;
}

void ClamAVScannerApp::_set_window_icon()
{
    try {
        const QString path = _get_asset_path(QStringLiteral("talvik.ico"));
        if (_read_asset_image(path))
            root_->setWindowIcon(QIcon(path));
    } catch (const std::exception& e) {
        console::print(QStringLiteral("Kunde inte ladda ikon: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ClamAVScannerApp::_load_logo()
{
    logo_image_.reset();
    try {
        if (const auto image = _read_asset_image(_get_asset_path(QStringLiteral("talvik_logo_small.png"))))
            logo_image_ = QPixmap::fromImage(*image);
    } catch (const std::exception& e) {
        console::print(QStringLiteral("Kunde inte ladda logotyp: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ClamAVScannerApp::create_widgets()
{
    root_->create_widgets(logo_image_);

    // The buttons' commands; the window is the context, so none runs once it is gone.
    const std::pair<void (MainWindow::*)(), void (ClamAVScannerApp::*)()> commands[] = {
        {&MainWindow::select_file_requested, &ClamAVScannerApp::select_file},
        {&MainWindow::select_folder_requested, &ClamAVScannerApp::select_folder},
        {&MainWindow::quick_scan_requested, &ClamAVScannerApp::quick_scan},
        {&MainWindow::start_scan_requested, &ClamAVScannerApp::start_scan},
        {&MainWindow::stop_scan_requested, &ClamAVScannerApp::stop_scan},
        {&MainWindow::update_database_requested, &ClamAVScannerApp::update_database},
        {&MainWindow::reconfigure_requested, &ClamAVScannerApp::reconfigure_clamav},
        {&MainWindow::clear_log_requested, &ClamAVScannerApp::clear_log},
        {&MainWindow::open_manual_requested, &ClamAVScannerApp::open_manual},
        {&MainWindow::show_about_requested, &ClamAVScannerApp::show_about},
    };
    for (const auto& [signal, command] : commands)
        QObject::connect(root_, signal, scope_.get(), [this, command] { (this->*command)(); });
    QObject::connect(root_, &MainWindow::path_dropped, scope_.get(),
                     [this](const QString& path) { select_target(path); });

    refresh_timer_ = new QTimer(root_);
    refresh_timer_->setSingleShot(true);
    refresh_timer_->setInterval(REFRESH_INTERVAL_MS);
    QObject::connect(refresh_timer_, &QTimer::timeout, scope_.get(), [this] { update_ui_state(); });
}

void ClamAVScannerApp::update_ui_state()
{
    const bool scan_active = clamav_runner_ && clamav_runner_->is_active();
    const bool update_active = freshclam_runner_ && freshclam_runner_->is_active();
    root_->set_scan_enabled(!scan_active);
    root_->set_update_enabled(!update_active);
    root_->set_stop_enabled(scan_active || update_active);
    root_->set_progress_running(scan_active || update_active);
    if (tray_)
        tray_->set_running(scan_active, update_active);
    _rest_in_tray(in_tray_ && !scan_active && !update_active && !file_work_pending());
    _end_history_runs();
    // A run whose end the dispatcher did not see in its messages ends once
    // its worker is done and every message it posted is shown.
    if (thread_handler_ && thread_handler_->run_open() && scan_thread_ && scan_thread_->finished()
        && thread_handler_->get_queue()->empty())
        thread_handler_->end_run();
    refresh_timer_->start();
}

void ClamAVScannerApp::_cut_short(const QString& scan_text, const QString& update_text, bool stop_runners)
{
    // A run cut short by the program's end is told in the log file, which the
    // stopped dispatcher would not reach with the run's own last words; its
    // record keeps what the run found until then. When the program ends, a
    // run whose tool the ending took first, its end not taken yet, was going on.
    const bool ending = !stop_runners || platform::termination_signal() != 0;
    const bool scanning = (clamav_runner_ && clamav_runner_->is_active())
        || (ending && history_->scan_recorder().active());
    const bool updating = (freshclam_runner_ && freshclam_runner_->is_active())
        || (ending && history_->update_recorder().active());
    if (thread_handler_)
        thread_handler_->drain_for_record();
    if (thread_handler_ && thread_handler_->logger) {
        if (scanning)
            thread_handler_->logger->log_message(Logger::kind_name(MessageKind::Warning), scan_text);
        if (updating)
            thread_handler_->logger->log_message(Logger::kind_name(MessageKind::Warning), update_text);
    }
    if (stop_runners) {
        if (clamav_runner_)
            clamav_runner_->stop();
        if (freshclam_runner_)
            freshclam_runner_->stop();
    }
    _end_history_runs(true, scan_text, update_text);
    // The records are written before the program goes on to its end.
    io_->finish_requests();
    if (thread_handler_)
        thread_handler_->stop_polling();
}

void ClamAVScannerApp::on_closing()
{
    if (tray_ && tray_->active()) {
        _hide_to_tray();
        return;
    }
    quit_program();
}

void ClamAVScannerApp::quit_program()
{
    _cut_short(SCAN_CLOSED, UPDATE_CLOSED, true);
    // The documented end: the window goes, and the event loop with it.
    root_->destroy_later();
}

void ClamAVScannerApp::on_program_ended(bool exiting)
{
    // Ended from inside exit(), the runners are not woken: their tools go
    // with the program's other children.
    _cut_short(SCAN_ENDED, UPDATE_ENDED, !exiting);
}

void ClamAVScannerApp::clear_log()
{
    if (thread_handler_)
        thread_handler_->clear_log();
}
