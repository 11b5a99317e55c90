#include "scanner/clamd_engine.h"
#include "platform/file_ops.h"
#include "platform/local_socket.h"
#include "platform/platform.h"
#include "scanner/scan_output.h"
#include "scanner/signature_info.h"
#include "scanner/tool_process.h"
#include "utils/text_safety.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <utility>

namespace {

const QString LOADING = QStringLiteral("ClamAV-motorn (clamd) startar och läser in virusdefinitionerna...");
const QString READY = QStringLiteral("ClamAV-motorn är redo (inläsningen tog %1 s)");
const QString NO_RUN_FOLDER = QStringLiteral("ingen privat mapp för ClamAV-motorns uttag kunde skapas: %1");
const QString SOCKET_TOO_LONG = QStringLiteral("sökvägen till ClamAV-motorns uttag är för lång: %1");
const QString CONTROL_IN_PATH = QStringLiteral("sökvägen innehåller ett styrtecken: %1");
const QString CONFIG_NOT_WRITTEN = QStringLiteral("ClamAV-motorns inställningsfil kunde inte skrivas: %1");
const QString DID_NOT_START = QStringLiteral("ClamAV-motorn kunde inte startas: %1");
const QString ENDED = QStringLiteral("ClamAV-motorn avslutades under inläsningen: %1");
const QString NOT_LOADED_IN_TIME = QStringLiteral("ClamAV-motorn läste inte in virusdefinitionerna inom %1 s");


constexpr auto STEP = std::chrono::milliseconds(50);
// What one scanning thread may unpack of one file: the daemon's default
// limit on the data it scans of a file (MaxScanSize).
constexpr qint64 UNPACK_ROOM_PER_THREAD = 400LL << 20;

QString shown(const QString& text)
{
    return text_safety::escape_controls(text);
}

QString existing_file(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable() ? path : QString();
}

}

std::optional<ClamdEngine::Tools> ClamdEngine::locate(const QString& clamscan_path)
{
    // Where the daemon has no local socket the classic scanner serves.
    if (!platform::local_socket_daemon_offered() || clamscan_path.isEmpty())
        return std::nullopt;
    const QFileInfo scanner(clamscan_path);
    const QDir bin = scanner.absoluteDir();
    Tools tools;
    tools.clamd = existing_file(bin.filePath(QStringLiteral("clamd")));
    if (tools.clamd.isEmpty())
        tools.clamd = existing_file(QDir::cleanPath(bin.filePath(QStringLiteral("../sbin/clamd"))));
    if (tools.clamd.isEmpty())
        return std::nullopt;
    return tools;
}

ClamdEngine::ClamdEngine(const QString&)
{
    last_use_ = std::chrono::steady_clock::now();
    // The daemon is started and watched from a thread of its own that lives
    // as long as the engine: the child dies with the thread that started it.
    thread_ = std::thread([this] { engine_thread(); });
}

ClamdEngine::~ClamdEngine()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // The daemon is gone: its socket, output and temporary files go with
    // its folder. A daemon that was still ending (killed with the program,
    // say) may have written into it meanwhile: then the guard removes what
    // is left once the program is gone.
    std::lock_guard lock(folder_mutex_);
    for (std::unique_ptr<local_socket::RunFolder>* folder : {&run_folder_, &unpack_folder_}) {
        if (!*folder)
            continue;
        const QString path = (*folder)->path();
        folder->reset();
        if (!QFileInfo::exists(path))
            platform::forget_at_exit(path);
    }
}

QString ClamdEngine::ensure_run_folder()
{
    std::lock_guard lock(folder_mutex_);
    if (run_folder_)
        return run_path_;
    const QString prefix = local_socket::runtime_base();
    if (prefix.isEmpty())
        return QString();
    // What programs that died left behind goes first; a living one's stays.
    local_socket::remove_abandoned_folders(prefix);
    run_folder_ = local_socket::RunFolder::create(prefix);
    if (!run_folder_)
        return QString();
    run_path_ = run_folder_->path();
    // Removed however the program ends, even when it is killed outright.
    platform::remove_at_exit(run_path_);
    // The daemon makes and removes a folder for every file it scans, and
    // unpacks archives there: in memory that costs far less than on a disk.
    // Only where every thread may unpack as much as it is allowed to.
    const QString memory = local_socket::memory_base(unpack_room());
    if (!memory.isEmpty()) {
        local_socket::remove_abandoned_folders(memory);
        unpack_folder_ = local_socket::RunFolder::create(memory);
        if (unpack_folder_) {
            unpack_path_ = unpack_folder_->path();
            platform::remove_at_exit(unpack_path_);
        }
    }
    return run_path_;
}

