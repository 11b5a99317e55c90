#pragma once
#include "account/run_account.h"
#include "config/scan_settings.h"
#include "quarantine/false_alarms.h"
#include "scanner/clamd_engine.h"
#include "scanner/scan_output.h"
#include "scanner/scan_progress.h"
#include "scanner/tool_process.h"
#include "utils/guarded.h"
#include "utils/run_guard.h"
#include "utils/message_queue.h"
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

class Settings;
struct TreeCount;

// Runs the scanner on a worker thread and reports only through the queue.
class ClamAVRunner {
public:
    ClamAVRunner(const QString& clamscan_path, MessageQueuePtr message_queue);

    void scan_file(const QString& file_path);
    void scan_directory(const QString& directory_path);
    void scan_multiple_directories(const QStringList& directories);
    // Scans several files and folders in one run, told "[i/N] Skannar: ...".
    void scan_targets(const QStringList& targets);
    void stop() { stop_scanning.store(true); }
    bool is_active() const { return is_scanning.load(); }

    bool _check_clamav_compatibility();
    void _handle_compatibility_error(const QString& exe_name);
    void _process_scan_line(const QString& line);
    void _process_scan_result(const QString& file_path, const QString& stdout_text, const QString& stderr_text,
                              int returncode);

    // One folder invocation with the reading loop and the interpretation of
    // its output; shared by the folder scan and the quick scan.
    struct FolderRunResult {
        tool_process::StartError start_error = tool_process::StartError::None;
        QString error_text; // the start failure's description
        bool stopped = false; // the loop saw the stop flag and ended the child
        int exit_code = -1;
        std::optional<ScanSummary> summary;
        QString stderr_text; // what the child wrote to standard error (bounded)
        // Why the results cannot be trusted although the scanner ended: the
        // resident engine ended or stopped answering during the run.
        QString engine_failure;
        // The run ended in an error before it scanned anything.
        bool scanned_nothing() const;
        // The reason was that the scanner had no signatures to scan with.
        bool lacked_signatures() const;
        // The run does not count as a scan: it scanned nothing or lost its engine.
        bool failed() const { return scanned_nothing() || !engine_failure.isEmpty(); }
        // The engine's failure, else the scanner's first line of standard error, escaped.
        QString first_error_line() const;
    };
    // `on_stop` runs when the loop sees the stop flag, right after the child
    // is ended and before its remaining output is interpreted.
    FolderRunResult _run_folder_invocation(const QString& directory, const std::function<void()>& on_stop);
    // ClamAV said it could not make its temporary files: the run failed,
    // and a daemon starts afresh with its files on the disk. The failure's
    // text, or nothing when there was no `trouble`.
    QString _temp_files_failure(const QString& trouble);
    void _check_temp_files(const QString& trouble, FolderRunResult& result);
    // The same for a single file's run: said, and the run counts as failed.
    bool _file_temp_trouble(const QString& trouble);
    // Arguments of a scanner invocation other than the version probe, with
    // "--database" and the signature folder in front when it can detect.
    QStringList _scan_arguments(const QStringList& arguments) const;
    // The folder the scanner is given with "--database", or nothing when the
    // scanner's own default applies.
    QString _signature_dir() const;
    // Posts why a file or folder run could not start its scanner.
    void _post_start_failure(tool_process::StartError error, const QString& target, const QString& os_error);
    // The texts of a run over several items (quick-scan areas, targets).
    struct ItemTexts {
        QString started, stopped, failed;
        // A start failure is told with `failed` (a quick scan) or as a scan's own.
        bool start_failure_in_failed = true;
    };
    // Scans each item in turn, "[i/N] Skannar: …", with the progress of
    // the whole run; what could not be scanned is told per item.
    void _scan_each(const QStringList& items, const ItemTexts& texts);
    // The scanner's options that keep it out of the excluded folders.
    QStringList _exclusion_arguments(const QString& directory) const;
    // The folders the run's walk never enters: the quarantine and the
    // settings' folders.
    QList<QByteArray> _walk_excluded_folders() const;
    // The folders of the program itself that no run enters.
    QStringList _own_folders() const;
    // A file the run leaves out by the name patterns of the settings.
    bool _excluded_name(const QByteArray& path) const;
    // A file that a file run leaves out by the settings.
    bool _file_excluded(const QString& file_path) const;
    // A path that is an excluded folder or lies inside one.
    bool _inside_excluded(const QString& path) const;
    // A detection, told as one unless the user marked it as a false alarm:
    // then one information line, and it counts as clean.
    void _report_detection(const QString& text, const file_ops::NativePath& path, const QString& signature,
                           qint64 bytes_read);

