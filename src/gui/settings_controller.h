#pragma once
#include "config/settings.h"
#include "quarantine/false_alarms.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QDialog;
class QWidget;

// The settings for the application: the store (config.json) and the window
// "Inställningar". A save is told by `saved`.
class SettingsController : public QObject {
    Q_OBJECT
public:
    SettingsController(const Settings::StandardPaths& paths, QWidget* window, QObject* parent = nullptr);

    Settings& settings() const { return *settings_; }

    // What the window shows besides the stored settings.
    struct Shown {
        ScanSettings current; // the scan settings in use
        FalseAlarms false_alarms;
        QString quarantine_folder;
        ScanEngine auto_choice = ScanEngine::Clamd; // what "auto" would choose now
    };
    // Shows the window, or raises the one open.
    void open(const std::function<Shown()>& shown);
    QDialog* dialog() const;

signals:
    void saved();

private:
    std::unique_ptr<Settings> settings_;
    QPointer<QWidget> window_;
    QPointer<QDialog> dialog_;
};