QString ClamdEngine::run_folder() const
{
    std::lock_guard lock(folder_mutex_);
    return run_path_;
}

qint64 ClamdEngine::unpack_room()
{
    return qint64(thread_count()) * UNPACK_ROOM_PER_THREAD;
}

int ClamdEngine::thread_count()
{
    // The daemon's own default of ten, or one a core where there are more:
    // more threads than cores slow a scan of files that keep each one busy.
    return std::max(10, QThread::idealThreadCount());
}

int ClamdEngine::request_window()
{
    // Every thread busy and a few waiting: no more, since the daemon goes
    // on with what it was sent after a stop.
    return thread_count() + std::max(2, QThread::idealThreadCount());
}

QString ClamdEngine::config_path() const
{
    // In the engine's own folder: programs with one home each have their own.
    return run_folder() + QStringLiteral("/clamd.conf");
}

QString ClamdEngine::socket_path() const
{
    return run_folder() + QStringLiteral("/clamd.sock");
}

QString ClamdEngine::temp_folder() const
{
    std::lock_guard lock(folder_mutex_);
    return (unpack_path_.isEmpty() ? run_path_ : unpack_path_) + QStringLiteral("/tmp");
}

QString ClamdEngine::batch_folder() const
{
    const QString folder = run_folder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/batch");
}

qint64 ClamdEngine::daemon_pid() const
{
    std::lock_guard lock(mutex_);
    return pid_;
}

