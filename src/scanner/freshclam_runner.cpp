/*
 * Runs the ClamAV updater as a child process and turns what it prints, and how it ends, into queue
 * messages. A run goes in two steps: a probe with --version settles which configuration file
 * applies, then the real run streams the output line by line and settles last_outcome, which
 * post_end reports afterwards. Both steps share config_file and checked_config. Problems that can
 * be repaired are posted as internal messages carrying the paths, and the two repair methods take
 * such paths to write a new configuration or to append mirrors to an existing one.
 */
#include "scanner/freshclam_runner.h"
#include "config/freshclam_conf.h"
#include "config/settings.h"
#include "platform/platform.h"
#include "scanner/help_texts.h"
#include "scanner/tool_process.h"
#include "scanner/update_failure.h"
#include "utils/counted.h"
#include "utils/text_safety.h"
#include "utils/run_guard.h"
#include "utils/timestamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QRegularExpression>
#include <QStringDecoder>
#include <filesystem>
#include <system_error>

namespace {

// Message templates of the run itself. A %1 or %2 is filled with arg() where the message is
// posted; OTHER_ERROR is handed unfilled to report_failures.
const QString ALREADY_UPDATING = QStringLiteral("Uppdatering pågår redan");
const QString UPDATING = QStringLiteral("Uppdaterar virusdefinitioner...");
const QString USING_CONFIG = QStringLiteral("Använder konfigurationsfil: %1");
const QString CONFIG_NOT_FOUND = QStringLiteral("Konfigurationsfil hittas inte: %1");
const QString CONFIG_MISSING = QStringLiteral("Konfigurationsfil saknas: %1");
const QString STOPPED = QStringLiteral("Uppdatering avbruten");
const QString UPDATED = QStringLiteral("Virusdefinitioner uppdaterade");
const QString LINES_LEFT_OUT = QStringLiteral("Ytterligare %1 från uppdateraren visas inte");
const QString UPDATE_FAILED = QStringLiteral("Uppdatering misslyckades (kod: %1)");
const QString NOT_FOUND = QStringLiteral("%1 hittades inte: %2");
const QString ACCESS_DENIED = QStringLiteral("Åtkomst nekad vid uppdatering");
const QString OS_ERROR = QStringLiteral("OS-fel vid uppdatering: %1");
const QString OTHER_ERROR = QStringLiteral("Fel vid uppdatering: %1");

// Templates of the check before the run. PROBE_OS_ERROR and PROBE_FAILED are handed unfilled to
// post_probe_failure.
const QString VERSION = QStringLiteral("freshclam version: %1");
const QString CONFIG_ERROR = QStringLiteral("Konfigurationsfel: %1");
const QString VERSION_FAILED = QStringLiteral("freshclam version check failed: %1");
const QString PROBE_OS_ERROR = QStringLiteral("freshclam compatibility check failed: %1");
const QString PROBE_FAILED = QStringLiteral("freshclam test failed: %1");
const QString NO_MIRROR = QStringLiteral("Konfigurationsfel: %1 anger ingen aktiv DatabaseMirror eller PrivateMirror");
const QString UNSAFE_PATH = QStringLiteral(
    "Sökvägen innehåller en radbrytning eller ett annat styrtecken och används inte: %1");

// Texts of the two repairs. CREATE_FAILED and MIRROR_FAILED serve twice: filled at a known failing
// step, and unfilled as the template for report_failures.
const QString USER_FOLDER_FALLBACK = QStringLiteral("Använder användarmapp på grund av behörighetsproblem: %1");
const QString CONFIG_CREATED = QStringLiteral("Konfigurationsfil skapad: %1");
const QString CREATED_ELSEWHERE = QStringLiteral("VIKTIGT: Konfigurationsfilen skapades på: %1");
const QString UPDATE_PATH_HINT = QStringLiteral("Du behöver uppdatera %1 sökvägen till denna fil i konfigurationen.");
const QString CREATE_FAILED = QStringLiteral("Kunde inte skapa konfigurationsfil: %1");
const QString HAS_MIRROR = QStringLiteral("Konfigurationsfilen innehåller redan DatabaseMirror-inställningar");
const QString MIRRORS_ADDED = QStringLiteral("Databasservrar tillagda i: %1");
const QString MIRROR_FAILED = QStringLiteral("Kunde inte uppdatera konfiguration: %1");


// The check looks for CONFIG_NAME in the updater's home; create_basic_config uses both names when
// it moves to the per-user folder.
const QString CONFIG_NAME = QStringLiteral("freshclam.conf");
const QString DATABASE_NAME = QStringLiteral("database");

// The updater's line shapes, tested in this order; the first match decides.
struct LineRule {
    enum class Test { StartsWith, Contains } test;
    QString text;
    MessageKind type;
};
// Order matters where a line fits two rows: "ERROR: 0 byte(s) received" meets the ERROR: row first
// and is shown as an error. The comparison is case-sensitive, so "error: x" fits no row.
const LineRule LINE_RULES[] = {
    {LineRule::Test::StartsWith, QStringLiteral("ClamAV update process started"), MessageKind::Info},
    {LineRule::Test::StartsWith, QStringLiteral("Downloading"), MessageKind::Info},
    {LineRule::Test::StartsWith, QStringLiteral("Database updated"), MessageKind::Success},
    {LineRule::Test::StartsWith, QStringLiteral("Database is up to date"), MessageKind::Info},
    {LineRule::Test::StartsWith, QStringLiteral("WARNING:"), MessageKind::Warning},
    {LineRule::Test::StartsWith, QStringLiteral("ERROR:"), MessageKind::Error},
    {LineRule::Test::StartsWith, QStringLiteral("Don't know how to handle"), MessageKind::Warning},
    {LineRule::Test::Contains, QStringLiteral("byte(s) received"), MessageKind::Info},
};

// The operating system's description of a failure, with the path named.
QString describe(const QString& error_text, const QString& path)
{
    return tool_process::describe_start_failure(error_text, path);
}

std::filesystem::path fs_path(const QString& path)
{
    // Goes by way of UTF-8 in a u8string, since std::filesystem::path reads a plain char string in
    // the platform's narrow encoding, which on Windows could garble a letter such as å in a folder
    // name.
    const QByteArray utf8 = path.toUtf8();
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.constData()), static_cast<std::size_t>(utf8.size())));
}

