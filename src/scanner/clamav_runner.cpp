/*
 * Scans a file or a folder with the resident clamd daemon or with the clamscan program, and posts
 * progress, detections and failures to a message queue. A scan passes through _run, which raises
 * the busy flag, copies the settings, probes the scanner, performs the scan's own steps, and then
 * closes the account and posts it as the end of the run. _prepare_engine picks the engine at the
 * first invocation; when the daemon cannot be made ready, the run falls back to clamscan and stays
 * there. The run_ members carry no lock: the busy flag admits one run at a time, and
 * preload_engine, which may work beside a run, leaves them alone.
 */
#include "scanner/clamav_runner.h"
#include "config/freshclam_conf.h"
#include "config/settings.h"
#include "platform/platform.h"
#include "platform/tree_walk.h"
#include "quarantine/detection.h"
#include "quarantine/quarantine_store.h"
#include "scanner/help_texts.h"
#include "utils/counted.h"
#include "utils/run_guard.h"
#include "utils/text_safety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <cerrno>

namespace {

const QString FILE_MISSING = QStringLiteral("Filen finns inte: %1");
const QString FOLDER_MISSING = QStringLiteral("Mappen finns inte: %1");
const QString NOT_A_FOLDER = QStringLiteral("Sökvägen är inte en mapp: %1");
const QString SCANNING_FILE = QStringLiteral("Skannar fil: %1");
const QString SCANNING_FOLDER = QStringLiteral("Skannar mapp: %1");
const QString STOPPED = QStringLiteral("Skanning avbruten");
const QString TEMP_FILES_FAILED = QStringLiteral(
    "ClamAV kunde inte skapa sina tillfälliga filer (%1); filer kan ha passerat utan att skannas, och resultatet är ofullständigt");
const QString SCANNER_ERROR = QStringLiteral("ClamAV fel: %1");
const QString TIMEOUT = QStringLiteral("Timeout vid skanning av: %1");
const QString NOT_FOUND = QStringLiteral("%1 hittades inte: %2");
const QString ACCESS_DENIED = QStringLiteral("Åtkomst nekad: %1");
const QString OS_ERROR = QStringLiteral("OS-fel vid skanning: %1");
const QString OTHER_ERROR = QStringLiteral("Fel vid skanning: %1");
const QString ALREADY_SCANNING = QStringLiteral("En skanning pågår redan");
const QString COULD_NOT_SCAN = QStringLiteral("ClamAV kunde inte skanna: %1");
const QString NO_SIGNATURES_HINT = QStringLiteral(
    "ClamAV hittade inga virusdefinitioner att skanna med. Uppdatera virusdefinitionerna först (🔄 Uppdatera definitioner).");
const QString FALLBACK = QStringLiteral("Skannar med clamscan: %1");
const QString NO_DAEMON = QStringLiteral("clamd är inte installerat (Debian-paketet clamav-daemon)");
const QString ENGINE_LOST = QStringLiteral("ClamAV-motorn avslutades under skanningen; resultatet är ofullständigt");
const QString LINES_LEFT_OUT = QStringLiteral("Ytterligare %1 från skannern visas inte");
const QString FILE_EXCLUDED = QStringLiteral("Filen är undantagen i inställningarna och skannades inte: %1");
const QString TARGET_EXCLUDED = QStringLiteral(
    "Mappen ligger i en mapp som är undantagen i inställningarna och skannades inte: %1");
const QString FALSE_ALARM = QStringLiteral("Tidigare markerad som falsklarm: %1 (%2)");
const QString PRELOAD_FAILED = QStringLiteral("ClamAV-motorn kunde inte laddas i förväg: %1");
// This text and the three below are reasons handed to the run's account with fail(); the user is
// told the matching trouble by a separate queue message.
const QString PROBE_REASON = QStringLiteral("ClamAV:s skanner svarade inte på versionsfrågan");
const QString UNEXPECTED = QStringLiteral("ett oväntat fel avbröt körningen");
const QString TIMEOUT_REASON = QStringLiteral("tidsgränsen för filen gick ut");
const QString START_REASON = QStringLiteral("clamscan kunde inte startas");
// Size limits exceeded and encrypted content are told as alerts, never
// passed as clean.
const QString ALERT_LIMITS = QStringLiteral("--alert-exceeds-max=yes");
const QString ALERT_ENCRYPTED = QStringLiteral("--alert-encrypted=yes");

const QString VERSION = QStringLiteral("ClamAV version: %1");
const QString VERSION_FAILED = QStringLiteral("ClamAV version check failed: %1");
const QString PROBE_OS_ERROR = QStringLiteral("ClamAV compatibility check failed: %1");
const QString PROBE_FAILED = QStringLiteral("ClamAV test failed: %1");


// Every depth of the tree the user chose is scanned (the scanner's own
// default stops at 15 levels, silently); a path cannot nest deeper.
const QString WHOLE_TREE = QStringLiteral("--max-dir-recursion=4096");

// File name endings of the signature databases that can detect something.
// Allow-lists, ignore-lists and auxiliary files (fp, sfp, ign, ign2, ftm,
// crb, pwdb, info, cfg) alone leave the scanner with nothing to find.
const QStringList DETECTING_SUFFIXES = {
    QStringLiteral("cvd"), QStringLiteral("cld"), QStringLiteral("cud"), QStringLiteral("hdb"), QStringLiteral("hsb"),
    QStringLiteral("hdu"), QStringLiteral("hsu"), QStringLiteral("mdb"), QStringLiteral("msb"), QStringLiteral("mdu"),
    QStringLiteral("msu"), QStringLiteral("ndb"), QStringLiteral("ndu"), QStringLiteral("ldb"), QStringLiteral("ldu"),
    QStringLiteral("zmd"), QStringLiteral("rmd"), QStringLiteral("idb"), QStringLiteral("cdb"), QStringLiteral("gdb"),
    QStringLiteral("pdb"), QStringLiteral("wdb"), QStringLiteral("cbc"), QStringLiteral("yar"), QStringLiteral("yara"),
    QStringLiteral("imp"),
};

// Only the last ending of a name counts, so "main.cvd" qualifies and "main.cvd.tmp" does not.
// Empty files are passed over, as an interrupted download may leave one. A folder that does not
// exist lists no entries and gives false.
bool can_detect(const QString& folder)
{
    // QDir takes an empty path for the current directory, so without this check the working
    // directory would be searched for signatures.
    if (folder.isEmpty())
        return false;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (entry.size() > 0 && DETECTING_SUFFIXES.contains(entry.suffix(), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The DatabaseDirectory that an updater configuration names, if any.
std::optional<QString> database_directory_in(const QString& config_path)
{
    QFile file(config_path);
    if (config_path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file of configuration directives is small; more is not one.
    const auto named = freshclam_conf::directive_value(QString::fromUtf8(file.read(1024 * 1024)),
                                                       QStringLiteral("DatabaseDirectory"));
    // A directive without a value is treated like no directive, which lets _signature_dir fall
    // back to database_dir.
    if (!named || named->isEmpty())
        return std::nullopt;
    return named;
}

// Turns a path into a pattern that matches just that path: "/home/a.b/" becomes "/home/a\.b". An
// unescaped dot would match any character, and "/home/aXb" would be left out of the scan too.
// Cleaning drops the trailing slash, which would keep the anchored pattern from matching the
// folder.
QString escape_regex(const QString& path)
{
    static const QString special = QStringLiteral(".[]()*+?{}|^$\\");
    QString pattern;
    for (const QChar c : QDir::cleanPath(path)) {
        if (special.contains(c))
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    return pattern;
}

using tool_process::describe_start_failure;

}

// account_ gets an object at once because the methods use it without a null check.
ClamAVRunner::ClamAVRunner(const QString& path, MessageQueuePtr queue)
    : clamscan_path(path)
    , message_queue(std::move(queue))
    , excluded_folders{text_safety::escape_path(QuarantineStore::default_folder())}
    , false_alarms_file(FalseAlarms::default_file())
    , account_(std::make_shared<account::RunAccount>())
{
}

// One folder can yield three patterns: its path as written, its real path, and its path as seen
// from the target. With the target /home/u/link leading to /data and /data/tmp excluded, lead is
// "/data/" and the third pattern names /home/u/link/tmp, which is how the scanner meets the
// folder.
QStringList ClamAVRunner::_exclusion_arguments(const QString& directory) const
{
    // The scanner takes a regular expression of the folder's whole path, as
    // it meets the folder under `directory`: a folder reached through a
    // link in the target's path is named as that path has it too.
    QStringList paths;
    const QString target = QFileInfo(directory).canonicalFilePath();
    for (const QString& folder : _own_folders() + run_settings_.excluded_folders()) {
        paths << QDir::cleanPath(folder);
        // The canonical path is empty for a folder that does not exist at the moment; its written
        // path is already in the list and still goes to the scanner.
        const QString real = QFileInfo(folder).canonicalFilePath();
        if (real.isEmpty())
            continue;
        paths << real;
        // The root folder ends with a slash already; a second one would give "//", with which no
        // canonical path begins. An empty target would make lead a plain "/" that fits every
        // absolute path, so the next condition rules that out.
        const QString lead = target.endsWith(QLatin1Char('/')) ? target : target + QLatin1Char('/');
        if (!target.isEmpty() && real.startsWith(lead))
            paths << QDir::cleanPath(directory + QLatin1Char('/') + real.mid(lead.size()));
    }
    // For a folder written by its real path, the forms above are the same text.
    paths.removeDuplicates();
    QStringList arguments;
    // The anchors tie the pattern to the whole path: excluding /a/tmp leaves /a/tmp2 in the scan.
    // Nothing under /a/tmp needs a pattern of its own, since the scanner does not descend into it.
    for (const QString& path : paths)
        arguments << QStringLiteral("--exclude-dir=^%1$").arg(escape_regex(path));
    return arguments;
}

// A return of false means only that another run was active. A probe without an answer or steps
// that failed still return true, because the run took place and its end was posted; how it went is
// in the account.
bool ClamAVRunner::_run(const QString& failure_text, account::Kind kind, const QStringList& targets,
                        const std::function<void()>& steps)
{
    BusyGuard busy(is_scanning);
    // This comes before any member of the run is written, so a refused call leaves the account,
    // the clock and the signature folder of the active run as they are.
    if (!_begin_run(busy))
        return false;
    QList<QByteArray> shown;
    for (const QString& target : targets)
        shown << _real_path(tree_walk::encode(target));
    account_ = std::make_shared<account::RunAccount>(kind, shown, QStringLiteral("clamscan"));
    run_began_ = std::chrono::steady_clock::now();
    // The signature folder is looked up once per run, not per invocation.
    run_signature_dir_ = _signature_dir();
    // A failure that escapes the steps is caught here and makes the result false, so the account
    // below is still closed and the run's end still posted.
    const bool finished = report_failures(*message_queue, failure_text, [&] {
        if (!_check_clamav_compatibility()) {
            account_->fail(PROBE_REASON);
            return;
        }
        steps();
    });
    if (!finished)
        account_->fail(UNEXPECTED);
    // The engine is known only after the steps: the daemon is chosen inside them and is dropped
    // again on a fallback. In that case the account keeps the "clamscan" it was created with.
    if (run_engine_.daemon)
        account_->set_engine(QStringLiteral("clamd"));
    // The duration comes from the steady clock, so setting the system time during a scan does not
    // distort it.
    account_->close(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - run_began_).count());
    // Output read outside a run goes into an account nobody reads.
    const std::shared_ptr<const account::RunAccount> closed = std::exchange(account_,
                                                                            std::make_shared<account::RunAccount>());
    // The end follows every message of the run, with the runner idle again.
    busy.lower();
    message_queue->put(QueueMessage::run_end(closed));
    return true;
}

// The slash keeps names with a common beginning apart: with the link /tmp/l1 standing for /data/x,
// "/tmp/l1/a" becomes "/data/x/a", while "/tmp/l10/a" comes back unchanged. The first alias that
// fits decides.
QByteArray ClamAVRunner::_real_path(const QByteArray& path) const
{
    for (const auto& [link, real] : target_aliases) {
        if (path == link)
            return real;
        if (path.startsWith(link + '/'))
            return real + path.mid(link.size());
    }
    return path;
}

QString ClamAVRunner::_shown(const QString& path) const
{
    if (target_aliases.isEmpty())
        return text_safety::escape_controls(path);
    // A real name behind an alias may not be valid text, so this way goes through bytes and
    // escapes what cannot be decoded.
    return text_safety::escape_bytes(_real_path(tree_walk::encode(path)));
}

// A negative size, as for a file that went meanwhile, counts as 0 so that it does not lower the
// account's sum of bytes.
qint64 ClamAVRunner::_size_of(const QByteArray& path)
{
    return std::max<qint64>(0, tree_walk::size_following(path));
}

// Must run before the engine, the settings or the counters are used, since what the previous run
// left in them is still there. A false return has changed nothing but the queue.
bool ClamAVRunner::_begin_run(BusyGuard& busy)
{
    if (!busy.raised()) {
        message_queue->post(MessageKind::Warning, ALREADY_SCANNING);
        return false;
    }
    // A stop asked for before this point is forgotten; one that comes later, even during the
    // version probe, stays set for the run.
    stop_scanning.store(false);
    run_engine_ = RunEngine{};
    // A copy, so that one run judges its first and its last file by the same settings even when
    // the user changes them meanwhile.
    run_settings_ = scan_settings.load();
    run_false_alarms_ = FalseAlarms(false_alarms_file.load()).load();
    // The fine clock: no stamp of a change made before now lies after it.
    run_began_ns_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    false_alarms_told_ = 0;
    output_lines_shown_ = 0;
    output_lines_left_out_ = 0;
    counting_verdicts_ = false;
    return true;
}

void ClamAVRunner::scan_file(const QString& file_path)
{
    // A path that does not exist ends here before a run begins: the error is posted, but no run
    // end follows it. A link that leads nowhere counts as not existing.
    if (!QFileInfo::exists(file_path)) {
        message_queue->post(MessageKind::Error, FILE_MISSING.arg(_shown(file_path)));
        return;
    }
    _run(OTHER_ERROR, account::Kind::File, {file_path}, [&] {
        message_queue->post(MessageKind::Status, SCANNING_FILE.arg(_shown(file_path)));
        // Checked before the engine is prepared, so an excluded file does not make the user wait
        // for the daemon to load its signatures.
        if (_file_excluded(file_path)) {
            message_queue->post(MessageKind::Warning, FILE_EXCLUDED.arg(_shown(file_path)));
            account_->excluded();
            return;
        }
        // A file run ends by itself or at its limit; the stop flag does not reach it.
        if (!_prepare_engine()) {
            account_->stop();
            return;
        }
        if (run_engine_.daemon) {
            clamd_engine->begin_use();
            // False means the daemon could not read the file itself. The method then goes on to
            // clamscan below, which opens the file in a process of its own.
            const bool answered = _scan_file_on_daemon(file_path);
            clamd_engine->end_use();
            if (answered)
                return;
        }
        const auto run = tool_process::run_to_end(
            clamscan_path, _scan_arguments({QStringLiteral("--infected"), ALERT_LIMITS, ALERT_ENCRYPTED, file_path}),
            file_timeout_ms, tool_process::Decoding::Utf8);
        switch (run.start_error) {
        case tool_process::StartError::None:
            // The time limit is looked at before the exit code, because a process that was ended
            // at its limit has no verdict to give.
            if (run.timed_out) {
                message_queue->post(MessageKind::Error, TIMEOUT.arg(_shown(file_path)));
                account_->fail(TIMEOUT_REASON);
            } else {
                // A file that could not be unpacked was not scanned, though
                // the scanner calls it OK; a detection still counts.
                const bool trouble = _file_temp_trouble(temp_file_trouble(run.stderr_text.toUtf8()));
                // With temporary file trouble, exit code 0 is not interpreted, so the file does
                // not count as clean. Exit code 1, a detection, is interpreted all the same, and
                // the account then holds both the failure and the threat.
                if (!trouble || run.exit_code == 1)
                    _process_scan_result(file_path, run.stdout_text, run.stderr_text, run.exit_code);
            }
            break;
        default:
            _post_start_failure(run.start_error, file_path, describe_start_failure(run.error_text, clamscan_path));
            account_->fail(START_REASON);
            break;
        }
    });
}

void ClamAVRunner::scan_directory(const QString& directory_path)
{
    const QFileInfo info(directory_path);
    // As in scan_file, a bad path is told before a run begins, so it yields an error and no run
    // end. Existence is tested first because isDir() is false for an absent path too, and the user
    // would get the wrong reason.
    if (!info.exists()) {
        message_queue->post(MessageKind::Error, FOLDER_MISSING.arg(_shown(directory_path)));
        return;
    }
    if (!info.isDir()) {
        message_queue->post(MessageKind::Error, NOT_A_FOLDER.arg(_shown(directory_path)));
        return;
    }
    _run(OTHER_ERROR, account::Kind::Folder, {directory_path}, [&] {
        message_queue->post(MessageKind::Status, SCANNING_FOLDER.arg(_shown(directory_path)));
        _begin_progress({directory_path});
        // The guard ends the progress on each way out of the steps, a thrown failure included; the
        // count running beside the scan must not outlive the run.
        const auto progress_end = qScopeGuard([this] { _end_progress(); });
        const FolderRunResult run = _run_folder_invocation(
            directory_path, [this] { message_queue->post(MessageKind::Warning, STOPPED); });
        switch (run.start_error) {
        case tool_process::StartError::None: {
            const QString errors = run.stderr_text.trimmed();
            // Posted before the result is judged, so the scanner's own words reach the user after
            // a stop and after a successful scan as well.
            if (!errors.isEmpty())
                message_queue->post(MessageKind::Error, SCANNER_ERROR.arg(text_safety::escape_lines(errors)));
            // The stop has been told by the callback and entered in the account by then. The exit
            // code of a child that was ended says nothing about the folder, so failed() is not
            // asked.
            if (run.stopped)
                break;
            if (run.failed()) {
                // An error before anything was scanned, or an engine lost on
                // the way, is no completed scan.
                const QString why = run.engine_failure.isEmpty() ? COULD_NOT_SCAN.arg(_shown(directory_path))
                                                                 : run.engine_failure;
                message_queue->post(MessageKind::Error, why);
                if (run.lacked_signatures())
                    message_queue->post(MessageKind::Warning, NO_SIGNATURES_HINT);
                account_->fail(why);
            }
            break;
        }
        default:
            // error_text is already a finished description made by _run_classic_folder, so it is
            // not passed through describe_start_failure again as in scan_file.
            _post_start_failure(run.start_error, directory_path, run.error_text);
            account_->fail(START_REASON);
            break;
        }
    });
}

// Scans one folder with the run's engine and leaves the telling of failures to the caller, through
// the result. A stop is the exception: it goes into the account here, and on_stop tells it. It
// relies on the state that _run sets up, so it must be called from within a run's steps.
ClamAVRunner::FolderRunResult ClamAVRunner::_run_folder_invocation(const QString& directory,
                                                                   const std::function<void()>& on_stop)
{
    FolderRunResult result;
    // False comes only from a stop while the daemon was loading. No child exists yet, so on_stop
    // is called here instead of by a reading loop.
    if (!_prepare_engine()) {
        result.stopped = true;
        account_->stop();
        on_stop();
        return result;
    }
    // Reset per invocation and not only per run: the number is taken off the infected count of one
    // invocation's summary, and a run over several folders has several.
    false_alarms_told_ = 0;
    // A target inside an excluded folder is left out whole, on either engine.
    if (_inside_excluded(directory)) {
        message_queue->post(MessageKind::Warning, TARGET_EXCLUDED.arg(_shown(directory)));
        // The count of the tree is taken even though no engine runs, so that what was left out
        // still appears in the account.
        _take_count(directory);
        result.exit_code = 0; // nothing to scan is no failure of the scanner
        return result;
    }
    if (run_engine_.daemon) {
        clamd_engine->begin_use();
        // The log outlives a single scan. Its size is noted before the walk, so that only trouble
        // written during this walk is held against it.
        const qint64 log_from = clamd_engine->log_size();
        result = _run_daemon_walk(directory, on_stop);
        // A stopped walk or one that already has a failure is not checked, which keeps the first
        // reason from being replaced by a later one.
        if (!result.stopped && result.engine_failure.isEmpty())
            _check_temp_files(clamd_engine->temp_file_trouble_since(log_from), result);
        clamd_engine->end_use();
    } else {
        result = _run_classic_folder(directory, on_stop);
    }
    // Applies to both engines, as files the daemon could not read may have been given to clamscan.
    // When the daemon's log has already supplied a failure, that one stands.
    if (!result.stopped && result.engine_failure.isEmpty())
        _check_temp_files(temp_file_trouble(result.stderr_text.toUtf8()), result);
    if (result.stopped)
        account_->stop();
    if (!result.stopped && result.start_error == tool_process::StartError::None) {
        _take_count(directory);
        _post_progress(true);
    }
    return result;
}

QString ClamAVRunner::_temp_files_failure(const QString& trouble)
{
    if (trouble.isEmpty())
        return QString();
    // After a fallback to clamscan the daemon member is empty, so trouble of the classic scanner
    // does not disturb a daemon that other runners share.
    if (run_engine_.daemon)
        clamd_engine->temp_files_failed();
    return TEMP_FILES_FAILED.arg(trouble);
}

void ClamAVRunner::_check_temp_files(const QString& trouble, FolderRunResult& result)
{
    const QString failure = _temp_files_failure(trouble);
    if (!failure.isEmpty())
        result.engine_failure = failure;
}

// True means that the error is posted and the account failed, so the caller must not go on to
// report the file as clean.
bool ClamAVRunner::_file_temp_trouble(const QString& trouble)
{
    const QString failure = _temp_files_failure(trouble);
    if (failure.isEmpty())
        return false;
    message_queue->post(MessageKind::Error, failure);
    account_->fail(failure);
    return true;
}

ClamAVRunner::FolderRunResult ClamAVRunner::_run_classic_folder(const QString& directory,
                                                                const std::function<void()>& on_stop)
{
    FolderRunResult result;
    tool_process::StreamingProcess child;
    // Every file's verdict is printed: each one is a step of the progress.
    result.start_error = child.start(
        clamscan_path,
        _scan_arguments(QStringList{QStringLiteral("--recursive"), ALERT_LIMITS, ALERT_ENCRYPTED, WHOLE_TREE}
                        + _exclusion_arguments(directory) + QStringList{directory}),
        tool_process::StreamingProcess::Channels::Separate);
    // Returns before verdict counting is switched on; the caller finds the reason in start_error,
    // and exit_code keeps its initial -1.
    if (result.start_error != tool_process::StartError::None) {
        result.error_text = describe_start_failure(child.start_error_text(), clamscan_path);
        return result;
    }
    counting_verdicts_ = true;
    // Stays in force until the method returns, so the lines made from standard error further down
    // are handled under the same flag as the scanner's own output.
    const auto counting_end = qScopeGuard([this] { counting_verdicts_ = false; });
    // The callbacks below hold the parser by reference. It must therefore live in this scope for
    // as long as read_until_end may call them.
    ScanOutputParser parser(_scan_line_handlers());
    tool_process::LineHandlers handlers;
    handlers.on_line = [&parser](const QByteArray& line) { parser.feed(line); };
    handlers.on_stop = on_stop;
    handlers.on_idle = [&parser] { parser.flush(); };
    handlers.on_pause = [&parser] { parser.flush_named(); };
    // Every file is a line: read as fast as the scanner writes.
    handlers.lines_per_pass = 4096;
    result.stopped = tool_process::read_until_end(child, stop_scanning, handlers);
    // Must come before the count of left-out lines and the summary are read, since the parser may
    // still hold lines it has not handed on.
    parser.finish();
    // The count is told and cleared for each folder, while output_lines_shown_ goes on: the limit
    // of shown lines is for the whole run, and a later folder reports just its own left-out lines.
    if (output_lines_left_out_ > 0) {
        message_queue->post(MessageKind::Info, LINES_LEFT_OUT.arg(counted::lines(output_lines_left_out_)));
        output_lines_left_out_ = 0;
    }
    result.exit_code = child.exit_code();
    result.summary = parser.summary();
    result.stderr_text = child.stderr_text();
    // A file the scanner may see but not open is told on standard error
    // (where it runs with the rights of root but not their power to read):
    // it is told as the scanner tells it to a user, and a file that went
    // meanwhile is no fault.
    static const QRegularExpression cannot_open(QStringLiteral("^WARNING: Can't open file (.+): ([^:\n]+)\n?"),
                                                QRegularExpression::MultilineOption);
    const ScanOutputParser::Handlers told = _scan_line_handlers();
    // The scanner prints the system's text for the error and not its number, so the text for a
    // nonexistent file is what the match is compared with.
    const QString gone = tree_walk::error_text(ENOENT);
    // Lines are taken out of a copy, because the loop still iterates over matches in the original
    // text.
    QString rest = result.stderr_text;
    // For "WARNING: Can't open file /a/b: Permission denied" the path is /a/b; if its size can be
    // read, "/a/b: Access denied" goes to the handlers. The first group is greedy and the second
    // holds no colon, so the split falls at the last ": " and a file named "x: y" stays whole.
    for (auto it = cannot_open.globalMatch(result.stderr_text); it.hasNext();) {
        const auto match = it.next();
        const QByteArray path = tree_walk::encode(match.captured(1));
        if (match.captured(2) == gone)
            account_->vanished();
        else if (tree_walk::size_of(path) >= 0)
            told.on_other(path + ": Access denied");
        else
            continue; // a name in pieces: the program's own walk names it whole
        // A line dealt with here is removed so that scan_directory does not post it a second time
        // as a scanner error. Lines skipped above stay in the text.
        rest.replace(match.captured(0), QString());
    }
    result.stderr_text = rest;
    return result;
}

// Tells a scan that had errors from one that did not take place. Exit code 2 with a summary of 120
// files is false: some files failed, but the rest have verdicts. Exit code 2 without a summary is
// true.
bool ClamAVRunner::FolderRunResult::scanned_nothing() const
{
    // Exit codes 0 (nothing found) and 1 (something found) are completed scans. A stop and a start
    // failure have their own fields and are not reported as this too.
    if (stopped || start_error != tool_process::StartError::None || exit_code == 0 || exit_code == 1)
        return false;
    // An error exit with no summary, one with no signatures, or one that
    // counts no file and no folder.
    if (!summary)
        return true;
    // Without signatures no file can be detected, however many the summary counts. A summary that
    // lacks the number is not taken for zero and goes on to the next test.
    if (summary->known_viruses && *summary->known_viruses == 0)
        return true;
    // Both counts must be present and zero: 0 files in 3 folders is a tree without files to scan,
    // not a scanner that failed to begin.
    return summary->scanned_files && summary->scanned_directories && *summary->scanned_files == 0
        && *summary->scanned_directories == 0;
}

bool ClamAVRunner::FolderRunResult::lacked_signatures() const
{
    // A malformed file stops the loading with a reason of its own.
    if (stderr_text.contains(QLatin1String("Malformed database")))
        return false;
    // The default of -1 keeps a summary without the number from looking like one that reports zero
    // signatures.
    return (summary && summary->known_viruses.value_or(-1) == 0)
        || stderr_text.contains(QLatin1String("No supported database files found"));
}

// Blank lines are skipped, so "\n\nERROR: x" gives "ERROR: x". The split comes before the
// escaping, because escaped line breaks could no longer be found. Empty when there is no failure
// and no text.
QString ClamAVRunner::FolderRunResult::first_error_line() const
{
    if (!engine_failure.isEmpty())
        return engine_failure;
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    for (const QString& line : stderr_text.split(line_break)) {
        const QString text = line.trimmed();
        if (!text.isEmpty())
            return text_safety::escape_controls(text);
    }
    return QString();
}

QString ClamAVRunner::_no_signatures_hint()
{
    return NO_SIGNATURES_HINT;
}

// Uses the folder that _run looked up, so it belongs inside a run. The caller's arguments go last,
// which keeps the path to scan at the end of the command line.
QStringList ClamAVRunner::_scan_arguments(const QStringList& arguments) const
{
    const QStringList settings = run_settings_.clamscan_options();
    if (run_signature_dir_.isEmpty())
        return settings + arguments;
    return QStringList{QStringLiteral("--database"), run_signature_dir_} + settings + arguments;
}

QStringList ClamAVRunner::_own_folders() const
{
    // The program's own private folders: nothing of them is the user's to scan.
    QStringList folders = excluded_folders;
    // The engine is optional, and its run folder may be empty; an empty path must not get into the
    // exclusions, where it would be cleaned and turned into a pattern.
    if (clamd_engine && !clamd_engine->run_folder().isEmpty()) {
        folders << clamd_engine->run_folder();
        folders << QFileInfo(clamd_engine->temp_folder()).path(); // the folder it unpacks into
    }
    folders.removeDuplicates();
    return folders;
}

// The daemon's counterpart of _exclusion_arguments: both start from the same two lists, so that a
// folder is left out whichever engine runs. A new source of excluded folders belongs in both.
QList<QByteArray> ClamAVRunner::_walk_excluded_folders() const
{
    QList<QByteArray> folders;
    for (const QString& folder : _own_folders() + run_settings_.excluded_folders())
        folders << tree_walk::encode(folder);
    return folders;
}

bool ClamAVRunner::_excluded_name(const QByteArray& path) const
{
    return scan_settings::path_name_matches(run_settings_.name_patterns(), path);
}

// Name patterns are tested against the last part of the path as given, the folders against the
// real path. A link a.iso to /data/b.bin is thus matched as "a.iso", but it is left out as well
// when /data is excluded.
bool ClamAVRunner::_file_excluded(const QString& file_path) const
{
    if (_excluded_name(tree_walk::encode(QFileInfo(file_path).fileName())))
        return true;
    return _inside_excluded(file_path);
}

bool ClamAVRunner::_inside_excluded(const QString& path) const
{
    // By whichever path it is named: the folder itself or anything under it.
    const QString real = QFileInfo(path).canonicalFilePath();
    // A path that cannot be resolved is not called excluded; the scan goes on and the engine tells
    // what is wrong with it.
    if (real.isEmpty())
        return false;
    for (const QString& folder : run_settings_.excluded_folders()) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (canonical.isEmpty())
            continue;
        // The slash is added before the comparison so that /data/tmp2 does not count as inside
        // /data/tmp. The root folder already ends with one and is used as it is.
        if (real == canonical
            || real.startsWith(canonical.endsWith(QLatin1Char('/')) ? canonical : canonical + QLatin1Char('/')))
            return true;
    }
    return false;
}

// A detection ends in one of two ways: marked as a false alarm, it becomes an information line and
// a false alarm in the account; otherwise it is entered as a threat and posted as a detection. The
// early return keeps the same file from being counted both ways.
void ClamAVRunner::_report_detection(const QString& text, const file_ops::NativePath& path, const QString& signature,
                                     qint64 bytes_read)
{
    // The file as the scanner named it, never a link put in its place.
    if (!run_false_alarms_.isEmpty()
        && FalseAlarms::is_marked(run_false_alarms_, path, signature, {verdict_file_, run_began_ns_})) {
        ++false_alarms_told_;
        account_->false_alarm(bytes_read);
        // File names may hold line breaks or other control characters, so the name and the
        // signature are escaped before they are put into one line of text.
        message_queue->post(MessageKind::Info,
                            FALSE_ALARM.arg(text_safety::escape_controls(text_safety::escape_path(path)),
                                            text_safety::escape_controls(signature)));
        return;
    }
    account_->threat(path, signature, bytes_read);
    message_queue->put(detection::message(text, path, signature));
}

// May be called during a run. The run keeps its copy of the scan settings, while the engine choice
// is read at the run's first invocation, so a change before that moment still affects it.
void ClamAVRunner::apply_settings(const Settings& settings)
{
    scan_engine = settings.get_scan_engine();
    scan_settings = settings.get_scan_settings();
}

void ClamAVRunner::preload_engine(const std::atomic<bool>& stop)
{
    if (!clamd_engine || scan_engine.load() == ScanEngine::Clamscan)
        return;
    // Without an installed daemon there is nothing to load. This is not told here; _prepare_engine
    // tells it when a run asks for clamd by name.
    const auto tools = ClamdEngine::locate(clamscan_path);
    if (!tools)
        return;
    // The signature folder and the settings are read afresh instead of from the run_ members,
    // which a scan on another thread may be using. For the same reason the caller brings its own
    // stop flag.
    const auto ready = clamd_engine->ensure_ready(*tools, _signature_dir(), stop, *message_queue,
                                                  scan_settings.load().clamd_directives());
    if (ready.state == ClamdEngine::Readiness::State::Failed)
        message_queue->post(MessageKind::Warning, PRELOAD_FAILED.arg(ready.reason));
}

QString ClamAVRunner::_signature_dir() const
{
    // A folder named by the updater's configuration replaces database_dir even when it holds no
    // signatures yet. The result is then empty, and the scanner falls back to its own default, not
    // to database_dir.
    const QString folder = database_directory_in(updater_config.load()).value_or(database_dir);
    return can_detect(folder) ? folder : QString();
}

// True means that the run can go on, on the daemon or on clamscan; which one is seen from
// run_engine_.daemon. The caller must look there after the call, since a daemon used for the
// previous folder may have been given up.
bool ClamAVRunner::_prepare_engine()
{
    // Once a run is on clamscan it stays there, so the fallback warning is posted once and not
    // again for each folder.
    if (run_engine_.chosen && !run_engine_.daemon)
        return true;
    if (!run_engine_.chosen) {
        // Set before any of the returns below, so that each of them leaves a settled choice.
        run_engine_.chosen = true;
        const ScanEngine choice = scan_engine.load();
        if (choice == ScanEngine::Clamscan || !clamd_engine)
            return true;
        run_engine_.daemon = ClamdEngine::locate(clamscan_path);
        if (!run_engine_.daemon) {
            // "auto" means the classic scanner when no daemon is installed;
            // asked for by name, its absence is told.
            if (choice == ScanEngine::Clamd)
                message_queue->post(MessageKind::Warning, FALLBACK.arg(NO_DAEMON));
            return true;
        }
    }
    // Checked at every invocation: a daemon that ended between two areas of
    // a quick scan is started again before the next.
    const auto ready = clamd_engine->ensure_ready(*run_engine_.daemon, run_signature_dir_, stop_scanning,
                                                  *message_queue, run_settings_.clamd_directives());
    switch (ready.state) {
    case ClamdEngine::Readiness::State::Ready:
        // Kept so that _engine_lost can later ask about this very daemon.
        run_engine_.generation = ready.generation;
        return true;
    case ClamdEngine::Readiness::State::Stopped:
        return false;
    case ClamdEngine::Readiness::State::Failed:
        break;
    }
    message_queue->post(MessageKind::Warning, FALLBACK.arg(ready.reason));
    // With chosen still set and the daemon gone, the next call returns at its first line, and a
    // daemon that fails to start is not waited for again in this run.
    run_engine_.daemon.reset();
    return true;
}

// Asks about the noted generation, not whether some daemon is running. Only for runs on the
// daemon, since clamd_engine is used without a null check.
QString ClamAVRunner::_engine_lost() const
{
    return clamd_engine->still_serving(run_engine_.generation) ? QString() : ENGINE_LOST;
}

void ClamAVRunner::_post_start_failure(tool_process::StartError error, const QString& target, const QString& os_error)
{
    switch (error) {
    case tool_process::StartError::NotFound:
        message_queue->post(MessageKind::Error, NOT_FOUND.arg(platform::clamscan_name(), clamscan_path));
        break;
    case tool_process::StartError::AccessDenied:
        message_queue->post(MessageKind::Warning, ACCESS_DENIED.arg(_shown(target)));
        break;
    // A program file the system cannot execute gets the same help text as in the version probe.
    case tool_process::StartError::BadFormat:
        _handle_compatibility_error(platform::clamscan_name());
        break;
    case tool_process::StartError::Other:
        message_queue->post(MessageKind::Error, OS_ERROR.arg(os_error));
        break;
    // Listed without a default case, so that a compiler can warn when a new kind of start error is
    // not handled here.
    case tool_process::StartError::None:
        break;
    }
}

ClamAVRunner::ProbedScanner ClamAVRunner::ProbedScanner::of(const QString& tool)
{
    const QFileInfo info(tool);
    ProbedScanner p;
    p.path = tool;
    p.canonical = info.canonicalFilePath();
    // The size -1 marks a file that does not exist, which same_file refuses to match.
    p.size = info.exists() ? info.size() : -1;
    p.modified = info.lastModified();
    // The change time also moves when a file is replaced and its modification time is set back to
    // the old value, as package tools and copies often do.
    p.changed = info.metadataChangeTime();
    return p;
}

bool ClamAVRunner::ProbedScanner::same_file(const QString& tool) const
{
    const ProbedScanner now = of(tool);
    // Without the test of the size, two records of an absent scanner could be equal, and the
    // version of a removed program would be reported as current. The canonical path notices a link
    // that now leads to another program.
    return now.path == path && now.size >= 0 && now.canonical == canonical && now.size == size
        && now.modified == modified && now.changed == changed;
}

bool ClamAVRunner::_check_clamav_compatibility()
{
    // The version is posted on this way too, so a run shows it whether or not the scanner was
    // started for it.
    if (probed_ && probed_->same_file(clamscan_path)) {
        message_queue->post(MessageKind::Info, VERSION.arg(probed_->version));
        return true;
    }
    // Forgotten before the new probe, so a probe that fails leaves nothing behind and the next run
    // asks again.
    probed_.reset();
    // Taken before the program starts: if an update replaces the file while it answers, the
    // comparison at the end differs and the version is not kept for the new file.
    ProbedScanner before = ProbedScanner::of(clamscan_path);
    bool answered = false;
    report_failures(*message_queue, PROBE_FAILED, [&] {
        const auto outcome = tool_process::probe(clamscan_path, {QStringLiteral("--version")}, probe_timeout_ms);
        // A true return means the failure has been told already, so the steps end with answered
        // still false.
        if (tool_process::post_probe_failure(outcome, *message_queue, PROBE_OS_ERROR, PROBE_FAILED,
                                             [this] { _handle_compatibility_error(platform::clamscan_name()); }))
            return;
        const tool_process::RunResult& probe = outcome.result;
        if (probe.exit_code != 0) {
            message_queue->post(MessageKind::Error,
                                VERSION_FAILED.arg(text_safety::escape_lines(probe.stderr_text.trimmed())));
            return;
        }
        before.version = text_safety::escape_lines(probe.stdout_text.trimmed());
        message_queue->post(MessageKind::Info, VERSION.arg(before.version));
        answered = true;
    });
    // Kept only when the file did not change while it answered.
    if (answered && before.same_file(clamscan_path))
        probed_ = before;
    // An answer counts for this run even when it was not kept; the next run then starts the probe
    // once more.
    return answered;
}

void ClamAVRunner::_handle_compatibility_error(const QString& exe_name)
{
    message_queue->post(MessageKind::Error, help_texts::COMPATIBILITY_HELP_TEXT(exe_name));
}
