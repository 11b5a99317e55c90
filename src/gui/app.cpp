#include "gui/app.h"
#include "build_config.h"
#include "gui/button_keys.h"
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
    : root(main_window)
    , options_(std::move(options))
    , window_(main_window)
{
    root->setWindowTitle(QStringLiteral("TALVIK Antivirus"));
    root->resize(900, 700);
    root->setMinimumSize(800, 600);
    root->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    _apply_theme();
    _set_window_icon();
    settings = std::make_unique<Settings>(
        options_.standard_paths.value_or(Settings::StandardPaths::platform_defaults()));
    thread_handler.reset();
    clamav_runner.reset();
    freshclam_runner.reset();
    current_target.reset();
    scan_thread.reset();
    update_thread.reset();
    _load_logo();
    check_configuration();
    create_widgets();
    clamd_engine = std::make_shared<ClamdEngine>(Settings::user_dir());
    thread_handler = std::make_unique<ThreadHandler>(root, root->log_view(), root->status_line());
    QObject::connect(thread_handler.get(), &ThreadHandler::create_config_needed, root,
                     [this](const std::optional<QString>& dir, const std::optional<QString>& conf) {
                         show_create_config_dialog(dir, conf);
                     });
    QObject::connect(thread_handler.get(), &ThreadHandler::update_freshclam_config, root,
                     [this](const std::optional<QString>& path) { update_freshclam_config_path(path); });
    QObject::connect(thread_handler.get(), &ThreadHandler::progress_changed, root,
                     [this](int percent, const QString& text) { root->show_progress(percent, text); });
    QObject::connect(thread_handler.get(), &ThreadHandler::fix_config_needed, root,
                     [this](const std::optional<QString>& conf) { show_fix_config_dialog(conf); });
    if (settings->is_configured()) {
        clamav_runner = make_clamav_runner(settings->get_clamscan_path().value_or(QString()));
        freshclam_runner = make_freshclam_runner(settings->get_freshclam_path().value_or(QString()));
        // Which signatures the scanner will use, and how old they are.
        signature_info::post_line(*clamav_runner, *thread_handler->get_queue());
    }
    // Beside it, the last scan and what is scheduled next.
    thread_handler->get_queue()->post(MessageKind::Info, glance_line());
    QObject::connect(root, &MainWindow::schedule_requested, root, [this] { open_schedule(); });
    _set_up_quarantine();
    _set_up_history();
    _set_up_settings();
    run_notifier = std::make_unique<RunNotifier>(
        root, thread_handler->get_queue(), [this] { return scan_thread; }, [this] { return update_thread; });
    QObject::connect(thread_handler.get(), &ThreadHandler::message_shown, run_notifier.get(),
                     &RunNotifier::message_shown);
}

ClamAVScannerApp::~ClamAVScannerApp()
{
    // Nothing that the dispatcher or the window emits reaches this object
    // once it is gone: the commands, the close request and the refresh.
    if (thread_handler)
        QObject::disconnect(thread_handler.get(), nullptr, nullptr, nullptr);
    if (window_)
        QObject::disconnect(window_.data(), nullptr, window_.data(), nullptr);
    delete refresh_timer_.data();
    // The dialogs call back into this object; none may outlive it.
    delete setup_dialog.data();
    delete about_box.data();
    delete repair_dialog.data();
    delete quarantine_dialog.data();
    delete history_dialog.data();
    delete settings_dialog.data();
    delete schedule_dialog.data();
    delete log_menu.data();
}

std::shared_ptr<ClamAVRunner> ClamAVScannerApp::make_clamav_runner(const QString& clamscan_path)
{
    return runner_setup::make_clamav_runner(*settings, clamscan_path, thread_handler->get_queue(), clamd_engine);
}

std::shared_ptr<FreshclamRunner> ClamAVScannerApp::make_freshclam_runner(const QString& freshclam_path)
{
    return runner_setup::make_freshclam_runner(*settings, freshclam_path, thread_handler->get_queue());
}

