#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

// How scans run, as the user set it in config.json: what is looked for,
// what is left out and the size limits. Read and checked here alone, and
// turned here into the classic scanner's options and the daemon's
// directives, so that every run (with a window or without) applies them
// the same way on both engines.
struct ScanSettings {
    bool detect_pua = false; // "detect_pua"
    bool scan_archives = true; // "scan_archives"
    std::optional<int> max_file_mb; // "max_file_mb"; nothing: ClamAV's own limit
    std::optional<int> max_scan_mb; // "max_scan_mb"; nothing: ClamAV's own limit
    // "exclude": whole paths of folders, and file-name patterns ("*.iso").
    QStringList exclude;
    bool preload_engine = false; // "preload_engine"

    // ClamAV's own limits, shown where none is set.
    static constexpr int CLAMAV_MAX_FILE_MB = 100;
    static constexpr int CLAMAV_MAX_SCAN_MB = 400;
    // The largest values allowed: ClamAV scans no file of 2 GiB or more.
    static constexpr int MAX_FILE_MB_LIMIT = 2047;
    static constexpr int MAX_SCAN_MB_LIMIT = 4095;
    // Entries of "exclude" and the length of each.
    static constexpr int EXCLUDE_ENTRIES_LIMIT = 1000;
    static constexpr int EXCLUDE_LENGTH_LIMIT = 4096;

    // The values in `config`; a key of the wrong type or out of range gives
    // one console line naming it and its default, and the default is used.
    static ScanSettings read(const nlohmann::ordered_json& config);
    // Puts the values into `config` beside its other keys; a limit not set
    // is removed, so that ClamAV's own applies.
    void store(nlohmann::ordered_json& config) const;

    // The entries of "exclude" that are folders, and those that are patterns.
    QStringList excluded_folders() const;
    QStringList name_patterns() const;

    // The classic scanner's options for these values, none for what is its
    // own default (the exclusions included, the quarantine's not).
    QStringList clamscan_options() const;
    // The daemon's configuration directives for these values; exclusions
    // are kept by the program's own walk, not by the daemon.
    QStringList clamd_directives() const;

    bool operator==(const ScanSettings&) const = default;
};

namespace scan_settings {

// The checks of the settings window, each a Swedish message for the field,
// or nothing when the text is good.
std::optional<QString> check_megabytes(const QString& text, int limit);
std::optional<QString> check_exclusion(const QString& entry);
// A limit's text read as the window shows it: empty means none.
std::optional<int> megabytes(const QString& text);

// Why an exclusion entry leaves nothing to scan wherever the user scans: a
// pattern that every file name matches, or a folder that holds the whole
// file system or the user's home folder `home`; nothing for any other.
std::optional<QString> excludes_everything(const QString& entry, const QString& home);

// An exclusion entry that names a folder (a whole path), not a pattern.
bool is_folder_entry(const QString& entry);
// A file name (its raw bytes) matches a pattern: "*" any run of bytes, "?"
// one character (one to four bytes of UTF-8), as the classic scanner's
// expression below matches them.
bool name_matches(const QByteArray& pattern, const QByteArray& file_name);
// The last part of a path (raw bytes) matches one of the patterns.
bool path_name_matches(const QStringList& patterns, const QByteArray& path);
// The classic scanner's regular expression for a file-name pattern.
QString pattern_regex(const QString& pattern);

}
