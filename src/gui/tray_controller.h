#pragma once
#include "protection/protection_status.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class DesktopNotifier;
class ProtectionController;
class QAction;
class QMenu;
class QSystemTrayIcon;

// The icon in the desktop's tray (a StatusNotifierItem on Linux, the
// notification area on Windows): the protection status as its shield and
// tooltip, a running run's progress, and a menu of the program's commands.
// Shown only while the setting asks for it and the desktop has a tray;
// without one nothing is shown and nothing is said.
class TrayController : public QObject {
    Q_OBJECT
public:
    struct Commands {
        std::function<void()> open; // shows and raises the main window
        std::function<void()> quick_scan;
        std::function<void()> update;
        std::function<void()> quit; // ends the program as closing did
    };

    TrayController(ProtectionController* protection, Commands commands, QObject* parent = nullptr);
    ~TrayController() override;

    // Shows the icon (when the desktop has a tray) or takes it away.
    void set_enabled(bool enabled);
    // Whether the icon is shown: a closed window then goes on in the tray.
    bool active() const;
    static bool tray_available();

    // Which runs go on; the tooltip tells of them.
    void set_running(bool scan, bool update);
    // How far the scan has come (-1: not known), as the progress bar shows it.
    void show_progress(int percent, const QString& text);
    // A notification: the tray's balloon where that is how the system
    // shows them, the desktop's notification service elsewhere.
    void notify(const QString& summary, const QString& body, bool urgent = false);

    QString tool_tip() const;
    QMenu* menu() const { return menu_; }
    QSystemTrayIcon* icon() const { return icon_; }
    // The shield of a level at the sizes trays ask for, as pixmaps (not a
    // theme name: some desktops show a placeholder for a name alone).
    static QIcon shield_icon(protection::Level level);

    static const QString OPEN;
    static const QString QUICK_SCAN;
    static const QString UPDATE;
    static const QString QUIT;

private:
    void build_menu();
    void show_status(const protection::Status& status);
    void refresh_tool_tip();

    ProtectionController* protection_;
    Commands commands_;
    QMenu* menu_ = nullptr;
    QAction* status_action_ = nullptr;
    QSystemTrayIcon* icon_ = nullptr;
    DesktopNotifier* notifier_ = nullptr;
    bool scanning_ = false;
    bool updating_ = false;
    QString progress_text_;
};