void ClamAVScannerApp::_apply_theme()
{
    theme::apply(*qApp);
    theme::set_style(root, theme::TFrame);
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
        const QString installed =
            QDir::cleanPath(program_dir + QStringLiteral("/../") + QStringLiteral(TALVIK_DATA_SUBDIR));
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
            root->setWindowIcon(QIcon(path));
    } catch (const std::exception& e) {
        console::print(QStringLiteral("Kunde inte ladda ikon: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ClamAVScannerApp::_load_logo()
{
    logo_image.reset();
    try {
        if (const auto image = _read_asset_image(_get_asset_path(QStringLiteral("talvik_logo_small.png"))))
            logo_image = QPixmap::fromImage(*image);
    } catch (const std::exception& e) {
        console::print(QStringLiteral("Kunde inte ladda logotyp: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ClamAVScannerApp::create_widgets()
{
    root->create_widgets(logo_image);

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
        QObject::connect(root, signal, root, [this, command] { (this->*command)(); });
    QObject::connect(root, &MainWindow::path_dropped, root, [this](const QString& path) { select_target(path); });

    refresh_timer_ = new QTimer(root);
    refresh_timer_->setSingleShot(true);
    refresh_timer_->setInterval(REFRESH_INTERVAL_MS);
    QObject::connect(refresh_timer_, &QTimer::timeout, root, [this] { update_ui_state(); });
}

void ClamAVScannerApp::update_ui_state()
{
    const bool scan_active = clamav_runner && clamav_runner->is_active();
    const bool update_active = freshclam_runner && freshclam_runner->is_active();
    root->set_scan_enabled(!scan_active);
    root->set_update_enabled(!update_active);
    root->set_stop_enabled(scan_active || update_active);
    root->set_progress_running(scan_active || update_active);
    _end_history_runs();
    // A run whose end the dispatcher did not see in its messages ends once
    // its worker is done and every message it posted is shown.
    if (thread_handler && thread_handler->run_open() && scan_thread && scan_thread->finished()
        && thread_handler->get_queue()->empty())
        thread_handler->end_run();
    refresh_timer_->start();
}

void ClamAVScannerApp::_cut_short(const QString& scan_text, const QString& update_text, bool stop_runners)
{
    // A run cut short by the program's end is told in the log file, which the
    // stopped dispatcher would not reach with the run's own last words; its
    // record keeps what the run found until then. When the program ends, a
    // run whose tool the ending took first, its end not taken yet, was going on.
    const bool ending = !stop_runners || platform::termination_signal() != 0;
    const bool scanning = (clamav_runner && clamav_runner->is_active())
                          || (ending && scan_recorder && scan_recorder->active());
    const bool updating = (freshclam_runner && freshclam_runner->is_active())
                          || (ending && update_recorder && update_recorder->active());
    if (thread_handler)
        thread_handler->drain_for_record();
    if (thread_handler && thread_handler->logger) {
        if (scanning)
            thread_handler->logger->log_message(Logger::kind_name(MessageKind::Warning), scan_text);
        if (updating)
            thread_handler->logger->log_message(Logger::kind_name(MessageKind::Warning), update_text);
    }
    if (stop_runners) {
        if (clamav_runner)
            clamav_runner->stop();
        if (freshclam_runner)
            freshclam_runner->stop();
    }
    _end_history_runs(true, scan_text, update_text);
    if (thread_handler)
        thread_handler->stop_polling();
}

void ClamAVScannerApp::on_closing()
{
    _cut_short(SCAN_CLOSED, UPDATE_CLOSED, true);
    // The documented end: the window goes, and the event loop with it.
    root->destroy_later();
}

void ClamAVScannerApp::on_program_ended(bool exiting)
{
    // Ended from inside exit(), the runners are not woken: their tools go
    // with the program's other children.
    _cut_short(SCAN_ENDED, UPDATE_ENDED, !exiting);
}

void ClamAVScannerApp::clear_log()
{
    if (thread_handler)
        thread_handler->clear_log();
}