    // The line that tells the user to update the signatures first.
    static QString _no_signatures_hint();
    ScanOutputParser::Handlers _scan_line_handlers();
    static std::optional<QString> _file_signature(const QString& file_path, const QString& stdout_text);
    // Starts a run under a raised busy flag: the stop flag and the run's
    // counters are reset. A flag raised already refuses the run.
    bool _begin_run(BusyGuard& busy);
    // One run: started as above, the version probe first, then `steps`; a
    // failure that escapes is posted with `failure_text`. Its account is
    // closed and posted once the busy flag is down again; false when the
    // run was refused.
    bool _run(const QString& failure_text, account::Kind kind, const QStringList& targets,
              const std::function<void()>& steps);
    // The real path of what a run reports: a link that stands for a target
    // whose name is no text gives way to that name's bytes.
    QByteArray _real_path(const QByteArray& path) const;
    QString _shown(const QString& path) const;
    // What the program's own walk found that no engine could reach.
    void _note_problem(const QByteArray& path, int problem, int error);
    // A file the engine could not open: unreadable, or gone since it was listed.
    void _note_unopened(const QByteArray& path, int error);
    // The size of a scanned file, for the account's bytes.
    static qint64 _size_of(const QByteArray& path);

    QString clamscan_path;
    MessageQueuePtr message_queue;
    std::atomic<bool> is_scanning{false};
    std::atomic<bool> stop_scanning{false};
    // The per-user signature folder; set by the creator.
    QString database_dir;
    // Folders no scan enters: the quarantine, the program's private folders.
    QStringList excluded_folders;
    // Links that stand for targets whose names are no text, and the bytes
    // of the real name each stands for; set by the creator.
    QList<QPair<QByteArray, QByteArray>> target_aliases;
    // What the user set for scans; read at the start of each run, so a
    // change takes effect at the next one.
    Guarded<ScanSettings> scan_settings;
    // The user's false alarms (the per-user folder's list unless the
    // creator names another); read at the start of each run.
    Guarded<QString> false_alarms_file;
    // Starts the daemon that a run would use, with the run's signatures and
    // settings, and waits until it is ready or `stop` is set; no run is
    // begun and the busy flag stays as it is. Nothing when the run would use
    // the classic scanner. Safe beside a running scan.
    void preload_engine(const std::atomic<bool>& stop);
    // Takes the user's settings for the runs to come: the engine and the
    // scan settings. The one way both a window and a run without one apply them.
    void apply_settings(const Settings& settings);
    // The updater configuration in use: its DatabaseDirectory, when it names
    // one, is where the signatures are. Set by the creator, replaced when a
    // repair moves the configuration.
    Guarded<QString> updater_config;

    // How scans run, from the settings; the daemon is shared by every runner
    // of the program and set by the creator (none: the classic scanner only).
    std::atomic<ScanEngine> scan_engine{ScanEngine::Auto};
    std::shared_ptr<ClamdEngine> clamd_engine;

