#pragma once
#include "config/scan_engine.h"
#include "platform/local_socket.h"
#include "utils/message_queue.h"
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// ClamAV's own daemon, private to this program: started at the first scan
// that needs it, with a configuration of its own in the per-user folder and a
// local socket only this user can reach; kept loaded while the program runs,
// ended with it or after a long idle time. Thread-safe; one per program.
class ClamdEngine {
public:
    struct Tools {
        QString clamd;
    };
    // The daemon beside the scanner (also in the sbin folder next to the
    // scanner's bin folder); nothing when it is missing. The program is its
    // own client: ClamAV's is not needed.
    static std::optional<Tools> locate(const QString& clamscan_path);

    // The configuration, the socket, the daemon's log and its temporary
    // files go into a private folder of this engine alone under the
    // temporary folder (see local_socket), made at the first start; nothing
    // of it lives in the per-user folder `folder`.
    explicit ClamdEngine(const QString& folder);
    ~ClamdEngine();
    ClamdEngine(const ClamdEngine&) = delete;
    ClamdEngine& operator=(const ClamdEngine&) = delete;

    struct Readiness {
        enum class State { Ready, Failed, Stopped };
        State state = State::Failed;
        QString reason; // why it failed, for the user
        quint64 generation = 0; // the daemon that is ready
    };
    // Starts the daemon when none runs, or starts it afresh when the
    // signatures changed since it loaded them (an update) or another folder
    // is wanted, or other `directives` (the scan settings' lines of its
    // configuration); waits until it answers. `database_dir` empty: ClamAV's
    // own folder. Posts once per start that the engine loads and when it is ready.
    Readiness ensure_ready(const Tools& tools, const QString& database_dir, const std::atomic<bool>& stop,
                           MessageQueue& queue, const QStringList& directives = {});
    // The daemon that was ready as `generation` still runs and answers.
    bool still_serving(quint64 generation);
    // A scan is using the daemon / ended: idle time counts from the end.
    void begin_use();
    void end_use();

    QString config_path() const;
    QString socket_path() const;
    QString temp_folder() const; // the daemon's own temporary files, in memory where it can be
    QString batch_folder() const; // links to files for the classic scanner
    QString run_folder() const; // empty until the first start
    // The daemon answers a ping now, given the time a living daemon may
    // take on a busy machine.
    bool answers() const { return ping(LIVENESS_TIMEOUT_MS); }
    // Why the daemon could not be loaded, or ended by itself, the last time;
    // empty once one runs or a new start is asked for.
    QString load_failure() const;
    static constexpr int LIVENESS_TIMEOUT_MS = 5000;
    // How far the daemon's log has come; what it said since of temporary
    // files it could not make (see temp_file_trouble), or nothing.
    qint64 log_size() const;
    QString temp_file_trouble_since(qint64 offset) const;
    // The daemon could not make its temporary files: it is ended, and the
    // next one unpacks below the system's temporary folder.
    void temp_files_failed();
    // Requests a session keeps in flight: enough to keep every thread busy.
    static int request_window();
    // The daemon's process id while one runs, else 0.
    qint64 daemon_pid() const;
    // Ends the daemon now (the next scan starts it again).
    void shut_down();
    // Ends what the daemon is working on, which it would go on with after
    // the requests' session is gone: the daemon is killed at once, without
    // waiting here, and with `load_again` a new one loads the same
    // signatures and settings for the next scan.
    void end_work(bool load_again);

    // Limits; tests may shorten them.
    int load_timeout_ms = 180'000;
    std::chrono::milliseconds idle_limit{std::chrono::minutes(30)};
    // Files are named to the daemon by path instead of handed over open, so
    // that it reads them with its own rights (tests of a daemon that cannot).
    std::atomic<bool> requests_by_path{false};
    // The daemon's scanning threads.
    static int thread_count();
    // The room a folder in memory must have for what the daemon unpacks.
    static qint64 unpack_room();

private:
    enum class Phase { Down, Loading, Ready };
    enum class Request { None, Start, Stop };
    void engine_thread();
    bool write_config(const QString& database_dir, const QStringList& directives, QString& error);
    QString daemon_log_tail() const;
    bool ping(int timeout_ms = 2000) const;
    static QString signature_state(const QString& database_dir, const QString& clamd);

    // Made at the first start, removed with the engine.
    mutable std::mutex folder_mutex_;
    std::unique_ptr<local_socket::RunFolder> run_folder_;
    QString run_path_;
    // A second one in memory, for what the daemon unpacks, where one can be had.
    std::unique_ptr<local_socket::RunFolder> unpack_folder_;
    QString unpack_path_;
    // The private folder, made when there is none yet; empty when none can be.
    QString ensure_run_folder();
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool quit_ = false;
    Request request_ = Request::None;
    quint64 requests_made_ = 0; // a request made while another is handled stays for the next round
    Phase phase_ = Phase::Down;
    Tools tools_;
    QString database_dir_;
    QStringList directives_; // the settings' directives the daemon was started with
    QString signatures_; // the signature files' state the daemon loaded
    qint64 pid_ = 0;
    quint64 generation_ = 0;
    QString start_error_; // why the last start failed, set by the engine thread
    int users_ = 0;
    std::chrono::steady_clock::time_point last_use_;
};
