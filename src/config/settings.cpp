/*
 * Holds the program's settings in memory as one JSON document, read from and written back to a
 * config file, and sees to it that an updater configuration exists. Construction loads the
 * document, then settles the updater's config path and database folder, which may already save the
 * file. Reads and changes of stored values first pass require_object and then go through
 * setting_keys; a path getter that has to fall back on a found or default path stores and saves
 * it. Input and output errors are printed and work goes on, while text in the wrong encoding,
 * nested too deeply or holding no JSON object throws std::runtime_error.
 */
#include "config/settings.h"
#include "config/freshclam_conf.h"
#include "platform/platform.h"
#include "utils/console.h"
#include "utils/text_safety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <stdexcept>

using json = nlohmann::ordered_json;
using setting_keys::Key;

namespace {

bool exists(const QString& path)
{
    // True for a folder as well as a file; a symbolic link counts only when its target exists.
    return !path.isEmpty() && QFileInfo::exists(path);
}

std::string to_std(const QString& s)
{
    return s.toUtf8().toStdString();
}

QString from_std(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Deeper nesting than any settings file needs; a deeper file is refused
// before it is parsed, since copying and writing a value recurse per level.
constexpr int MAX_JSON_DEPTH = 256;

// The deepest nesting of arrays and objects in JSON text, brackets inside
// strings not counted. Stops counting once past `limit`.
int json_depth(const QByteArray& bytes, int limit)
{
    // For {"a":[1,"]["]} the brace gives 1 and the bracket 2, the two brackets in the string are
    // skipped, and the result is 2. Going byte by byte works for UTF-8, where no byte of a
    // multi-byte character equals a quote, backslash or bracket.
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (in_string) {
            // A backslash covers just the next byte: \" keeps the string open, while in \\" the
            // second backslash is used up and the quote closes it.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
        } else if (c == ']' || c == '}') {
            // The floor keeps stray closers from hiding later nesting: ]][[ gives 2, where a depth
            // gone negative would give 0.
            depth = std::max(0, depth - 1);
        }
    }
    return deepest;
}

bool is_valid_utf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes an error instead of a remainder
    // kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in this conversion to QString, so it has to come before hasError() is
    // asked.
    const QString text = decoder(bytes);
    return !decoder.hasError();
}

}

Settings::StandardPaths Settings::StandardPaths::platform_defaults()
{
    return {platform::standard_clamscan_path(), platform::standard_freshclam_path()};
}

Settings::Settings(StandardPaths paths)
    : standard_paths(std::move(paths))
{
    // Loading comes first because the second call may save the document; saved before loading, it
    // would replace the stored settings with defaults.
    load_config();
    _ensure_freshclam_config();
}

QString Settings::user_dir()
{
    return platform::join_path(platform::home_dir(), QStringLiteral("TALVIK_Antivirus"));
}

QString Settings::default_config_path()
{
    return platform::join_path(user_dir(), QStringLiteral("freshclam.conf"));
}

QString Settings::default_database_dir()
{
    return platform::join_path(user_dir(), QStringLiteral("database"));
}

void Settings::load_config()
{
    told_.clear();
    const QFileInfo info(config_file);
    // A link whose target is gone does not count as a missing file: it goes on to open(), which
    // fails and prints the reason.
    if (!info.exists() && !info.isSymLink()) {
        config_data = json::object();
        return;
    }
    QFile file(config_file);
    if (!file.open(QIODevice::ReadOnly)) {
        console::print(QStringLiteral("Error loading config: %1").arg(file.errorString()));
        config_data = json::object();
        return;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got, with no sign of failure in the result, so only error()
    // tells a failed read from a short or empty file.
    if (file.error() != QFileDevice::NoError) {
        console::print(QStringLiteral("Error loading config: %1").arg(file.errorString()));
        config_data = json::object();
        return;
    }
    file.close();
    // Text that is not UTF-8 is not touched: start-up fails with a message.
    if (!is_valid_utf8(bytes))
        throw std::runtime_error(
            to_std(QStringLiteral("%1 är inte giltig UTF-8-text; rätta eller ta bort filen").arg(config_file)));
    // The mark is valid UTF-8 and passes the check above, and the JSON parser would skip it
    // without a word, so it is caught here.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        console::print(
            QStringLiteral("Error loading config: unexpected byte-order mark at the start of %1").arg(config_file));
        config_data = json::object();
        return;
    }
    // Refused like text that is not UTF-8: start-up fails, the file stays.
    if (json_depth(bytes, MAX_JSON_DEPTH) > MAX_JSON_DEPTH)
        throw std::runtime_error(to_std(QStringLiteral("%1 är nästlad djupare än %2 nivåer; rätta eller ta bort filen")
                                            .arg(config_file)
                                            .arg(MAX_JSON_DEPTH)));
    try {
        // An empty file throws here and ends as an empty object. Valid JSON of another kind, such
        // as [] or 3, is kept as it is and refused by require_object at the first access, which is
        // still within construction.
        config_data = json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const json::exception& e) {
        console::print(QStringLiteral("Error loading config: %1").arg(QString::fromUtf8(e.what())));
        config_data = json::object();
    }
}