    // Time limits in milliseconds; tests may shorten them.
    int probe_timeout_ms = 10'000;
    int file_timeout_ms = 300'000;
    // The daemon answered nothing for this long while files were open: it
    // is asked whether it lives, and a daemon that does not answer that
    // either ends the run as a failure. Asking costs a connection, so it
    // may be asked often: a frozen daemon ends the run within this and the
    // ping's wait (see frozen_daemon_bound_ms).
    int daemon_silence_ms = 3'000;
    // The longest a frozen daemon keeps a run waiting.
    int frozen_daemon_bound_ms() const { return daemon_silence_ms + ClamdEngine::LIVENESS_TIMEOUT_MS; }

    // Lines of other output shown per run; the rest is counted.
    static constexpr int OUTPUT_LINES_SHOWN = 1000;

private:
    // The scanner as the last probe that it answered found it: the same
    // file, unchanged, answers the same, so it is not started again.
    struct ProbedScanner {
        QString path;
        QString canonical;
        qint64 size = -1;
        QDateTime modified;
        QDateTime changed;
        QString version;
        bool same_file(const QString& tool) const;
        static ProbedScanner of(const QString& tool);
    };
    std::optional<ProbedScanner> probed_;
    // The engine a run uses, chosen at its first invocation.
    struct RunEngine {
        bool chosen = false;
        std::optional<ClamdEngine::Tools> daemon; // nothing: the classic scanner
        quint64 generation = 0; // the daemon that serves the run
    };
    // Chooses the run's engine, or checks that the chosen daemon is ready;
    // false when the stop came while the daemon was loading.
    bool _prepare_engine();
    // A folder or area on the classic scanner.
    FolderRunResult _run_classic_folder(const QString& directory, const std::function<void()>& on_stop);
    // The daemon that served the run ended: what to tell, or nothing.
    QString _engine_lost() const;

    // The daemon's side of a folder or file run: the program walks the
    // tree and asks the daemon file by file.
    FolderRunResult _run_daemon_walk(const QString& target, const std::function<void()>& on_stop);
    // A single file on the daemon; false when the daemon could not read it
    // (the classic scanner is to be asked instead).
    bool _scan_file_on_daemon(const QString& file_path);
    // Files the daemon could not read, scanned by the classic scanner in one
    // batch; its results are added to `result`.
    void _scan_fallback_batch(const QList<QByteArray>& files, const QString& why);
    // A limit alert of the scanner ("Heuristics.Limits.Exceeded.…"): why the
    // file was not scanned whole; nothing for a real detection.
    // An alert of content that could not be looked into (encrypted), the
    // same: the reason and its text.
    struct Unscannable {
        account::Reason reason;
        QString text;
    };
    std::optional<Unscannable> _limit_reason(const QString& signature) const;

    // Progress of the run: the tree is counted beside the scan.
    void _begin_progress(const QStringList& targets);
    void _end_progress();
    void _file_done(qint64 size);
    void _post_progress(bool force);
    // What the count of the tree found under `target` goes into the
    // account: what no engine could reach, what was left out, special files.
    void _take_count(const QString& target);

    RunEngine run_engine_;
    std::shared_ptr<account::RunAccount> account_; // the running run's
    std::chrono::steady_clock::time_point run_began_{};
    ScanSettings run_settings_; // the settings of the running run
    QList<FalseAlarms::Mark> run_false_alarms_;
    qint64 run_began_ns_ = 0; // since the epoch
    // The file a verdict of the daemon is about, as it was opened for it.
    std::optional<file_ops::Info> verdict_file_;
    qint64 false_alarms_told_ = 0; // in the running invocation, taken off its count of infected files
    QString run_signature_dir_; // the run's --database folder; empty: the scanner's default
    int output_lines_shown_ = 0;
    qint64 output_lines_left_out_ = 0;
    // Whether a verdict line of the running invocation is a file done (a
    // folder run) or the answer of a file run.
    bool counting_verdicts_ = false;
    std::shared_ptr<TreeCount> count_;
    ScanProgress progress_;
    std::chrono::steady_clock::time_point progress_began_{};
    RateLimit progress_limit_{std::chrono::milliseconds(250)};
};
