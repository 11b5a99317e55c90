/*
 * Keeps a shield icon, its menu and its tooltip in the system tray in step with the protection
 * status and the running work. The icon and menu are made the first time set_enabled turns the
 * tray on where one is available; later calls only show or hide them. Status changes arrive by
 * signal and go through show_status, while set_running and show_progress store the scan state that
 * tool_tip reads. That state is kept even without an icon, so a tooltip built later is still
 * right. Menu choices and clicks run the callbacks in commands_.
 */
#include "gui/tray_controller.h"
#include "gui/notifications.h"
#include "gui/protection_controller.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

const QString APP_NAME = QStringLiteral("TALVIK Antivirus");
const QString SCANNING = QStringLiteral("Skanning pågår");
const QString UPDATING = QStringLiteral("Uppdatering pågår");
constexpr int ICON_SIZES[] = {16, 22, 24, 32, 48};

}

const QString TrayController::OPEN = QStringLiteral("Öppna TALVIK Antivirus");
const QString TrayController::QUICK_SCAN = QStringLiteral("Snabbskanning");
const QString TrayController::UPDATE = QStringLiteral("Uppdatera definitioner");
const QString TrayController::QUIT = QStringLiteral("Avsluta");

TrayController::TrayController(ProtectionController* protection, Commands commands, QObject* parent)
    : QObject(parent)
    , protection_(protection)
    , commands_(std::move(commands))
    , notifier_(new DesktopNotifier(this))
{
    connect(protection_, &ProtectionController::changed, this,
            [this](const protection::Status& status) { show_status(status); });
}

TrayController::~TrayController()
{
    // The balloon callback holds a bare pointer to the icon, so it is withdrawn before the icon is
    // deleted.
    if (icon_)
        DesktopNotifier::set_balloon({});
    // The icon leaves the tray before the menu it shows goes.
    delete icon_;
    delete menu_;
}

bool TrayController::tray_available()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QIcon TrayController::shield_icon(protection::Level level)
{
    QIcon icon;
    for (const int size : ICON_SIZES)
        icon.addPixmap(ProtectionController::shield(level, size));
    return icon;
}

void TrayController::build_menu()
{
    // A top-level menu: the tray shows it on its own, window or not.
    menu_ = new QMenu;
    menu_->setObjectName(QStringLiteral("tray_menu"));
    // The entry keeps a pointer to a member of Commands and looks the callback up when triggered;
    // an empty one does nothing.
    const auto command = [this](const QString& text, const char* name,
                                std::function<void()> TrayController::Commands::*run) {
        QAction* action = menu_->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, [this, run] {
            if (const auto& f = commands_.*run)
                f();
        });
        return action;
    };
    command(OPEN, "tray_open", &Commands::open);
    menu_->addSeparator();
    command(QUICK_SCAN, "tray_quick_scan", &Commands::quick_scan);
    command(UPDATE, "tray_update", &Commands::update);
    menu_->addSeparator();
    // Disabled because it only shows text; show_status fills it in.
    status_action_ = menu_->addAction(QString());
    status_action_->setObjectName(QStringLiteral("tray_status"));
    status_action_->setEnabled(false);
    menu_->addSeparator();
    command(QUIT, "tray_quit", &Commands::quit);
}

void TrayController::set_enabled(bool enabled)
{
    // A missing tray counts as disabled. The icon is hidden, not deleted, so the menu and
    // connections serve the next enable.
    if (!enabled || !tray_available()) {
        if (icon_)
            icon_->hide();
        return;
    }
    if (!icon_) {
        build_menu();
        icon_ = new QSystemTrayIcon;
        icon_->setContextMenu(menu_);
        connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && commands_.open)
                commands_.open();
        });
        connect(icon_, &QSystemTrayIcon::messageClicked, this, [this] {
            if (commands_.open)
                commands_.open();
        });
        // show_status drops changes while there is no icon, so the current status is fetched here,
        // once icon_ and status_action_ are both set.
        show_status(protection_->status());
        QSystemTrayIcon* shown = icon_;
        DesktopNotifier::set_balloon([shown](const QString& summary, const QString& body, bool urgent) {
            if (shown->isVisible())
                shown->showMessage(summary, body, urgent ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
        });
    }
    icon_->show();
}

bool TrayController::active() const
{
    return icon_ && icon_->isVisible();
}

void TrayController::show_status(const protection::Status& status)
{
    if (!icon_)
        return;
    icon_->setIcon(shield_icon(status.level));
    status_action_->setText(protection::summary_line(status));
    refresh_tool_tip();
}

// One line each for name and status, then the running work: progress text "40 %" gives "Skanning
// pågår: 40 %", an empty one just "Skanning pågår".
QString TrayController::tool_tip() const
{
    QString tip = APP_NAME + QLatin1Char('\n') + protection::summary_line(protection_->status());
    if (scanning_)
        tip += QLatin1Char('\n')
            + (progress_text_.isEmpty() ? SCANNING : SCANNING + QStringLiteral(": ") + progress_text_);
    if (updating_)
        tip += QLatin1Char('\n') + UPDATING;
    return tip;
}

void TrayController::refresh_tool_tip()
{
    if (icon_ && icon_->toolTip() != tool_tip())
        icon_->setToolTip(tool_tip());
}

void TrayController::set_running(bool scan, bool update)
{
    if (scan == scanning_ && update == updating_)
        return;
    scanning_ = scan;
    updating_ = update;
    // Otherwise the next scan would begin with the last one's progress in the tooltip.
    if (!scanning_)
        progress_text_.clear();
    refresh_tool_tip();
}

void TrayController::show_progress(int percent, const QString& text)
{
    // A negative percent means progress is unknown: -1 drops the text, whatever it says.
    progress_text_ = percent < 0 ? QString() : text;
    refresh_tool_tip();
}

void TrayController::notify(const QString& summary, const QString& body, bool urgent)
{
    // The balloon where the system shows notifications so.
    notifier_->send(summary, body, urgent);
}
