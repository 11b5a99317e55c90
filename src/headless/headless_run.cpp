/*
 * Carries out one scan or signature update without a window, from picking the working folder to
 * the exit code. main() takes the run's lock, opens the log and the settings, then lets drive()
 * run the job on a worker while the main thread empties the message queue into a Consumer. The
 * Consumer logs, prints and gathers the detections and the closing account, from which the
 * quarantine moves, the result line and a scan's exit code are then worked out. The order of the
 * set-up matters: the child guard comes before any thread, the working folder before the log and
 * settings, and the history recorder begins before the queue is read.
 */
#include "headless/headless_run.h"
#include "platform/file_ops.h"
#include "platform/platform.h"
#include "quarantine/detection.h"
#include "scanner/clamd_engine.h"
#include "scanner/runner_setup.h"
#include "scanner/signature_info.h"
#include "utils/console.h"
#include "utils/quick_scan.h"
#include "utils/run_lock.h"
#include "utils/text_safety.h"
#include "utils/worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace headless {

namespace {

// Milliseconds between two looks at the queue while the run goes on; drive() goes down to 1 ms
// once the run's end has been posted.
constexpr int POLL_INTERVAL_MS = 100;

// Texts with the command's name in front go straight to standard output or standard error, not
// through the log: they tell of trouble before there is a log, or with the log itself.
const QString NO_HOME = QStringLiteral("talvik-antivirus: ingen hemmapp hittades (HOME saknas och "
                                       "användardatabasen anger ingen)");
const QString NO_USER_DIR = QStringLiteral("talvik-antivirus: kan inte arbeta i mappen %1");
// The holder may be another run without a window or the program's window.
const QString ALREADY_RUNNING = QStringLiteral("talvik-antivirus: en %1 körs redan (process %2); den här startas inte");
const QString LOCK_FAILED = QStringLiteral("talvik-antivirus: kan inte låsa %1; körningen startas inte");
const QString RUN_CRASHED = QStringLiteral("Körningen misslyckades: internt fel (%1)");
const QString NOT_CONFIGURED = QStringLiteral(
    "ClamAV är inte konfigurerat: clamscan eller freshclam hittades inte. Starta TALVIK Antivirus och välj "
    "dem under \"Konfigurera ClamAV\".");
const QString NO_LOG = QStringLiteral("talvik-antivirus: %1");
const QString NO_LOG_GOES_ON = QStringLiteral("talvik-antivirus: %1 Körningen fortsätter utan loggfil.");
// As the window's start-up failure box says it.
const QString START_FAILED = QStringLiteral("Kunde inte starta applikationen:\n%1");
const QString NOTHING_TO_SCAN = QStringLiteral("Inga kritiska områden hittades att skanna");
const QString INVALID_TARGET = QStringLiteral("Ogiltig mål: %1");
const QString STOPPED_BY_SIGNAL = QStringLiteral("Körningen avbröts (signal %1)");
const QString NO_HISTORY = QStringLiteral("Historiken kunde inte skrivas: %1");
// The scan results answer two questions: was anything found, and was the run whole. With 0 found,
// a whole run gives RESULT_CLEAN and a cut one RESULT_GAP; with 3 found, a whole run gives
// RESULT_FOUND and a cut one RESULT_FOUND_GAP.
const QString RESULT_CLEAN = QStringLiteral("Resultat: inga hot hittades");
const QString RESULT_FOUND = QStringLiteral("Resultat: %1 hot hittades");
const QString RESULT_GAP = QStringLiteral("Resultat: körningen misslyckades eller täckte inte allt som begärdes");
const QString RESULT_FOUND_GAP = QStringLiteral(
    "Resultat: %1 hot hittades, men körningen täckte inte allt som begärdes");
const QString UPDATE_DONE = QStringLiteral("Resultat: virusdefinitionerna är uppdaterade");
const QString UPDATE_FAILED = QStringLiteral("Resultat: uppdateringen misslyckades");
const QString NOTIFY_SUMMARY = QStringLiteral("TALVIK Antivirus: hot hittades");
const QString NOTIFY_BODY = QStringLiteral("%1 hot hittades vid skanningen utan fönster. Se loggen eller öppna "
                                           "TALVIK Antivirus.");
const QString NOTIFY_BODY_QUARANTINE = QStringLiteral(
    "%1 hot hittades vid skanningen utan fönster och flyttades till karantänen.");

// Writes the line in the system's own 8-bit encoding and flushes at once; output into a pipe or a
// file is otherwise buffered, and the lines of a long scan would not be seen until much later.
void print_to(std::FILE* stream, const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void print_stdout(const QString& line)
{
    print_to(stdout, line);
}

void print_stderr(const QString& line)
{
    print_to(stderr, line);
}

// Both scan kinds map to the one Scan lock, so a quick scan and a scan of chosen targets keep each
// other out.
RunLock::Kind lock_kind(Request::Kind kind)
{
    return kind == Request::Kind::Update ? RunLock::Kind::Update : RunLock::Kind::Scan;
}

// The word that fills %1 of ALREADY_RUNNING. Both scan kinds share one word, as they share one
// lock.
QString kind_word(Request::Kind kind)
{
    switch (kind) {
    case Request::Kind::Scan:
    case Request::Kind::QuickScan:
        return QStringLiteral("skanning");
    case Request::Kind::Update:
        break;
    }
    return QStringLiteral("uppdatering");
}

// Reads the signature folder this runner uses. An update calls it twice, before and after, as the
// files there may have changed in between.
QStringList versions_in_use(const ClamAVRunner& runner)
{
    return history::RunRecorder::signature_versions(signature_info::read_folder(signature_info::folder_in_use(runner)));
}

// Names the run for the history. A plain scan of several targets is a TargetsScan whatever they
// are; a single target is looked up on disk, and one that is missing, or an empty target list,
// counts as a FolderScan because isFile() is false for it.
history::RunKind run_kind(const Request& request)
{
    switch (request.kind) {
    case Request::Kind::QuickScan:
        return history::RunKind::QuickScan;
    case Request::Kind::Update:
        return history::RunKind::Update;
    case Request::Kind::Scan:
        break;
    }
    if (request.targets.size() > 1)
        return history::RunKind::TargetsScan;
    return QFileInfo(request.targets.value(0)).isFile() ? history::RunKind::FileScan : history::RunKind::FolderScan;
}

// The engine a run starts on; a scan that falls back to the classic
// scanner is told so by its messages.
QString engine_name(const Settings& settings, const ClamAVRunner& runner, Request::Kind kind)
{
    if (kind == Request::Kind::Update)
        return QStringLiteral("freshclam");
    const ScanEngine setting = settings.get_scan_engine();
    // The daemon is named only when three things hold: the setting does not ask for clamscan, the
    // platform offers a local socket, and a daemon is located from the clamscan path. The location
    // is tried last, so it is skipped when the answer is already no.
    const bool daemon = setting != ScanEngine::Clamscan && platform::local_socket_daemon_offered()
        && ClamdEngine::locate(runner.clamscan_path).has_value();
    return daemon ? QStringLiteral("clamd") : QStringLiteral("clamscan");
}

// Runs `job` on a worker and drains the queue into `consumer` until the
// worker has ended and every message it posted is taken.
void drive(QCoreApplication& app, const MessageQueuePtr& queue, Consumer& consumer, std::function<void()> job)
{
    QTimer timer;
    timer.setInterval(POLL_INTERVAL_MS);
    // After the run's end, its worker is about to return: looked at often.
    std::atomic<bool> ending{false};
    // The hook may be called from the worker's thread, and a QTimer can only be started from its
    // own, so the restart is queued to the event loop. The flag is set first: a tick that comes
    // before the queued restart then already uses the short interval.
    queue->set_on_run_end([&timer, &ending] {
        ending.store(true);
        QMetaObject::invokeMethod(
            &timer, [&timer] { timer.start(0); }, Qt::QueuedConnection);
    });
    // A body that throws ends the run failed, its reason in the log.
    const std::shared_ptr<Worker> worker = Worker::start(
        std::move(job), [queue](const QString& reason) { queue->post(MessageKind::Error, RUN_CRASHED.arg(reason)); });
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        // Read before the queue is emptied, not after: once the worker has finished it posts
        // nothing more, so the loop below then takes its last messages too. Asked afterwards, a
        // message posted between the last look and the answer could be left behind.
        const bool done = worker->finished();
        while (auto message = queue->get_nowait())
            consumer.take(*message);
        // This only leaves the event loop; the 0 is not the program's exit code, which main()
        // works out from the run.
        if (done)
            app.exit(0);
        else
            timer.start(ending.load() ? 1 : POLL_INTERVAL_MS);
    });
    timer.start();
    app.exec();
    // The hook refers to the timer and the flag, both locals of this function, so it is taken away
    // before they go. The loop after it picks up what was posted since the last tick.
    queue->set_on_run_end(nullptr);
    while (auto message = queue->get_nowait())
        consumer.take(*message);
}

}

