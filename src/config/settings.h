#pragma once
#include "config/scan_engine.h"
#include "config/scan_settings.h"
#include "config/setting_keys.h"
#include <QSet>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

// What becomes of a run's detections when it ends: reported only (as
// always), or each moved into the quarantine.
enum class OnDetection { Report, Quarantine };

struct ConfigSummary {
    bool clamscan_found = false;
    std::optional<QString> clamscan_path;
    bool freshclam_found = false;
    std::optional<QString> freshclam_path;
    bool fully_configured = false;
};

// The settings store: config.json in the working directory, discovery of the
// two executables, and the per-user folder with its updater configuration.
// The file's members are read and written through setting_keys alone.
class Settings {
public:
    // Where discovery looks for the executables. The program uses the
    // platform's fixed paths; tests may name others.
    struct StandardPaths {
        QString clamscan;
        QString freshclam;
        static StandardPaths platform_defaults();
    };

    explicit Settings(StandardPaths standard_paths = StandardPaths::platform_defaults());

    void load_config();
    bool save_config();

    // The getters find a value and record it: a path found by discovery, or
    // a default taken because none is stored, goes into config.json, which is
    // saved at once. They are not const for that reason; every caller on the
    // GUI thread.
    std::optional<QString> get_clamscan_path(); // records a discovered path
    std::optional<QString> get_freshclam_path(); // records a discovered path
    QString get_freshclam_config_path(); // records the default when none is usable
    QString get_database_dir(); // records the default when none is set
    bool is_configured(); // looks afresh, recording as above
    ScanEngine get_scan_engine() const; // absent or unknown: auto
    OnDetection get_on_detection() const; // absent or unknown: report
    int get_history_days() const; // 1–36500; absent or invalid: 365
    ScanSettings get_scan_settings() const; // the scan settings; each bad value: its default
    // The settings window's values into config.json, saved at once.
    bool save_scan_settings(const ScanSettings& scan, ScanEngine engine, OnDetection on_detection);
    ConfigSummary get_config_summary();

    void _ensure_freshclam_config();
    void _create_freshclam_config(const QString& config_path, const QString& database_dir);

    // Fixed locations.
    static QString user_dir(); // home / TALVIK_Antivirus
    static QString default_config_path(); // user_dir / freshclam.conf
    static QString default_database_dir(); // user_dir / database

    // The settings file in its exact on-disk form.
    static QByteArray serialize(const nlohmann::ordered_json& data);

    // A path member (the setup dialog's executables), in memory until saved.
    void set_path(setting_keys::Key key, const QString& value);

    // A group of members its owner reads (the schedule): as stored, absent
    // when there is none. Saving replaces it and writes the file at once.
    std::optional<nlohmann::ordered_json> get_group(setting_keys::Key key) const;
    bool save_group(setting_keys::Key key, const nlohmann::ordered_json& value);
    // A flag member: as stored, its default when absent or bad. Saving
    // writes the file at once.
    bool get_flag(setting_keys::Key key) const;
    bool save_flag(setting_keys::Key key, bool value);

    // The settings file's name, and where it is as the working directory
    // resolves it now: every way of starting reads the file of its folder.
    QString file_name() const { return config_file; }
    // The name the settings file has in the folder it is read from.
    static QString default_file_name() { return QStringLiteral("config.json"); }
    QString folder() const;

    StandardPaths standard_paths;

private:
    friend struct SettingsTestAccess; // tests: the document as loaded

    std::optional<QString> stored_path(setting_keys::Key key) const;
    std::optional<QString> executable_path(setting_keys::Key key, const QString& standard_path);
    void require_object() const;
    // A complaint about a stored value, said once however often the value
    // is read (until the file is loaded again).
    void tell_once(const QString& line) const;
    setting_keys::Complain told_once() const;

    QString config_file = default_file_name();
    nlohmann::ordered_json config_data = nlohmann::ordered_json::object();
    mutable QSet<QString> told_;
};