void ClamdEngine::shut_down()
{
    {
        std::lock_guard lock(mutex_);
        request_ = Request::Stop;
        ++requests_made_;
    }
    wake_.notify_all();
    // Returns once the daemon is gone.
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (request_ == Request::None && pid_ == 0)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ClamdEngine::end_work(bool load_again)
{
    {
        std::lock_guard lock(mutex_);
        if (phase_ == Phase::Down || request_ != Request::None)
            return;
        // The configuration written for this daemon serves the next as well.
        request_ = load_again ? Request::Start : Request::Stop;
        ++requests_made_;
    }
    wake_.notify_all();
}

void ClamdEngine::begin_use()
{
    std::lock_guard lock(mutex_);
    ++users_;
}

void ClamdEngine::end_use()
{
    std::lock_guard lock(mutex_);
    if (users_ > 0)
        --users_;
    last_use_ = std::chrono::steady_clock::now();
}

QString ClamdEngine::signature_state(const QString& database_dir, const QString& clamd)
{
    const QString folder = database_dir.isEmpty() ? signature_info::builtin_folder(clamd) : database_dir;
    QString state = folder;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    // A file rewritten in place can keep its size and have its modification
    // time put back; its change time cannot be, and a new file is a new inode.
    for (const QFileInfo& entry : entries) {
        file_ops::Info info;
        if (!file_ops::info_of(file_ops::NativePath::from_qstring(entry.filePath()), info).ok()) {
            state += QStringLiteral("\n%1 ?").arg(entry.fileName());
            continue;
        }
        state += QStringLiteral("\n%1 %2 %3 %4 %5 %6")
                     .arg(entry.fileName())
                     .arg(info.size)
                     .arg(info.mtime_ns)
                     .arg(info.ctime_ns)
                     .arg(info.device)
                     .arg(info.inode);
    }
    return state;
}

bool ClamdEngine::write_config(const QString& database_dir, const QStringList& directives, QString& error)
{
    QStringList lines{
        QStringLiteral("# The private scan engine of TALVIK Antivirus; written anew at each start."),
        QStringLiteral("LocalSocket %1").arg(socket_path()),
        QStringLiteral("LocalSocketMode 600"),
        QStringLiteral("FixStaleSocket yes"),
        QStringLiteral("Foreground yes"),
        QStringLiteral("MaxThreads %1").arg(thread_count()),
        // Room for every request a session keeps in flight.
        QStringLiteral("MaxQueue %1").arg(4 * request_window()),
        // A file over a size limit is told, never passed as clean (as the
        // classic scanner is told with --alert-exceeds-max).
        QStringLiteral("AlertExceedsMax yes"),
        QStringLiteral("AlertEncrypted yes"),
        // Reloads happen when the program starts the daemon afresh.
        QStringLiteral("SelfCheck 0"),
        // What it unpacks goes where the program can clear it when the
        // daemon ends, however it ends.
        QStringLiteral("TemporaryDirectory %1").arg(temp_folder()),
    };
    if (!database_dir.isEmpty())
        lines.append(QStringLiteral("DatabaseDirectory %1").arg(database_dir));
    // The scan settings; each is one line of its own or none at all.
    for (const QString& directive : directives) {
        if (text_safety::has_control_chars(directive) || directive.trimmed().isEmpty()) {
            error = CONFIG_NOT_WRITTEN.arg(shown(config_path()));
            return false;
        }
        lines.append(directive);
    }
    QFile file(config_path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(platform::to_native_line_ends(lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0
        || !file.flush()) {
        error = CONFIG_NOT_WRITTEN.arg(shown(config_path()));
        return false;
    }
    return true;
}

QString ClamdEngine::daemon_log_tail() const
{
    QFile log(run_folder() + QStringLiteral("/clamd.log"));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    if (log.size() > 64 * 1024)
        log.seek(log.size() - 64 * 1024);
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The daemon's own reason: its last error line, else its last line.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (it->contains(QLatin1String("ERROR")))
            return shown(it->trimmed());
    return lines.isEmpty() ? QString() : shown(lines.back().trimmed());
}

qint64 ClamdEngine::log_size() const
{
    return QFileInfo(run_folder() + QStringLiteral("/clamd.log")).size();
}

QString ClamdEngine::temp_file_trouble_since(qint64 offset) const
{
    QFile log(run_folder() + QStringLiteral("/clamd.log"));
    if (!log.open(QIODevice::ReadOnly) || log.size() <= offset || !log.seek(offset))
        return QString();
    // What one run writes there is a few lines; a flood is read in part.
    return temp_file_trouble(log.read(4 * 1024 * 1024));
}

void ClamdEngine::temp_files_failed()
{
    shut_down();
    std::lock_guard lock(folder_mutex_);
    if (!unpack_folder_)
        return;
    unpack_folder_.reset();
    platform::forget_at_exit(unpack_path_);
    unpack_path_.clear();
}

bool ClamdEngine::ping(int timeout_ms) const
{
    const auto answer = local_socket::exchange(socket_path(), QByteArrayLiteral("zPING") + '\0', timeout_ms);
    return answer && answer->startsWith("PONG");
}

ClamdEngine::Readiness ClamdEngine::ensure_ready(const Tools& tools, const QString& database_dir,
                                                 const std::atomic<bool>& stop, MessageQueue& queue,
                                                 const QStringList& directives)
{
    Readiness result;
    if (ensure_run_folder().isEmpty()) {
        result.reason = NO_RUN_FOLDER.arg(shown(local_socket::runtime_base()));
        return result;
    }
    if (socket_path().toLocal8Bit().size() > local_socket::path_limit()) {
        result.reason = SOCKET_TOO_LONG.arg(shown(socket_path()));
        return result;
    }
    // A line break would end a directive and begin another.
    for (const QString& path : {database_dir, config_path(), socket_path(), temp_folder()}) {
        if (text_safety::has_control_chars(path)) {
            result.reason = CONTROL_IN_PATH.arg(shown(path));
            return result;
        }
    }
    const QString signatures = signature_state(database_dir, tools.clamd);
    const auto began = std::chrono::steady_clock::now();
    quint64 awaited = 0;
    {
        std::unique_lock lock(mutex_);
        const bool same = phase_ != Phase::Down && request_ != Request::Stop && tools_.clamd == tools.clamd
            && database_dir_ == database_dir && signatures_ == signatures && directives_ == directives;
        // A daemon about to be started afresh serves no more scans.
        const bool ready = phase_ == Phase::Ready && request_ == Request::None;
        if (same && ready) {
            const quint64 serving = generation_;
            lock.unlock();
            if (ping()) {
                result.state = Readiness::State::Ready;
                result.generation = serving;
                return result;
            }
            lock.lock();
        }
        if (!same || ready) {
            // Not running, or running on other signatures or settings, or
            // not answering.
            QString error;
            if (!write_config(database_dir, directives, error)) {
                result.reason = error;
                return result;
            }
            tools_ = tools;
            database_dir_ = database_dir;
            directives_ = directives;
            signatures_ = signatures;
            start_error_.clear();
            request_ = Request::Start;
            ++requests_made_;
            awaited = generation_ + 1;
            lock.unlock();
            wake_.notify_all();
            queue.post(MessageKind::Info, LOADING);
        } else {
            // Already loading, or about to load afresh.
            awaited = request_ == Request::Start ? generation_ + 1 : generation_;
        }
    }
    for (;;) {
        if (tool_process::stop_requested(stop)) {
            result.state = Readiness::State::Stopped;
            return result;
        }
        {
            std::unique_lock lock(mutex_);
            if (request_ == Request::None && generation_ >= awaited) {
                if (phase_ == Phase::Down || generation_ != awaited) {
                    result.reason = start_error_.isEmpty() ? ENDED.arg(daemon_log_tail()) : start_error_;
                    return result;
                }
                if (phase_ == Phase::Loading) {
                    lock.unlock();
                    if (ping()) {
                        lock.lock();
                        if (phase_ == Phase::Loading && generation_ == awaited) {
                            phase_ = Phase::Ready;
                            const double seconds =
                                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                            lock.unlock();
                            queue.post(MessageKind::Info, READY.arg(seconds, 0, 'f', 1));
                            result.state = Readiness::State::Ready;
                            result.generation = awaited;
                            return result;
                        }
                        continue;
                    }
                } else if (phase_ == Phase::Ready) {
                    result.state = Readiness::State::Ready;
                    result.generation = awaited;
                    return result;
                }
            }
        }
        if (std::chrono::steady_clock::now() - began > std::chrono::milliseconds(load_timeout_ms)) {
            {
                std::lock_guard lock(mutex_);
                request_ = Request::Stop;
                ++requests_made_;
            }
            wake_.notify_all();
            result.reason = NOT_LOADED_IN_TIME.arg(load_timeout_ms / 1000);
            return result;
        }
        std::this_thread::sleep_for(STEP);
    }
}

QString ClamdEngine::load_failure() const
{
    std::lock_guard lock(mutex_);
    return phase_ == Phase::Down && request_ == Request::None ? start_error_ : QString();
}

bool ClamdEngine::still_serving(quint64 generation)
{
    {
        std::lock_guard lock(mutex_);
        if (generation_ != generation || phase_ != Phase::Ready)
            return false;
    }
    if (!ping())
        return false;
    // Asked again: the daemon may have ended while it was asked.
    std::lock_guard lock(mutex_);
    return generation_ == generation && phase_ == Phase::Ready;
}

void ClamdEngine::engine_thread()
{
    std::unique_ptr<QProcess> daemon;
    const auto end_daemon = [this, &daemon] {
        if (!daemon)
            return;
        const qint64 pid = daemon->processId();
        platform::kill_child_group(pid);
        daemon->waitForFinished(5000);
        platform::unregister_child(pid);
        daemon.reset();
        // A daemon ended mid-scan leaves what it was unpacking.
        QDir(temp_folder()).removeRecursively();
    };

    std::unique_lock lock(mutex_);
    while (!quit_) {
        // Without a daemon nothing needs watching; a loading one is watched
        // closely (its end is the reason a scan falls back), a ready one less.
        const auto asked = [this] { return quit_ || request_ != Request::None; };
        if (!daemon)
            wake_.wait(lock, asked);
        else
            wake_.wait_for(lock, std::chrono::milliseconds(phase_ == Phase::Loading ? 100 : 1000), asked);
        if (quit_)
            break;
        const Request request = request_;
        const quint64 taken = requests_made_;
        if (request != Request::None) {
            const Tools tools = tools_;
            lock.unlock();
            end_daemon();
            QString error_text;
            tool_process::StartError error = tool_process::StartError::None;
            if (request == Request::Start) {
                // Made after the last daemon's end cleared it.
                QDir().mkpath(temp_folder());
                daemon = std::make_unique<QProcess>();
                daemon->setStandardOutputFile(run_folder() + QStringLiteral("/clamd.log"));
                error = tool_process::start_child(*daemon, tools.clamd,
                                                  {QStringLiteral("--config-file=%1").arg(config_path())},
                                                  QProcess::MergedChannels, error_text);
                if (error != tool_process::StartError::None)
                    daemon.reset();
            }
            lock.lock();
            if (requests_made_ == taken)
                request_ = Request::None;
            pid_ = daemon ? daemon->processId() : 0;
            if (request == Request::Start) {
                ++generation_;
                phase_ = daemon ? Phase::Loading : Phase::Down;
                if (!daemon)
                    start_error_ = DID_NOT_START.arg(tool_process::describe_start_failure(error_text, tools.clamd));
            } else {
                phase_ = Phase::Down;
            }
            continue;
        }
        if (daemon && daemon->waitForFinished(0)) {
            // Ended by itself: a load error, or killed from outside.
            lock.unlock();
            const QString reason = daemon_log_tail();
            end_daemon();
            lock.lock();
            start_error_ = ENDED.arg(reason);
            phase_ = Phase::Down;
            pid_ = 0;
            continue;
        }
        if (daemon && phase_ == Phase::Ready && users_ == 0
            && std::chrono::steady_clock::now() - last_use_ > idle_limit) {
            lock.unlock();
            end_daemon();
            lock.lock();
            phase_ = Phase::Down;
            pid_ = 0;
        }
    }
    lock.unlock();
    end_daemon();
}