QByteArray Settings::serialize(const json& data)
{
    // Two blanks of indent, and non-ASCII letters written as themselves. With replace, a string
    // holding invalid UTF-8 gets replacement characters instead of making dump() throw.
    const std::string text = data.dump(2, ' ', false, json::error_handler_t::replace);
    return platform::to_native_line_ends(from_std(text)).toUtf8();
}

bool Settings::save_config()
{
    QByteArray bytes;
    try {
        // The whole text is built before the file is opened, so a failure here leaves the file on
        // disk untouched.
        bytes = serialize(config_data);
    } catch (const std::exception& e) {
        console::print(QStringLiteral("Error saving config: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
    // Unbuffered, so a short write (full disk, size limit) is seen here and
    // the old file stays in place.
    // Where the folder may not be written but the file may, the file is
    // written in place.
    QSaveFile file(config_file);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        console::print(QStringLiteral("Error saving config: %1").arg(file.errorString()));
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        console::print(QStringLiteral("Error saving config: %1").arg(file.errorString()));
        file.cancelWriting();
        return false;
    }
    // Unless the file is written in place, the new content takes over the config file's name only
    // at this step.
    if (!file.commit()) {
        console::print(QStringLiteral("Error saving config: %1").arg(file.errorString()));
        return false;
    }
    return true;
}

void Settings::require_object() const
{
    if (!config_data.is_object())
        throw std::runtime_error(to_std(
            QStringLiteral("%1 innehåller inget JSON-objekt (inställningarna står inom { }); rätta eller ta bort "
                           "filen")
                .arg(config_file)));
}

void Settings::tell_once(const QString& line) const
{
    // The whole line is the key, so a complaint whose text differs, say by naming another bad
    // value, is still printed.
    if (told_.contains(line))
        return;
    told_.insert(line);
    console::print(line);
}

setting_keys::Complain Settings::told_once() const
{
    // The callback holds a bare pointer to this object and must not outlive it.
    return [this](const QString& line) { tell_once(line); };
}

std::optional<QString> Settings::stored_path(Key key) const
{
    require_object();
    return setting_keys::read_path(config_data, key, told_once());
}

void Settings::set_path(Key key, const QString& value)
{
    require_object();
    setting_keys::write_path(config_data, key, value);
}

std::optional<QString> Settings::executable_path(Key key, const QString& standard_path)
{
    // A stored path that no longer exists is passed over but stays in the document unless the
    // standard path is found and replaces it.
    if (const auto stored = stored_path(key); stored && exists(*stored))
        return stored;
    if (exists(standard_path)) {
        set_path(key, standard_path);
        // The result is not looked at: the path is returned and kept in memory even when the file
        // cannot be written.
        save_config();
        return standard_path;
    }
    return std::nullopt;
}

std::optional<QString> Settings::get_clamscan_path()
{
    return executable_path(Key::ClamscanPath, standard_paths.clamscan);
}

std::optional<QString> Settings::get_freshclam_path()
{
    return executable_path(Key::FreshclamPath, standard_paths.freshclam);
}

QString Settings::get_freshclam_config_path()
{
    // A stored path whose file is gone is replaced by the default, which is returned whether or
    // not it exists; _ensure_freshclam_config then creates it.
    if (const auto stored = stored_path(Key::FreshclamConfig); stored && exists(*stored))
        return *stored;
    const QString path = default_config_path();
    set_path(Key::FreshclamConfig, path);
    save_config();
    return path;
}

QString Settings::get_database_dir()
{
    // Unlike the config path, a stored folder is returned without a look at the disk.
    if (const auto stored = stored_path(Key::DatabaseDir))
        return *stored;
    const QString dir = default_database_dir();
    set_path(Key::DatabaseDir, dir);
    save_config();
    return dir;
}

ScanEngine Settings::get_scan_engine() const
{
    require_object();
    return static_cast<ScanEngine>(setting_keys::read_choice(config_data, Key::ScanEngine, told_once()));
}

OnDetection Settings::get_on_detection() const
{
    require_object();
    // The cast ties the choice's number to the enum's order: 0 is Report, 1 is Quarantine.
    // Reordering the enum would change the meaning of stored choices.
    return static_cast<OnDetection>(setting_keys::read_choice(config_data, Key::OnDetection, told_once()));
}

int Settings::get_history_days() const
{
    require_object();
    // Dereferenced without a check, so read_number must yield a value for this key even when the
    // member is absent or invalid.
    return *setting_keys::read_number(config_data, Key::HistoryDays, told_once());
}

ScanSettings Settings::get_scan_settings() const
{
    require_object();
    return ScanSettings::read(config_data);
}

bool Settings::save_scan_settings(const ScanSettings& scan, ScanEngine engine, OnDetection on_detection)
{
    require_object();
    // All changes are made in memory and written by one save. On false the file was not updated,
    // but the new values stay in effect in memory.
    scan.store(config_data);
    setting_keys::write_choice(config_data, Key::ScanEngine, static_cast<int>(engine));
    setting_keys::write_choice(config_data, Key::OnDetection, static_cast<int>(on_detection));
    return save_config();
}

std::optional<json> Settings::get_group(Key key) const
{
    require_object();
    return setting_keys::read_group(config_data, key);
}

bool Settings::save_group(Key key, const json& value)
{
    require_object();
    setting_keys::write_group(config_data, key, value);
    return save_config();
}

bool Settings::get_flag(Key key) const
{
    require_object();
    return setting_keys::read_flag(config_data, key, told_once());
}

bool Settings::save_flag(Key key, bool value)
{
    require_object();
    setting_keys::write_flag(config_data, key, value);
    return save_config();
}

QString Settings::folder() const
{
    return QFileInfo(config_file).absolutePath();
}

bool Settings::is_configured()
{
    // When clamscan is not found, freshclam is not looked for, so this call records no path for
    // it.
    if (!get_clamscan_path())
        return false;
    return get_freshclam_path().has_value();
}

ConfigSummary Settings::get_config_summary()
{
    ConfigSummary s;
    s.clamscan_path = get_clamscan_path();
    s.freshclam_path = get_freshclam_path();
    s.clamscan_found = s.clamscan_path.has_value();
    s.freshclam_found = s.freshclam_path.has_value();
    s.fully_configured = is_configured();
    return s;
}

void Settings::_ensure_freshclam_config()
{
    // Both getters run even when the config file exists, so after construction the document holds
    // a value for each.
    const QString config_path = get_freshclam_config_path();
    const QString database_dir = get_database_dir();
    // Only a missing file is created; one that exists is left as it is.
    if (!exists(config_path))
        _create_freshclam_config(config_path, database_dir);
}

void Settings::_create_freshclam_config(const QString& config_path, const QString& database_dir)
{
    for (const QString& path : {config_path, database_dir}) {
        // Both paths go into the making of a line-based file, where a line break inside a path
        // could begin a line of its own. They are checked before any folder is made, and escaped
        // for the message.
        if (text_safety::has_control_chars(path)) {
            console::print(QStringLiteral("Error creating freshclam.conf: path holds a control character: %1")
                               .arg(text_safety::escape_controls(path)));
            return;
        }
    }
    const QString folder = platform::parent_dir(config_path);
    // mkpath() also succeeds when the folder is already there, so only a real failure ends the
    // work here.
    if (!QDir().mkpath(folder)) {
        console::print(QStringLiteral("Error creating freshclam.conf: cannot create folder %1").arg(folder));
        return;
    }
    if (!QDir().mkpath(database_dir)) {
        console::print(QStringLiteral("Error creating freshclam.conf: cannot create folder %1").arg(database_dir));
        return;
    }
    // The optional holds the error text, so a value means failure and an empty one means the file
    // was written.
    if (const auto error = freshclam_conf::write_text_file(
            config_path, freshclam_conf::DEFAULT_FRESHCLAM_CONF(database_dir, config_path))) {
        console::print(QStringLiteral("Error creating freshclam.conf: %1").arg(*error));
        return;
    }
    console::print(QStringLiteral("Created freshclam.conf: %1").arg(config_path));
}
