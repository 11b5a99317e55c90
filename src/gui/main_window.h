#pragma once
#include "protection/protection_status.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QMimeData;
class QToolButton;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The main window. It builds and owns its widgets (all children, freed with
// the window) and offers the ten buttons' commands as signals; the
// application connects them to its operations and changes the window only
// through the methods below.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Lays out the rows of the window, the logo in the header when given.
    // Called once.
    void create_widgets(const std::optional<QPixmap>& logo);

    // The target line: the chosen file or folder, in the normal text colour.
    void show_target(const QString& text);

    // The three buttons that change state, and the progress animation
    // (starting it while it runs has no effect).
    void set_scan_enabled(bool enabled);
    void set_update_enabled(bool enabled);
    void set_stop_enabled(bool enabled);
    void set_progress_running(bool running);
    // How far a running scan has come: the bar fills and shows `text`;
    // -1 keeps the animation. Ignored while nothing runs.
    void show_progress(int percent, const QString& text);
    // A run has started: the stop button is enabled at once and takes the
    // keyboard focus, so that a second key press stops the run instead of
    // starting another; the focus goes back where it was when the stop
    // button is disabled again.
    void focus_stop_for_run();

    // The status line and the log view, for the dispatcher that fills them.
    QLabel* status_line() const { return status_label_; }
    QPlainTextEdit* log_view() const { return log_text_; }

    // Hides the window and destroys it once control is back in the event
    // loop; the program ends with it. The only way the window is destroyed
    // while the program runs.
    void destroy_later();

    // The path a drag brings when the window takes it: exactly one local file
    // or folder. Several items, or anything not on this machine (a web
    // address, plain text), are refused: a drop makes one target.
    static std::optional<QString> dropped_path(const QMimeData* data);

    // The header menu "☰" and its entries; they are also offered by the log
    // view's context menu, and their shortcuts work anywhere in the window.
    QMenu* header_menu() const { return header_menu_; }
    QList<QAction*> header_actions() const;

    // The protection status in the header: its level in its colour beside
    // the title, the shield in the logo's place, and the list of reasons
    // that a click on the level opens (Space, Return and Ctrl+I too), each
    // with the button of its remedy.
    void show_protection(const protection::Status& status);
    QPushButton* protection_line() const { return protection_line_; }
    // The list, while it is open.
    QWidget* protection_list() const;
    void open_protection_list();

signals:
    // The buttons, in the order in which they stand.
    void select_file_requested();
    void select_folder_requested();
    void quick_scan_requested();
    void start_scan_requested();
    void stop_scan_requested();
    void update_database_requested();
    void reconfigure_requested();
    void clear_log_requested();
    void open_manual_requested();
    void show_about_requested();
    // The user asked to close the window. While this signal has a receiver
    // the window stays open and the receiver decides.
    void close_requested();
    // A file or folder was dropped on the window.
    void path_dropped(const QString& path);
    // The header menu's entries.
    void quarantine_requested();
    void history_requested();
    void settings_requested();
    void schedule_requested();
    void open_log_folder_requested();
    // The log view's context menu is asked for at `pos` (viewport
    // coordinates); from the keyboard it is for the line of the cursor.
    void log_menu_requested(const QPoint& pos, bool from_keyboard);
    // A remedy's button in the protection status's list.
    void remedy_requested(protection::Remedy remedy);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QLabel* target_label_ = nullptr;
    QPushButton* scan_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* update_button_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPlainTextEdit* log_text_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    bool progress_running_ = false;
    QWidget* log_viewport_ = nullptr; // the log view's viewport, watched for its context menu
    QToolButton* header_menu_button_ = nullptr;
    QMenu* header_menu_ = nullptr;
    QPointer<QWidget> focus_before_run_; // where the focus goes back after a run
    QLabel* header_logo_ = nullptr;
    int shield_size_ = 0; // the logo's width: the shield takes its place
    QPushButton* protection_line_ = nullptr;
    QPointer<QWidget> protection_list_;
    protection::Status protection_;
    bool protection_known_ = false;
    void _fill_protection_list();
};