// The logger and the recorder are borrowed and must outlive the Consumer; main() declares both
// before it. The start time is stamped on each detection for the quarantine.
Consumer::Consumer(Logger& logger, std::function<void(const QString&)> out, qint64 run_started_ns,
                   history::RunKind kind, history::RunRecorder* recorder)
    : logger_(logger)
    , out_(std::move(out))
    , run_started_ns_(run_started_ns)
    , kind_(kind)
    , recorder_(recorder)
{
}

// Logs the line before printing it. main() uses this for its own lines too, so the log and the
// output tell the same story.
void Consumer::say(MessageKind kind, const QString& text)
{
    logger_.log_message(Logger::kind_name(kind), text);
    out_(text);
}

void Consumer::take(const QueueMessage& message)
{
    const MessageKind kind = message.type_or_default();
    const QString text = message.message_or_default();
    // The recorder sees the message before the switch, since several kinds return early there:
    // progress, for one, is neither logged nor printed but still reaches the record.
    if (recorder_ && recorder_->active())
        recorder_->observe(message);
    switch (kind) {
    case MessageKind::Progress:
        return;
    case MessageKind::RunEnd: {
        // An end without an account leaves account_ as it was. If none ever comes,
        // scan_exit_code() sees null and returns Failed.
        if (!message.account)
            return;
        account_ = message.account;
        // The same closing lines as the window's.
        const account::EndLines lines = account::end_lines(*account_);
        // What was not scanned is said before the summary, as a warning, and only when there is
        // something to tell.
        if (!lines.not_scanned.isEmpty())
            say(MessageKind::Warning, lines.not_scanned);
        say(MessageKind::Info, lines.summary.text);
        if (lines.status_written)
            say(MessageKind::Status, lines.status.text);
        return;
    }
    case MessageKind::CreateConfigNeeded:
    case MessageKind::FixConfigNeeded:
    case MessageKind::UpdateFreshclamConfig:
        // A repair the window would offer: nobody is here to answer it.
        logger_.log_message(Logger::kind_name(kind), text);
        return;
    // These go to the log alone, which keeps standard output to detections, problems and outcomes.
    case MessageKind::Info:
    case MessageKind::Clean:
        logger_.log_message(Logger::kind_name(kind), text);
        return;
    case MessageKind::Infected:
        // A detection is kept for quarantine only when its message yields a path. Without one it
        // is still logged and printed by the say() after the switch.
        if (const auto path = detection::path_of(message))
            detections_ << QuarantineStore::Detection{*path, detection::signature_of(message), run_started_ns_, {}};
        break;
    case MessageKind::Error:
    case MessageKind::Warning:
    case MessageKind::Status:
    case MessageKind::Success:
        break;
    }
    say(kind, text);
}

