/*
 * Reads and writes the members of a JSON settings object by one table of rules with a row for each
 * Key. Readers and writers get their row through checked, which stops the program when the key is
 * of another type. A reader then tests the stored value, and one that breaks the row's rule gives
 * way to the default. The only state kept here is that constant table, built on first use; the
 * document and the complaint callback are the caller's. Writers do not test numbers, paths or list
 * entries against the rules, so callers must pass values that the readers would accept.
 */
#include "config/setting_keys.h"
#include "config/scan_settings.h"
#include "utils/text_safety.h"

#include <QtGlobal>

using json = nlohmann::ordered_json;

namespace setting_keys {

namespace {

const QString BAD_VALUE = QStringLiteral("Error in config: %1 %2; %3 is used: %4");
const QString CONTROL_IN_PATH = QStringLiteral("Error in config: %1 holds a control character and is not used: %2");

// Why an exclusion entry cannot be used, for the console line.
std::optional<QString> exclusion_problem(const QString& text)
{
    // check_exclusion alone decides whether the entry is usable. Its Swedish message is dropped,
    // and the tests below only choose an English reason, so a new rule there ends in the last,
    // general text until it gets a test here.
    if (!scan_settings::check_exclusion(text))
        return std::nullopt;
    if (text_safety::has_control_chars(text))
        return QStringLiteral("holds a control character");
    if (text.size() > ScanSettings::EXCLUDE_LENGTH_LIMIT)
        return QStringLiteral("holds an entry longer than %1 characters").arg(ScanSettings::EXCLUDE_LENGTH_LIMIT);
    return QStringLiteral("holds an entry that is neither a whole folder path nor a file-name pattern");
}

// Only the pointer to the name is kept, so it must outlive the table, as a string literal does.
Member entry(Key key, const char* name, Type type)
{
    Member s{};
    s.key = key;
    s.name = name;
    s.type = type;
    return s;
}

Member path(Key key, const char* name)
{
    return entry(key, name, Type::Path);
}

Member flag(Key key, const char* name, bool fallback)
{
    Member s = entry(key, name, Type::Flag);
    s.flag_default = fallback;
    // Applies when the stored value has the wrong type: an array found in place of true or false
    // is then shown by its length.
    s.lists_counted = true;
    return s;
}

Member megabytes(Key key, const char* name, int limit)
{
    // number_default stays empty, which makes "no limit set" a valid state: the reader returns
    // nothing, and unset_text is used only in the complaint.
    Member s = entry(key, name, Type::Number);
    s.min = 1;
    s.max = limit;
    s.unit = "MB";
    s.unset_text = "ClamAV's own limit";
    s.lists_counted = true;
    return s;
}

Member choice(Key key, const char* name, std::vector<const char*> choices)
{
    Member s = entry(key, name, Type::Choice);
    s.choices = std::move(choices);
    return s;
}

// In the order of Key.
const std::vector<Member>& table()
{
    static const std::vector<Member> members = [] {
        std::vector<Member> t;
        t.push_back(path(Key::FreshclamConfig, "freshclam_config"));
        t.push_back(path(Key::DatabaseDir, "database_dir"));
        t.push_back(path(Key::ClamscanPath, "clamscan_path"));
        t.push_back(path(Key::FreshclamPath, "freshclam_path"));
        // In the order of ScanEngine and OnDetection.
        t.push_back(choice(Key::ScanEngine, "scan_engine", {"auto", "clamscan", "clamd"}));
        t.push_back(choice(Key::OnDetection, "on_detection", {"report", "quarantine"}));
        Member days = entry(Key::HistoryDays, "history_days", Type::Number);
        // Having a default makes null a bad value for this key, while null for the two size limits
        // just means not set.
        days.number_default = 365;
        days.min = 1;
        days.max = 36500;
        days.unit = "days";
        t.push_back(days);
        t.push_back(flag(Key::DetectPua, "detect_pua", false));
        t.push_back(flag(Key::ScanArchives, "scan_archives", true));
        t.push_back(megabytes(Key::MaxFileMb, "max_file_mb", ScanSettings::MAX_FILE_MB_LIMIT));
        t.push_back(megabytes(Key::MaxScanMb, "max_scan_mb", ScanSettings::MAX_SCAN_MB_LIMIT));
        Member exclude = entry(Key::Exclude, "exclude", Type::List);
        exclude.max_entries = ScanSettings::EXCLUDE_ENTRIES_LIMIT;
        exclude.list_rule = "is not a list of folders and file-name patterns";
        exclude.unset_text = "no exclusion";
        exclude.entry_problem = exclusion_problem;
        exclude.lists_counted = true;
        t.push_back(exclude);
        t.push_back(flag(Key::PreloadEngine, "preload_engine", false));
        t.push_back(flag(Key::Autostart, "autostart", false));
        t.push_back(entry(Key::Schedule, "schedule", Type::Group));
        // On where the desktop has a tray; without one it shows nothing.
        t.push_back(flag(Key::Tray, "tray", true));
        // The notification that a closed window goes on in the tray was shown.
        t.push_back(flag(Key::TrayHintShown, "tray_hint_shown", false));
        return t;
    }();
    return members;
}

const Member& checked(Key key, Type type)
{
    const Member& s = member(key);
    // Reading a key as another type is a fault of the program, not of the file.
    if (s.type != type)
        qFatal("setting %s read or written as another type", s.name);
    return s;
}

std::string to_std(const QString& s)
{
    return s.toUtf8().toStdString();
}

QString from_std(const std::string& s)
{
    // The length is passed on because a JSON text may hold U+0000; without it the text would end
    // there and the control character would go unnoticed.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// What a bad value was, short enough for one line.
QString shown(const json& value, bool lists_counted)
{
    if (lists_counted && value.is_array())
        return QStringLiteral("[%1 entries]").arg(value.size());
    // Without indentation the dump stays on one line, and the replace handler puts a substitute
    // for invalid UTF-8 where the default one would throw. The cut to 200 comes before the
    // escaping, so the shown text can be somewhat longer.
    const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    return text_safety::escape_controls(QString::fromStdString(text).left(200));
}

void bad_value(const Member& s, const QString& why, const QString& used, const json& value, const Complain& complain)
{
    // All four texts go in by one call, so a "%1" inside the user's value is left as it is. A
    // stored 5000 for max_file_mb gives "max_file_mb is not a whole number of MB from 1 to 2047;
    // ClamAV's own limit is used: 5000".
    complain(BAD_VALUE.arg(QString::fromLatin1(s.name), why, used, shown(value, s.lists_counted)));
}

QString quoted(const char* text)
{
    return QStringLiteral("\"%1\"").arg(QString::fromLatin1(text));
}

// `is not "a", "b" or "c"`
QString choice_rule(const Member& s)
{
    QStringList all;
    for (const char* c : s.choices)
        all << quoted(c);
    // Needs at least one choice, since takeLast may not be called on an empty list. It is taken
    // off before the join so that it appears only after "or".
    const QString last = all.takeLast();
    return QStringLiteral("is not %1 or %2").arg(all.join(QStringLiteral(", ")), last);
}

}

const Member& member(Key key)
{
    // at() throws for a key beyond the last row, and the comparison below catches rows that were
    // swapped or left out in the middle.
    const Member& s = table().at(static_cast<std::size_t>(key));
    if (s.key != key)
        qFatal("setting %s out of its place in the table", s.name);
    return s;
}

QString name(Key key)
{
    return QString::fromLatin1(member(key).name);
}

std::optional<QString> read_path(const json& doc, Key key, const Complain& complain)
{
    const Member& s = checked(key, Type::Path);
    const auto it = doc.find(s.name);
    // A value that is not text counts as not set and gives no console line; only a control
    // character does.
    if (it == doc.end() || !it->is_string())
        return std::nullopt;
    const QString value = from_std(it->get<std::string>());
    // A line break in a path would become a directive of its own in the
    // updater's file; such a value counts as not set.
    if (text_safety::has_control_chars(value)) {
        complain(CONTROL_IN_PATH.arg(QString::fromLatin1(s.name), text_safety::escape_controls(value)));
        return std::nullopt;
    }
    return value;
}

// Returns the position in `choices`, which callers can use as the number of the matching enum
// value. The comparison is exact, so "Auto" is refused although "auto" is known, and position 0 is
// used.
int read_choice(const json& doc, Key key, const Complain& complain)
{
    const Member& s = checked(key, Type::Choice);
    const auto it = doc.find(s.name);
    if (it == doc.end())
        return 0;
    if (it->is_string()) {
        const std::string& value = it->get_ref<const std::string&>();
        for (std::size_t i = 0; i < s.choices.size(); ++i)
            if (value == s.choices[i])
                return int(i);
    }
    bad_value(s, choice_rule(s), quoted(s.choices.front()), *it, complain);
    return 0;
}

bool read_flag(const json& doc, Key key, const Complain& complain)
{
    const Member& s = checked(key, Type::Flag);
    const auto it = doc.find(s.name);
    if (it == doc.end())
        return s.flag_default;
    if (it->is_boolean())
        return it->get<bool>();
    bad_value(s, QStringLiteral("is not true or false"),
              s.flag_default ? QStringLiteral("true") : QStringLiteral("false"), *it, complain);
    return s.flag_default;
}

std::optional<int> read_number(const json& doc, Key key, const Complain& complain)
{
    const Member& s = checked(key, Type::Number);
    const auto it = doc.find(s.name);
    // A missing member is no error, and neither is null where the key has no default.
    if (it == doc.end() || (it->is_null() && !s.number_default))
        return s.number_default;
    if (it->is_number_integer()) {
        // Unsigned values beyond the signed range are out of range as well.
        const bool fits = it->is_number_unsigned() ? it->get<std::uint64_t>() <= static_cast<std::uint64_t>(s.max)
                                                   : it->get<std::int64_t>() <= s.max;
        if (fits && it->get<std::int64_t>() >= s.min)
            return static_cast<int>(it->get<std::int64_t>());
    }
    const QString why = QStringLiteral("is not a whole number of %1 from %2 to %3")
                            .arg(QString::fromLatin1(s.unit))
                            .arg(s.min)
                            .arg(s.max);
    bad_value(s, why, s.number_default ? QString::number(*s.number_default) : QString::fromLatin1(s.unset_text), *it,
              complain);
    return s.number_default;
}

QStringList read_list(const json& doc, Key key, const Complain& complain)
{
    const Member& s = checked(key, Type::List);
    const auto it = doc.find(s.name);
    if (it == doc.end())
        return {};
    // One bad entry drops the whole list, not just itself. For the caller the result looks like an
    // empty list; only the complaint tells the difference.
    const auto refuse = [&](const QString& why, const json& value) {
        bad_value(s, why, QString::fromLatin1(s.unset_text), value, complain);
        return QStringList();
    };
    if (!it->is_array())
        return refuse(QString::fromLatin1(s.list_rule), *it);
    // Counts the entries as stored, before duplicates are dropped; exactly max_entries is still
    // allowed.
    if (it->size() > static_cast<std::size_t>(s.max_entries))
        return refuse(QStringLiteral("holds more than %1 entries").arg(s.max_entries), *it);
    QStringList entries;
    for (const json& entry : *it) {
        if (!entry.is_string())
            return refuse(QStringLiteral("holds an entry that is not text"), entry);
        const QString text = from_std(entry.get_ref<const std::string&>());
        if (s.entry_problem)
            if (const auto why = s.entry_problem(text))
                return refuse(*why, entry);
        // A repeated entry is skipped without a complaint, and the first one keeps its place.
        if (!entries.contains(text))
            entries << text;
    }
    return entries;
}

std::optional<json> read_group(const json& doc, Key key)
{
    const Member& s = checked(key, Type::Group);
    const auto it = doc.find(s.name);
    if (it == doc.end())
        return std::nullopt;
    // Handed over as a copy without any test, so it may be null, a number or a list; the owner of
    // the group must check that it is an object.
    return *it;
}

void write_path(json& doc, Key key, const QString& value)
{
    doc[checked(key, Type::Path).name] = to_std(value);
}

void write_choice(json& doc, Key key, int index)
{
    const Member& s = checked(key, Type::Choice);
    // An index outside the choices makes at() throw before anything is stored; a negative one
    // becomes a huge number and fails the same way.
    doc[s.name] = s.choices.at(static_cast<std::size_t>(index));
}

void write_flag(json& doc, Key key, bool value)
{
    doc[checked(key, Type::Flag).name] = value;
}

void write_number(json& doc, Key key, std::optional<int> value)
{
    const char* name = checked(key, Type::Number).name;
    if (value)
        doc[name] = *value;
    else
        doc.erase(name);
}

void write_list(json& doc, Key key, const QStringList& value)
{
    // Started as an array so that an empty list is stored as [] and not as null, which read_list
    // would refuse.
    json list = json::array();
    for (const QString& entry : value)
        list.push_back(to_std(entry));
    doc[checked(key, Type::List).name] = list;
}

void write_group(json& doc, Key key, const json& value)
{
    doc[checked(key, Type::Group).name] = value;
}

}