// Creates a folder with its parents; an existing folder is fine.
std::error_code make_folder(const QString& path)
{
    // create_directories returns false both for an existing folder and for a failure, so only the
    // error code tells them apart.
    std::error_code error;
    std::filesystem::create_directories(fs_path(path), error);
    return error;
}

bool is_permission_denied(const std::error_code& error)
{
    // Comparing with std::errc goes through the portable error conditions, so a system-specific
    // code counts too when its category maps it to one of these two. create_basic_config relies on
    // this to choose between the per-user folder and giving up.
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

QString describe(const std::error_code& error, const QString& path)
{
    return describe(QString::fromLocal8Bit(error.message()), path);
}

// A path the updater or a repair would use, refused when it holds a line
// break or another control character: such a path could add a directive to a
// configuration file or name a folder no one can see. Posts the refusal.
bool refuse_unsafe(MessageQueue& queue, const QString& path)
{
    if (!text_safety::has_control_chars(path))
        return false;
    // The path is escaped in the refusal as well, so that the message does not itself carry the
    // control character it complains about.
    queue.post(MessageKind::Error, UNSAFE_PATH.arg(text_safety::escape_controls(path)));
    return true;
}

// The text of a configuration file, invalid bytes replaced; absent when it
// cannot be read.
std::optional<QString> read_config_text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll may give back only part of the file when a read fails midway; without this test a
    // cut-off text would pass for the whole. An empty file is no failure and gives an empty text,
    // not an absent one.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

// The updater's line when a run found no mirror in its configuration.
bool says_no_mirror(const QString& line)
{
    // Looked for anywhere in the line, so that a prefix such as "ERROR: " does not hide it.
    return line.contains(QLatin1String("No DatabaseMirror or PrivateMirror servers set"));
}

// Names the updater leaves in its database folder while it downloads: a
// "tmp.*" folder per run, holding "clamav-*.tmp" files.
bool is_updater_temporary(const QFileInfo& entry)
{
    const QString name = entry.fileName();
    // Tested first because isDir() follows a link: a link named "tmp.x" that points to a folder
    // would otherwise pass as one of the updater's own folders.
    if (entry.isSymLink())
        return false;
    if (entry.isDir())
        return name.startsWith(QLatin1String("tmp."));
    // Both ends must fit: "clamav-1a2b.tmp" is temporary, while "clamav-notes.txt" and "main.tmp"
    // are not.
    return name.startsWith(QLatin1String("clamav-")) && name.endsWith(QLatin1String(".tmp"));
}

// The snapshot taken before a run. Its filters must stay the same as those in remove_run_debris:
// an entry left out here would later look like the run's own.
QSet<QString> entry_names(const QString& folder)
{
    QSet<QString> names;
    // QDir takes an empty path as the working directory, so an unknown folder must give an empty
    // set here rather than that directory's names.
    if (folder.isEmpty())
        return names;
    const QStringList list = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                    | QDir::NoDotAndDotDot);
    for (const QString& n : list)
        names.insert(n);
    return names;
}

