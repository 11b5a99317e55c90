#pragma once
#include <QDialog>
#include <QString>

class Settings;
class QLabel;
class QLineEdit;

// The setup dialog: where ClamAV's two executables are. In first-run mode it
// detects them by itself and closing it offers to quit; in reconfigure mode
// it opens with the current paths and can be cancelled.
//
// It reads and stores the paths through the settings it is given and knows
// nothing of the application: a successful save is announced by
// `paths_saved`, a quit by `quit_requested`, and whoever opened it acts on them.
class SetupDialog : public QDialog {
    Q_OBJECT
public:
    // `settings` must outlive the dialog.
    SetupDialog(Settings& settings, bool is_reconfigure, QWidget* parent);

    bool is_reconfigure() const { return is_reconfigure_; }

    void download_clamav();
    void browse_clamscan();
    void browse_freshclam();
    void auto_detect();
    void save_config();
    void on_closing(); // close request in first-run mode
    void on_closing_reconfig(); // close request in reconfigure mode

signals:
    // Both paths are stored and saved; the information box is still to come.
    void paths_saved(const QString& clamscan_path, const QString& freshclam_path);
    // The user answered yes to quitting the program from first-run mode.
    void quit_requested();

protected:
    // The window system's close request goes to the mode's handler; a close
    // by the program itself just closes.
    void closeEvent(QCloseEvent* event) override;
    // Opens centred on the main window.
    void showEvent(QShowEvent* event) override;
    // Escape is a close request as well.
    void reject() override;

private:
    void close_request();
    void set_status(const QString& text, const char* colour);
    void browse(QLineEdit* field, const QString& exe_name);

    Settings& settings_;
    const bool is_reconfigure_;
    QLineEdit* clamscan_entry_ = nullptr;
    QLineEdit* freshclam_entry_ = nullptr;
    QLabel* status_label_ = nullptr;
};
