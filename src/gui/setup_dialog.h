#pragma once
#include <QDialog>

class ClamAVScannerApp;
class QLabel;
class QLineEdit;
class QPushButton;

// The setup dialog: where ClamAV's two executables are. In first-run mode it
// detects them by itself and closing it offers to quit; in reconfigure mode
// it opens with the current paths and can be cancelled.
class SetupDialog : public QDialog {
    Q_OBJECT
public:
    SetupDialog(ClamAVScannerApp& app, bool is_reconfigure);

    void download_clamav();
    void browse_clamscan();
    void browse_freshclam();
    void auto_detect();
    void save_config();
    void on_closing();          // close request in first-run mode
    void on_closing_reconfig(); // close request in reconfigure mode

    const bool is_reconfigure;

    QLineEdit* clamscan_entry = nullptr;
    QLineEdit* freshclam_entry = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* download_button = nullptr;
    QPushButton* detect_button = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr; // reconfigure mode only

protected:
    // The window system's close request goes to the mode's handler; a close
    // by the program itself just closes.
    void closeEvent(QCloseEvent* event) override;
    // Escape is a close request as well.
    void reject() override;

private:
    void close_request();
    void set_status(const QString& text, const char* colour);
    void browse(QLineEdit* field, const QString& exe_name);

    ClamAVScannerApp& app_;
};