// The signature folder a configuration file names, or empty when it names
// none (the updater's built-in folder is never touched).
QString database_folder_of(const QString& config_path)
{
    const auto text = read_config_text(config_path);
    if (!text)
        return QString();
    const auto dir = freshclam_conf::directive_value(*text, QStringLiteral("DatabaseDirectory"));
    // An empty result switches off both the snapshot and the removal, so a value that cannot be
    // used leads to nothing being deleted.
    if (!dir || dir->isEmpty() || text_safety::has_control_chars(*dir))
        return QString();
    return *dir;
}

// Removes what a stopped run left in the signature folder: the updater's
// temporary entries that were not there before the run. Links are removed,
// never followed.
void remove_run_debris(const QString& folder, const QSet<QString>& before)
{
    if (folder.isEmpty())
        return;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                             | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // Example: with main.cvd and tmp.old there before, and tmp.new and daily.cvd added since,
        // only the folder tmp.new goes. tmp.old is in the snapshot, and daily.cvd does not have a
        // temporary name.
        if (before.contains(entry.fileName()) || !is_updater_temporary(entry))
            continue;
        std::error_code ignored;
        // remove_all deletes a link inside the folder without entering its target. A failure is
        // dropped, since leftovers do not change how the run ended.
        std::filesystem::remove_all(fs_path(entry.filePath()), ignored);
    }
}

}

FreshclamRunner::FreshclamRunner(const QString& path, MessageQueuePtr queue)
    : freshclam_path(path)
    , message_queue(std::move(queue))
{
}