ExitCode scan_exit_code(const Consumer& consumer)
{
    const auto& run = consumer.account();
    // Asked before completeness, so a scan that found 2 threats and was then cut short gives 1,
    // not 2.
    if (run && !run->threats().isEmpty())
        return Found;
    // No account at all counts the same as an incomplete one: a run that never told its end is not
    // reported as having found nothing.
    if (!run || !run->complete())
        return Failed;
    return NothingFound;
}

// Built from the same folder and kind mapping as the lock main() takes, so a scan and a quick scan
// give the same path.
QString lock_path(Request::Kind kind)
{
    return RunLock::path(Settings::user_dir(), lock_kind(kind));
}

// Each return before the run starts gives Failed: no home, no usable folder, a refused lock, bad
// settings, missing tools or nothing to scan. After it, a scan's code comes from its account and
// an update's from the updater's last outcome.
int main(int argc, char** argv, const Request& request, Hooks hooks)
{
    const auto out = hooks.out ? hooks.out : std::function<void(const QString&)>(print_stdout);
    if (platform::home_dir().isEmpty()) {
        out(NO_HOME);
        return Failed;
    }
    // config.json and the log folder are the working directory's, as for
    // the window: a scheduled job starts in the folder of the window that
    // made it; from the desktop, the per-user folder. A job saved before
    // jobs named their folder starts where no settings are (the home, the
    // system folder) and reads the per-user folder's, as it always did.
    const QString user_dir = Settings::user_dir();
    const bool settings_here = QFileInfo::exists(QDir::current().filePath(Settings::default_file_name()));
    // A desktop start goes to the per-user folder in any case and a scheduled one only when no
    // settings file lies here; a run from a terminal stays where it is, even without such a file.
    const bool to_user_dir = request.from_desktop || (request.scheduled && !settings_here);
    // The per-user folder is made even when the run stays elsewhere, because the lock file lies in
    // it. The change of folder must come before the logger and the settings, which are found
    // relative to the working directory.
    if (!QDir().mkpath(user_dir) || (to_user_dir && !QDir::setCurrent(user_dir))) {
        out(NO_USER_DIR.arg(text_safety::escape_controls(user_dir)));
        return Failed;
    }
    // Before the first thread: the guard forks a copy of this process.
    platform::start_child_guard();
    // Runs at normal process exit, so child processes are also ended after one of the early
    // returns below.
    std::atexit([] { platform::end_all_children(); });
    QCoreApplication app(argc, argv);

    // Kept out by another run of the kind, with a window or without.
    RunLock::Refusal refusal;
    // Held by this local until main() returns, so the quarantine moves and history writes after
    // the scan are still covered by the lock.
    const std::shared_ptr<RunLock> lock = RunLock::take(user_dir, lock_kind(request.kind),
                                                        RunLock::Holder::WithoutWindow, &refusal);
    if (!lock) {
        // A lock held by another run and a lock that could not be taken at all are told apart for
        // the user, but both end with the same exit code.
        if (refusal.held)
            out(ALREADY_RUNNING.arg(kind_word(request.kind)).arg(refusal.pid));
        else
            out(LOCK_FAILED.arg(text_safety::escape_controls(refusal.path)));
        return Failed;
    }

    // A log file that cannot be written never stops the run: it is said
    // once on standard error, and the run goes on.
    const auto err = hooks.err ? hooks.err : std::function<void(const QString&)>(print_stderr);
    QString log_problem;
    std::unique_ptr<Logger> logger = Logger::without_folder_check(QStringLiteral("logs"), &log_problem);
    logger->console_diagnostics = false;
    logger->on_unwritable = [err](const QString& text) { err(NO_LOG.arg(text)); };
    if (!log_problem.isEmpty())
        err(NO_LOG_GOES_ON.arg(log_problem));
    // The settings file's complaints go to the log as well as the console.
    Logger* log = logger.get();
    console::set_sink([log, out](const QString& line) {
        log->log_message(Logger::kind_name(MessageKind::Warning), line);
        out(line);
    });
    // Declared after the logger and therefore destroyed before it: on every return path the sink
    // lets go of its bare logger pointer while the logger still exists.
    struct SinkReset {
        ~SinkReset() { console::set_sink({}); }
    } sink_reset;

    // A settings file the window refuses to start with is refused here
    // with the same words.
    std::optional<Settings> loaded;
    // The constructor may throw, so the object is made inside the try; the optional lets it live
    // on after the block.
    try {
        loaded.emplace(hooks.standard_paths.value_or(Settings::StandardPaths::platform_defaults()));
    } catch (const std::exception& e) {
        const QString text = START_FAILED.arg(QString::fromUtf8(e.what()));
        log->log_message(Logger::kind_name(MessageKind::Error), text);
        out(text);
        return Failed;
    }
    Settings& settings = *loaded;
    const history::RunKind kind = run_kind(request);
    auto recorder = std::make_unique<history::RunRecorder>(
        std::make_shared<history::HistoryStore>(history::HistoryStore::default_folder()));
    Consumer consumer(*logger, out, file_ops::file_clock_now_ns(), kind, recorder.get());
    // A history record that cannot be written is only warned about; it does not change the exit
    // code.
    recorder->on_recorded = [&consumer](const history::RunRecord&, bool written, const QString& error) {
        if (!written)
            consumer.say(MessageKind::Warning, NO_HISTORY.arg(error));
    };
    // Must come before the runners are made: they dereference the optional tool paths, which rest
    // on this check.
    if (!settings.is_configured()) {
        consumer.say(MessageKind::Error, NOT_CONFIGURED);
        return Failed;
    }
    const MessageQueuePtr queue = std::make_shared<MessageQueue>();
    // The scanner as the window makes it; an update uses it to name the
    // signatures it leaves.
    auto engine = request.kind == Request::Kind::Update ? nullptr : std::make_shared<ClamdEngine>(user_dir);
    std::shared_ptr<ClamAVRunner> scanner = runner_setup::make_clamav_runner(settings, *settings.get_clamscan_path(),
                                                                             queue, engine);
    scanner->target_aliases = request.aliases;
    std::shared_ptr<FreshclamRunner> updater;
    // Everything is captured by reference, so the handler also sees the updater, which is made
    // later. During a scan that pointer stays null and is passed over.
    platform::install_termination_handlers([&](int sig) {
        consumer.say(MessageKind::Warning, STOPPED_BY_SIGNAL.arg(sig));
        scanner->stop();
        if (updater)
            updater->stop();
    });

    history::RunRecorder::Start start;
    start.kind = kind;
    start.origin = request.scheduled ? history::Origin::Schedule : history::Origin::CommandLine;
    // Only a scan of chosen targets records them; a quick scan and an update leave the list empty.
    start.targets = request.kind == Request::Kind::Scan ? request.targets : QStringList();
    start.engine = engine_name(settings, *scanner, request.kind);
    start.signature_versions = versions_in_use(*scanner);

    if (request.kind == Request::Kind::Update) {
        updater = runner_setup::make_freshclam_runner(settings, *settings.get_freshclam_path(), queue);
        // Begun before drive(), because take() passes messages on only to an active recorder.
        recorder->begin(start);
        drive(app, queue, consumer, [updater] {
            updater->update_database();
            // The same end as the window's, which ends the record.
            updater->post_end();
        });
        // Read again, since the update may have replaced the signatures named in start.
        recorder->set_signature_versions(versions_in_use(*scanner));
        if (recorder->active())
            recorder->finish();
        const bool updated = updater->last_outcome.load() == FreshclamRunner::Outcome::Updated;
        consumer.say(updated ? MessageKind::Success : MessageKind::Error, updated ? UPDATE_DONE : UPDATE_FAILED);
        // A termination signal makes this 2 even when the update itself was done.
        return updated && !platform::termination_signal() ? NothingFound : Failed;
    }

    // The jobs run on the worker's thread, so each holds its own reference to the scanner and its
    // own copy of the targets.
    std::function<void()> job;
    if (request.kind == Request::Kind::QuickScan) {
        const QStringList locations = QuickScanLocations::get_critical_locations();
        // Returns before the recorder begins, so no history record is started for a quick scan
        // with nowhere to look.
        if (locations.isEmpty()) {
            consumer.say(MessageKind::Error, NOTHING_TO_SCAN);
            return Failed;
        }
        job = [scanner, locations] { scanner->scan_multiple_directories(locations); };
    } else if (request.targets.size() > 1) {
        job = [scanner, targets = request.targets] { scanner->scan_targets(targets); };
    } else {
        const QString target = request.targets.value(0);
        // The target is looked up when the job starts. One that is neither file nor folder, such
        // as a path deleted meanwhile, only posts an error; with no account from a scan, the exit
        // code is then 2.
        job = [scanner, queue, target] {
            const QFileInfo info(target);
            if (info.isFile())
                scanner->scan_file(target);
            else if (info.isDir())
                scanner->scan_directory(target);
            else
                queue->post(MessageKind::Error, INVALID_TARGET.arg(text_safety::escape_controls(target)));
        };
    }
    recorder->begin(start);
    drive(app, queue, consumer, std::move(job));
    // A run that ended without its end line (a stop by a signal) is recorded too.
    std::optional<history::RunRecord> record;
    if (recorder->active())
        record = recorder->finish();
    // Ties each quarantine action written below to this run's history record.
    const QString run_id = recorder->current().id;

    const qsizetype found = consumer.detections().size();
    bool quarantined = false;
    if (found > 0 && settings.get_on_detection() == OnDetection::Quarantine) {
        QuarantineStore store(QuarantineStore::default_folder());
        for (const QString& line : store.recover())
            consumer.say(MessageKind::Warning, line);
        const QStringList versions = versions_in_use(*scanner);
        quarantined = true;
        // Taken by copy, because the Consumer hands out its list as const and the signature
        // versions have to be filled in before the move.
        for (QuarantineStore::Detection d : consumer.detections()) {
            d.signature_versions = versions;
            const QuarantineStore::Outcome outcome = store.move_in(d);
            consumer.say(outcome.ok() ? MessageKind::Success : MessageKind::Error, outcome.message);
            if (!outcome.note.isEmpty())
                consumer.say(MessageKind::Warning, outcome.note);
            // Stays true only while every move succeeds: of 3 detections with the second failing
            // it goes true, false, false, and the notification then does not claim they were all
            // quarantined.
            quarantined = quarantined && outcome.ok();
            if (outcome.ok()) {
                history::ActionRecord action;
                action.at = QDateTime::currentDateTimeUtc();
                action.action = history::ActionKind::Quarantined;
                action.path = d.path;
                action.signature = d.signature;
                action.item_id = outcome.item_id;
                action.run_id = run_id;
                QString error;
                // Only finished moves become history actions. A failed write is a warning and
                // leaves the file in quarantine.
                if (!recorder->store()->append(action, &error))
                    consumer.say(MessageKind::Warning, NO_HISTORY.arg(error));
            }
        }
    }
    ExitCode code = scan_exit_code(consumer);
    // A stopped scan that found nothing so far cannot say that nothing is there, so 0 becomes 2; a
    // code of 1 is kept.
    if (platform::termination_signal() && code == NothingFound)
        code = Failed;
    // Judged apart from the exit code: a scan stopped after 1 detection may return 1, yet its
    // result line says that not everything was covered.
    const bool whole = consumer.account() && consumer.account()->complete() && !platform::termination_signal();
    if (!whole)
        consumer.say(MessageKind::Warning, found > 0 ? RESULT_FOUND_GAP.arg(found) : RESULT_GAP);
    else
        consumer.say(found > 0 ? MessageKind::Warning : MessageKind::Success,
                     found > 0 ? RESULT_FOUND.arg(found) : RESULT_CLEAN);
    if (found > 0 && hooks.notify)
        hooks.notify(NOTIFY_SUMMARY, (quarantined ? NOTIFY_BODY_QUARANTINE : NOTIFY_BODY).arg(found));
    // The daemon of this run goes before the program does.
    scanner.reset();
    engine.reset();
    return code;
}

}
