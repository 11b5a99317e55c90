// The tray icon of the main window's application: shown as the settings
// say, its menu's commands, the window hidden into it and shown again.
#include "gui/app.h"
#include "gui/notifications.h"
#include "gui/protection_controller.h"
#include "gui/settings_controller.h"
#include "gui/single_instance.h"
#include "gui/tray_controller.h"

#include <QApplication>
#include <QTimer>

namespace {

// The periods while the program rests in the tray.
constexpr int RESTING_POLL_MS = 5000;
constexpr int RESTING_REFRESH_MS = 5000;
constexpr int RESTING_CHECK_MS = 5000;
constexpr int REFRESH_MS = 500;

const QString IN_TRAY_TITLE = QStringLiteral("TALVIK Antivirus körs i bakgrunden");
const QString IN_TRAY_BODY = QStringLiteral("Fönstret är stängt, men programmet och ClamAV-motorn körs vidare i "
                                            "systemfältet. Välj Avsluta i ikonens meny för att avsluta.");

}

// The tray and the instance server are created before apply_tray_setting() runs, because it uses
// both without a null check. It runs here for the stored setting and again after each save of the
// settings.
void ClamAVScannerApp::_set_up_tray()
{
    TrayController::Commands commands;
    commands.open = [this] { show_window(); };
    // The quick scan asks first, over the window.
    commands.quick_scan = [this] {
        show_window();
        quick_scan();
    };
    commands.update = [this] { update_database(); };
    commands.quit = [this] { quit_program(); };
    tray_ = new TrayController(protection_, std::move(commands), scope_.get());
    QObject::connect(thread_handler_.get(), &ThreadHandler::progress_changed, tray_,
                     [this](int percent, const QString& text) { tray_->show_progress(percent, text); });
    instance_server_ = new InstanceServer(single_instance::socket_name(), scope_.get());
    QObject::connect(settings_, &SettingsController::saved, scope_.get(), [this] { apply_tray_setting(); });
    apply_tray_setting();
}

void ClamAVScannerApp::apply_tray_setting()
{
    // What follows goes by active(), read back after this call, and not by the stored flag, so the
    // quit rule, the instance server and the window agree with the tray as it is.
    tray_->set_enabled(settings().get_flag(setting_keys::Key::Tray));
    // A hidden window must not end the program when a dialog closes.
    QApplication::setQuitOnLastWindowClosed(!tray_->active());
    if (tray_->active())
        instance_server_->listen();
    else
        instance_server_->close();
    // Without the tray its menu can no longer bring back a hidden window, so the window is shown
    // here.
    if (!tray_->active() && in_tray_)
        show_window();
}

void ClamAVScannerApp::show_window()
{
    if (!window_)
        return;
    in_tray_ = false;
    _rest_in_tray(false);
    // show() would leave a minimised window minimised, hence showNormal() for that case.
    if (root_->isMinimized())
        root_->showNormal();
    else
        root_->show();
    root_->raise();
    root_->activateWindow();
}

void ClamAVScannerApp::show_in_background()
{
    if (tray_->active()) {
        in_tray_ = true;
        root_->hide();
    } else {
        root_->showMinimized();
    }
}

// Switches polling, the notifier's check and the refresh timer between a slow pace, 5000 ms, and
// their normal one. Each is skipped if it does not exist.
void ClamAVScannerApp::_rest_in_tray(bool rest)
{
    if (thread_handler_)
        thread_handler_->set_poll_interval(rest ? RESTING_POLL_MS : ThreadHandler::POLL_INTERVAL_MS);
    if (run_notifier_)
        run_notifier_->set_check_interval(rest ? RESTING_CHECK_MS : RunNotifier::CHECK_INTERVAL_MS);
    if (refresh_timer_) {
        refresh_timer_->setInterval(rest ? RESTING_REFRESH_MS : REFRESH_MS);
        // remainingTime() is -1 for a stopped timer, so only a running one with more than 500 ms
        // left is restarted.
        if (!rest && refresh_timer_->remainingTime() > REFRESH_MS)
            refresh_timer_->start();
    }
}

void ClamAVScannerApp::_hide_to_tray()
{
    in_tray_ = true;
    root_->hide();
    // The hint is given once: the flag saved below makes later calls return here, with the window
    // already hidden.
    if (settings().get_flag(setting_keys::Key::TrayHintShown))
        return;
    tray_->notify(IN_TRAY_TITLE, IN_TRAY_BODY);
    settings().save_flag(setting_keys::Key::TrayHintShown, true);
}