namespace {

// The configuration file counts as set when present and not empty.
std::optional<QString> set_value(const std::optional<QString>& value)
{
    // Folds an empty string into "not set", so that callers test one condition and never look for
    // a file without a name.
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

}

void FreshclamRunner::update_database()
{
    // Comes before the resets below: a second call returns here without clearing the stop request
    // or the outcome of the run in progress. The guard stays in scope to the end of the method and
    // so covers both the check and the run.
    BusyGuard busy(is_updating);
    if (!busy.raised()) {
        message_queue->post(MessageKind::Warning, ALREADY_UPDATING);
        return;
    }
    // A stop() from before this point is forgotten; one that comes during the check stays set and
    // is met by the run.
    stop_updating.store(false);
    last_outcome = Outcome::NotRun;

    report_failures(*message_queue, OTHER_ERROR, [this] {
        if (_check_freshclam_compatibility())
            _run_update(checked_config);
    });
}

// Settles two things: the folder where the default configuration is looked for, and whether
// _run_update must name that file to the updater.
FreshclamRunner::UpdaterHome FreshclamRunner::updater_home(const QString& path)
{
    if (platform::updater_config_beside_executable())
        return {platform::parent_dir(path), false};
    return {Settings::user_dir(), true};
}

void FreshclamRunner::_run_update(const QString& checked)
{
    // Set first so that each early return below, such as a refused path or a failed start, counts
    // as Failed without further steps.
    last_outcome = Outcome::Failed;
    message_queue->post(MessageKind::Status, UPDATING);

    // The file this run hands the updater; empty when the updater reads its
    // own file beside it.
    QString run_config;
    // Loaded once into a local copy, since the GUI thread may replace config_file meanwhile; the
    // existence test and the use then concern the same path.
    const auto config = set_value(config_file.load());
    if (config && QFileInfo::exists(*config)) {
        run_config = *config;
    } else if (config) {
        // The check has already fallen back to the default file in this case, so the run goes on
        // with a warning instead of ending.
        message_queue->post(MessageKind::Warning, CONFIG_NOT_FOUND.arg(*config));
    }
    // Three cases result. A set file that exists is passed on; otherwise run_config stays empty
    // where the updater finds its own file beside it; elsewhere the file from the check is named.
    if (run_config.isEmpty() && updater_home(freshclam_path).always_name_config)
        run_config = checked;

    QStringList arguments;
    if (!run_config.isEmpty()) {
        // Tested here as well because the path may be the default one from the check, which was
        // joined there and not tested as a whole, or a config_file replaced since.
        if (refuse_unsafe(*message_queue, run_config))
            return;
        arguments << QStringLiteral("--config-file") << run_config;
        message_queue->post(MessageKind::Info, USING_CONFIG.arg(run_config));
    }
    arguments << QStringLiteral("--verbose");

    // What the signature folder holds before the run, so that a stopped run's
    // leftovers can be told from everything else.
    const QString database_folder = database_folder_of(run_config.isEmpty() ? checked : run_config);
    // Must be read before the child starts, or the run's first temporary folder could land in the
    // snapshot and be kept.
    const QSet<QString> before = entry_names(database_folder);

    tool_process::StreamingProcess child;
    switch (child.start(freshclam_path, arguments, tool_process::StreamingProcess::Channels::Merged)) {
    case tool_process::StartError::None:
        break;
    case tool_process::StartError::NotFound:
        message_queue->post(MessageKind::Error, NOT_FOUND.arg(platform::freshclam_name(), freshclam_path));
        return;
    case tool_process::StartError::AccessDenied:
        message_queue->post(MessageKind::Error, ACCESS_DENIED);
        return;
    // Gets the long compatibility text instead of a single line, the same text the probe uses.
    case tool_process::StartError::BadFormat:
        _handle_compatibility_error(platform::freshclam_name());
        return;
    case tool_process::StartError::Other:
        message_queue->post(MessageKind::Error, OS_ERROR.arg(describe(child.start_error_text(), freshclam_path)));
        return;
    }

    // The lambda below holds references to these locals, so it must not be called after this
    // method has returned.
    bool no_mirror = false;
    update_failure::Reader failure;
    qint64 shown = 0;
    qint64 left_out = 0;
    tool_process::LineHandlers handlers;
    handlers.on_line = [&](const QByteArray& raw) {
        // Trimming also takes leading blanks, so an indented "  Downloading main.cvd" still meets
        // its StartsWith row.
        const QString line = QString::fromUtf8(tool_process::strip_line_end(raw)).trimmed();
        if (line.isEmpty())
            return;
        // Both tests see the line before the display limit applies, so a cause printed after the
        // last shown line still counts towards the advice and the repair.
        no_mirror = no_mirror || says_no_mirror(line);
        failure.feed(line);
        // An updater that prints without end: its plain lines stop being shown.
        if (shown >= OUTPUT_LINES_SHOWN && _line_kind(line) == MessageKind::Info) {
            // Only Info lines end here; other kinds are posted past the limit too, though they
            // count towards it. After 10 warnings, 990 plain lines are shown; if 1200 plain lines
            // follow the warnings, 210 are counted here.
            ++left_out;
            return;
        }
        ++shown;
        _process_freshclam_line(line);
    };
    handlers.on_stop = [this] { message_queue->post(MessageKind::Warning, STOPPED); };
    const bool stopped = tool_process::read_until_end(child, stop_updating, handlers);
    if (left_out > 0)
        message_queue->post(MessageKind::Info, LINES_LEFT_OUT.arg(counted::lines(left_out)));
    // Only a run cut short is cleaned up after; one that ended by itself leaves its folder alone,
    // even when it failed.
    if (stopped)
        remove_run_debris(database_folder, before);

    if (before_outcome)
        before_outcome();
    // Asks the flag anew instead of using the value from the reading: a stop that comes after the
    // last line but before this point also gives Stopped, whatever the exit code is.
    if (tool_process::stop_requested(stop_updating)) {
        last_outcome = Outcome::Stopped;
        return;
    }
    const int return_code = child.exit_code();
    if (return_code == 0) {
        last_outcome = Outcome::Updated;
        message_queue->post(MessageKind::Success, UPDATED);
        return;
    }
    // From here last_outcome keeps the Failed set at the top. The repair request goes out last,
    // after the lines that explain the failure.
    message_queue->post(MessageKind::Error, UPDATE_FAILED.arg(return_code));
    // The likely cause and what to do, in one line after the updater's own.
    message_queue->post(
        MessageKind::Error,
        update_failure::advice(failure.cause(return_code), run_config.isEmpty() ? checked : run_config));
    // The updater found no mirror in its file: the mirror repair applies.
    if (no_mirror)
        message_queue->put(
            QueueMessage::internal(MessageKind::FixConfigNeeded,
                                   {{QStringLiteral("config_file"), run_config.isEmpty() ? checked : run_config}}));
}

// Returns true only when the updater answered the probe with exit code 0 and its file, if
// readable, names a mirror. A refusal posts its reason and, where a repair exists, an internal
// message with the file's path.
bool FreshclamRunner::_check_freshclam_compatibility()
{
    return report_failures(*message_queue, PROBE_FAILED, [&]() -> bool {
        // Cleared first so that a refused check cannot leave the file of an earlier one behind.
        checked_config.clear();
        const auto config = set_value(config_file.load());
        // The short-circuit posts one refusal at most: with a bad updater path the configuration
        // path is not looked at.
        if (refuse_unsafe(*message_queue, freshclam_path) || (config && refuse_unsafe(*message_queue, *config)))
            return false;
        const QString freshclam_dir = updater_home(freshclam_path).dir;
        QString config_to_use;
        if (config && QFileInfo::exists(*config)) {
            config_to_use = *config;
            message_queue->post(MessageKind::Info, USING_CONFIG.arg(config_to_use));
        } else {
            // A set file that does not exist also lands here and gives way to the default; if the
            // check then passes, _run_update warns about the absent file.
            config_to_use = platform::join_path(freshclam_dir, CONFIG_NAME);
            if (!QFileInfo::exists(config_to_use)) {
                message_queue->post(MessageKind::Warning, CONFIG_MISSING.arg(config_to_use));
                // Only asks for the repair through the queue; nothing is created here, so this
                // attempt ends.
                _handle_missing_config(freshclam_dir, config_to_use);
                return false;
            }
        }

        // A version query downloads nothing, and naming the file along with it lets errors in that
        // file show up before the real run.
        const QStringList arguments{QStringLiteral("--version"), QStringLiteral("--config-file"), config_to_use};
        const auto outcome = tool_process::probe(freshclam_path, arguments, probe_timeout_ms);
        if (tool_process::post_probe_failure(outcome, *message_queue, PROBE_OS_ERROR, PROBE_FAILED,
                                             [this] { _handle_compatibility_error(platform::freshclam_name()); }))
            return false;
        const tool_process::RunResult& probe = outcome.result;
        if (probe.exit_code == 0) {
            message_queue->post(MessageKind::Info, VERSION.arg(probe.stdout_text.trimmed()));
            // The updater accepts a file without a mirror here and fails only
            // when it runs; the mirror repair is offered now instead.
            const auto text = read_config_text(config_to_use);
            // A file that cannot be read here does not fail the check: the mirror test is skipped
            // and the updater is left to judge the file when it runs.
            if (text && !freshclam_conf::names_a_mirror(*text)) {
                message_queue->post(MessageKind::Error, NO_MIRROR.arg(config_to_use));
                message_queue->put(QueueMessage::internal(MessageKind::FixConfigNeeded,
                                                          {{QStringLiteral("config_file"), config_to_use}}));
                return false;
            }
            checked_config = config_to_use;
            return true;
        }

        const QString stderr_text = probe.stderr_text.trimmed();
        const QString lower = stderr_text.toLower();
        // Compared in lower case so that "Config file" counts as well. A failure that mentions
        // neither text is posted as a failed version check, with no repair offered.
        if (lower.contains(QLatin1String("freshclam.conf")) || lower.contains(QLatin1String("config file"))) {
            message_queue->post(MessageKind::Error, CONFIG_ERROR.arg(stderr_text));
            // An error that names a mirror directive leads to the mirror repair; other errors in
            // the file have no automatic repair and get the help text.
            if (stderr_text.contains(QLatin1String("DatabaseMirror"))
                || stderr_text.contains(QLatin1String("PrivateMirror"))) {
                message_queue->put(QueueMessage::internal(MessageKind::FixConfigNeeded,
                                                          {{QStringLiteral("config_file"), config_to_use}}));
            } else {
                _handle_config_error(freshclam_dir, config_to_use, stderr_text);
            }
        } else {
            message_queue->post(MessageKind::Error, VERSION_FAILED.arg(stderr_text));
        }
        return false;
    });
}

MessageKind FreshclamRunner::_line_kind(const QString& line)
{
    for (const LineRule& rule : LINE_RULES) {
        const bool hit = rule.test == LineRule::Test::StartsWith ? line.startsWith(rule.text)
                                                                 : line.contains(rule.text);
        if (hit)
            return rule.type;
    }
    // A line that fits no row is plain output, and thus among those the display limit may leave
    // out.
    return MessageKind::Info;
}

// The rules are matched on the line as it came. The timestamp is added only to the shown text,
// since a leading "[" would defeat each StartsWith row.
void FreshclamRunner::_process_freshclam_line(const QString& line)
{
    if (line.isEmpty())
        return;
    // The updater's own text, shown so that no byte of it can drive a terminal.
    message_queue->post(_line_kind(line),
                        QLatin1Char('[') + timestamp_now() + QStringLiteral("] ") + text_safety::escape_controls(line));
}

void FreshclamRunner::_handle_compatibility_error(const QString& exe_name)
{
    message_queue->post(MessageKind::Error, help_texts::COMPATIBILITY_HELP_TEXT(exe_name));
}

void FreshclamRunner::_handle_missing_config(const QString& freshclam_dir, const QString& freshclam_conf)
{
    message_queue->post(MessageKind::Error, help_texts::MISSING_CONFIG_HELP_TEXT(freshclam_dir, freshclam_conf));
    // Queued after the help text, so the explanation comes before the request. The two keys carry
    // the same paths that create_basic_config takes.
    message_queue->put(QueueMessage::internal(
        MessageKind::CreateConfigNeeded,
        {{QStringLiteral("freshclam_dir"), freshclam_dir}, {QStringLiteral("freshclam_conf"), freshclam_conf}}));
}

// Posts text only, unlike _handle_missing_config: no repair is requested.
void FreshclamRunner::_handle_config_error(const QString& freshclam_dir, const QString& freshclam_conf,
                                           const QString& error_msg)
{
    message_queue->post(MessageKind::Error,
                        help_texts::CONFIG_ERROR_HELP_TEXT(freshclam_dir, freshclam_conf, error_msg));
}

// Makes the database folder first and then writes the file that names it, so no file is written
// for a folder that could not be made. Returns true also after the move to the per-user folder;
// the caller learns of the move only through the queue.
bool FreshclamRunner::create_basic_config(const QString& freshclam_dir, const QString& freshclam_conf)
{
    return report_failures(*message_queue, CREATE_FAILED, [&]() -> bool {
        if (refuse_unsafe(*message_queue, freshclam_dir) || refuse_unsafe(*message_queue, freshclam_conf))
            return false;
        QString database_dir = platform::join_path(freshclam_dir, DATABASE_NAME);
        // A copy that the fallback may replace, while freshclam_conf keeps the path asked for, to
        // compare with at the end.
        QString config_path = freshclam_conf;
        if (const std::error_code error = make_folder(database_dir)) {
            // Only a denied folder beside the executable moves the files to
            // the per-user folder; every other failure ends the repair.
            if (!is_permission_denied(error)) {
                message_queue->post(MessageKind::Error, CREATE_FAILED.arg(describe(error, database_dir)));
                return false;
            }
            const QString user_clamav_dir = Settings::user_dir();
            // Both paths move together, so that the file and the folder it names end up side by
            // side.
            database_dir = platform::join_path(user_clamav_dir, DATABASE_NAME);
            config_path = platform::join_path(user_clamav_dir, CONFIG_NAME);
            message_queue->post(MessageKind::Info, USER_FOLDER_FALLBACK.arg(user_clamav_dir));
            // A second failure, denied or not, ends the repair: there is no further folder to try.
            if (const std::error_code user_error = make_folder(database_dir)) {
                message_queue->post(MessageKind::Error, CREATE_FAILED.arg(describe(user_error, database_dir)));
                return false;
            }
        }

        if (const auto write_error = freshclam_conf::write_text_file(
                config_path, freshclam_conf::BASIC_FRESHCLAM_CONF(database_dir, config_path))) {
            message_queue->post(MessageKind::Error, CREATE_FAILED.arg(describe(*write_error, config_path)));
            return false;
        }

        message_queue->post(MessageKind::Success, CONFIG_CREATED.arg(config_path));
        // True only after the fallback, and not even then if the path asked for was already the
        // per-user one. Example: C:\ClamAV\freshclam.conf was asked for but its folder was denied,
        // so the warning, the hint and the new path follow.
        if (config_path != freshclam_conf) {
            message_queue->post(MessageKind::Warning, CREATED_ELSEWHERE.arg(config_path));
            message_queue->post(MessageKind::Info, UPDATE_PATH_HINT.arg(platform::freshclam_name()));
            message_queue->put(QueueMessage::internal(MessageKind::UpdateFreshclamConfig,
                                                      {{QStringLiteral("new_config_path"), config_path}}));
        }
        return true;
    });
}

// Appends the mirror block without rewriting what the file holds. Returns true with the file
// untouched when it already names an active mirror.
bool FreshclamRunner::update_config_with_mirrors(const QString& config_file_path)
{
    return report_failures(*message_queue, MIRROR_FAILED, [&]() -> bool {
        if (refuse_unsafe(*message_queue, config_file_path))
            return false;
        QFile file(config_file_path);
        if (!file.open(QIODevice::ReadOnly)) {
            message_queue->post(MessageKind::Error, MIRROR_FAILED.arg(describe(file.errorString(), config_file_path)));
            return false;
        }
        const QByteArray bytes = file.readAll();
        // A partly read text could lack a mirror line near its end, and the block would then go
        // into a file that already has one.
        if (file.error() != QFileDevice::NoError) {
            message_queue->post(MessageKind::Error, MIRROR_FAILED.arg(describe(file.errorString(), config_file_path)));
            return false;
        }
        file.close();
        // Stricter than read_config_text, which replaces invalid bytes: text that is not valid
        // UTF-8 is refused before anything is written.
        QStringDecoder decoder(QStringDecoder::Utf8);
        // The decoding takes place when the result becomes a QString, so hasError() must be asked
        // after this line.
        const QString text = decoder.decode(bytes);
        if (decoder.hasError()) {
            message_queue->post(MessageKind::Error,
                                MIRROR_FAILED.arg(describe(QStringLiteral("Invalid UTF-8 text"), config_file_path)));
            return false;
        }

        // A mirror only in a comment configures nothing: the block goes in.
        if (freshclam_conf::names_a_mirror(text)) {
            message_queue->post(MessageKind::Info, HAS_MIRROR);
            return true;
        }

        QFile out(config_file_path);
        // Append writes after the existing content. Unbuffered makes write() hand the bytes to the
        // system at once, so a full disk shows in its result and not first at close(), which
        // returns nothing.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            message_queue->post(MessageKind::Error, MIRROR_FAILED.arg(describe(out.errorString(), config_file_path)));
            return false;
        }
        // Line ends are converted here because the file is opened without the Text flag, so QFile
        // writes the bytes unchanged.
        const QByteArray block = platform::to_native_line_ends(freshclam_conf::MIRROR_LINES()).toUtf8();
        // Comparing sizes catches a short write as well as the -1 of a failed one.
        if (out.write(block) != block.size()) {
            message_queue->post(MessageKind::Error, MIRROR_FAILED.arg(describe(out.errorString(), config_file_path)));
            return false;
        }
        out.close();
        message_queue->post(MessageKind::Success, MIRRORS_ADDED.arg(config_file_path));
        return true;
    });
}

void FreshclamRunner::post_end() const
{
    // The starting values describe a failed run, so the Failed case below has nothing to set.
    UpdateOutcome outcome = UpdateOutcome::Failed;
    QString status = QStringLiteral("Uppdatering misslyckades");
    // Loaded once, so the status text and the typed outcome come from the same value.
    switch (last_outcome.load()) {
    case Outcome::NotRun:
        return;
    case Outcome::Updated:
        outcome = UpdateOutcome::Updated;
        status = QStringLiteral("Uppdatering klar");
        break;
    case Outcome::Stopped:
        outcome = UpdateOutcome::Stopped;
        status = STOPPED;
        break;
    case Outcome::Failed:
        break;
    }
    message_queue->post(MessageKind::Status, status);
    message_queue->put(QueueMessage::update_end(outcome));
}
