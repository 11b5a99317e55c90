/*
 * Turns runs and actions into single JSON lines and back, and holds the names and display texts of
 * their kinds. to_line writes a record and parse_line reads either type in full, giving a run, an
 * action or an error text. quick_run_summary reads the lines of runs without detections by
 * searching for the members directly, and depends on the compact form that dump produces. A
 * detection's state is not stored with its run: it starts as in place, and state_after tells what
 * each later action makes of it.
 */
#include "history/history_record.h"
#include "utils/text_safety.h"

#include <QRandomGenerator>
#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace history {

namespace {

// Written as "v" into every record. quick_run_summary compares with the character '1' on its own,
// so after a change here alone it would decline the new lines and leave them to the slower
// parse_line.
constexpr int FORMAT_VERSION = 1;

std::string to_std(const QString& text)
{
    return text.toStdString();
}

QString from_std(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A path is raw bytes and need not be valid UTF-8, which JSON text requires. Base64 carries the
// bytes unchanged.
std::string base64(const file_ops::NativePath& path)
{
    return path.raw().toBase64().toStdString();
}

// Gives nothing for a value that is not a string, is not clean base64 or decodes to no bytes.
// Strict decoding matters: skipping a bad character would yield a different path.
std::optional<file_ops::NativePath> path_from(const json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    const auto raw = QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (!raw || raw.decoded.isEmpty())
        return std::nullopt;
    return file_ops::NativePath::from_raw(raw.decoded);
}

json strings(const QStringList& list)
{
    // Started as an array so that an empty list is written as [] and not as null, which
    // read_strings would refuse.
    json array = json::array();
    for (const QString& s : list)
        array.push_back(to_std(s));
    return array;
}

// A missing member counts as an empty list; a member of the wrong type fails. On failure out may
// already hold some of the strings, so the caller has to drop the record.
bool read_strings(const json& object, const char* member, QStringList& out)
{
    const auto it = object.find(member);
    if (it == object.end())
        return true;
    if (!it->is_array())
        return false;
    for (const json& s : *it) {
        if (!s.is_string())
            return false;
        out << from_std(s.get_ref<const std::string&>());
    }
    return true;
}

// A missing member and one of another type both give an empty string; the caller decides whether
// the text was required.
QString text_of(const json& object, const char* member)
{
    const auto it = object.find(member);
    return it != object.end() && it->is_string() ? from_std(it->get_ref<const std::string&>()) : QString();
}

// A number with a fraction is not an integer to the library and gives 0, as a missing member does.
qint64 number_of(const json& object, const char* member)
{
    const auto it = object.find(member);
    return it != object.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

QByteArray dump(const json& object)
{
    // Every text here came from a QString and is valid UTF-8; replacing keeps
    // a line whole should one not be.
    const std::string text = object.dump(-1, ' ', false, json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

// The comparison is exact, including case; an unknown name gives nothing, and the caller chooses
// between refusing the record and using a default.
template <typename E, std::size_t N>
std::optional<E> from_table(const QString& name, const std::pair<E, const char*> (&table)[N])
{
    for (const auto& [value, text] : table)
        if (name == QString::fromUtf8(text))
            return value;
    return std::nullopt;
}

template <typename E, std::size_t N>
QString name_in(E value, const std::pair<E, const char*> (&table)[N])
{
    for (const auto& [v, text] : table)
        if (v == value)
            return QString::fromUtf8(text);
    return QString();
}

// These names are what the file stores. Renaming one makes lines already written unreadable; a new
// kind needs an entry here, or it is written as an empty name that parse_line refuses.
const std::pair<RunKind, const char*> KIND_NAMES[] = {
    {RunKind::FileScan, "file_scan"},   {RunKind::FolderScan, "folder_scan"}, {RunKind::TargetsScan, "targets_scan"},
    {RunKind::QuickScan, "quick_scan"}, {RunKind::Update, "update"},
};
const std::pair<Origin, const char*> ORIGIN_NAMES[] = {{Origin::Window, "window"},
                                                       {Origin::CommandLine, "command_line"},
                                                       {Origin::Schedule, "schedule"}};
// Stored names that outcome_text also shows to the user, so rewording the display changes the file
// format with it.
const std::pair<Outcome, const char*> OUTCOME_NAMES[] = {{Outcome::Done, "klar"},
                                                         {Outcome::Failed, "misslyckades"},
                                                         {Outcome::Stopped, "avbruten"},
                                                         {Outcome::Incomplete, "ofullständig"}};
const std::pair<ActionKind, const char*> ACTION_NAMES[] = {
    {ActionKind::Quarantined, "quarantined"},
    {ActionKind::Restored, "restored"},
    {ActionKind::Deleted, "deleted"},
    {ActionKind::RemovedFromQuarantine, "removed_from_quarantine"},
};

}

QString kind_text(RunKind kind)
{
    switch (kind) {
    case RunKind::FileScan:
        return QStringLiteral("Filskanning");
    case RunKind::FolderScan:
        return QStringLiteral("Mappskanning");
    case RunKind::TargetsScan:
        return QStringLiteral("Skanning av flera mål");
    case RunKind::QuickScan:
        return QStringLiteral("Snabbskanning");
    case RunKind::Update:
        return QStringLiteral("Uppdatering");
    }
    return QString();
}

QString origin_text(Origin origin)
{
    switch (origin) {
    case Origin::Window:
        return QStringLiteral("fönstret");
    case Origin::CommandLine:
        return QStringLiteral("kommandoraden");
    case Origin::Schedule:
        return QStringLiteral("schemat");
    }
    return QString();
}

QString outcome_text(Outcome outcome)
{
    return outcome_name(outcome);
}

QString state_text(DetectionState state)
{
    switch (state) {
    case DetectionState::InPlace:
        return QStringLiteral("kvar på sin plats");
    case DetectionState::Quarantined:
        return QStringLiteral("i karantän");
    case DetectionState::Restored:
        return QStringLiteral("återställd");
    case DetectionState::Deleted:
        return QStringLiteral("raderad");
    case DetectionState::RemovedFromQuarantine:
        return QStringLiteral("raderad ur karantänen");
    }
    return QString();
}

// The destination is added only for a restored file with a recorded one. to_line leaves it out
// when the file went back to its own path, and the text then ends after the state.
QString shown_state(const Detection& detection)
{
    QString text = state_text(detection.state);
    if (detection.state == DetectionState::Restored && !detection.restored_to.empty())
        text += QStringLiteral(" till ") + text_safety::escape_path(detection.restored_to);
    return text;
}

QString kind_name(RunKind kind)
{
    return name_in(kind, KIND_NAMES);
}
QString origin_name(Origin origin)
{
    return name_in(origin, ORIGIN_NAMES);
}
QString outcome_name(Outcome outcome)
{
    return name_in(outcome, OUTCOME_NAMES);
}
QString action_name(ActionKind action)
{
    return name_in(action, ACTION_NAMES);
}
std::optional<RunKind> kind_from_name(const QString& name)
{
    return from_table(name, KIND_NAMES);
}
std::optional<Origin> origin_from_name(const QString& name)
{
    return from_table(name, ORIGIN_NAMES);
}
std::optional<Outcome> outcome_from_name(const QString& name)
{
    return from_table(name, OUTCOME_NAMES);
}
std::optional<ActionKind> action_from_name(const QString& name)
{
    return from_table(name, ACTION_NAMES);
}

DetectionState state_after(ActionKind action)
{
    switch (action) {
    case ActionKind::Quarantined:
        return DetectionState::Quarantined;
    case ActionKind::Restored:
        return DetectionState::Restored;
    case ActionKind::Deleted:
        return DetectionState::Deleted;
    case ActionKind::RemovedFromQuarantine:
        return DetectionState::RemovedFromQuarantine;
    }
    return DetectionState::InPlace;
}

// Anything but an update counts as a scan, so a new kind is one too unless it is excluded here.
bool is_scan(RunKind kind)
{
    return kind != RunKind::Update;
}

// Sixteen hex digits hold exactly 64 bits, so the list can keep the id as a quint64 and write it
// out again without loss.
QString new_run_id()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

// Converting to UTC first gives the ending Z and a fixed length of 24 characters, the one form
// epoch_ms_of accepts.
QString time_text(const QDateTime& utc)
{
    return utc.toUTC().toString(Qt::ISODateWithMs);
}

// Text that is not a time gives an invalid QDateTime, which parse_line tests for.
QDateTime time_from_text(const QString& text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime();
}

QByteArray to_line(const RunRecord& run)
{
    // An explicit array, so that a run without findings contains "detections":[], the exact text
    // quick_run_summary looks for. The shown path is not read back; parse_line takes the path from
    // the base64 member.
    json detections = json::array();
    for (const Detection& d : run.detections)
        detections.push_back(
            {{"path", base64(d.path)}, {"shown", to_std(d.shown_path())}, {"signature", to_std(d.signature)}});
    json object = {
        {"v", FORMAT_VERSION},
        {"type", "run"},
        {"id", to_std(run.id)},
        {"started", to_std(time_text(run.started))},
        {"ended", to_std(time_text(run.ended))},
        {"kind", to_std(kind_name(run.kind))},
        {"origin", to_std(origin_name(run.origin))},
        {"targets", strings(run.targets)},
        {"engine", to_std(run.engine)},
        {"signatures", strings(run.signature_versions)},
        {"files", run.files_scanned},
        {"bytes", run.bytes_scanned},
        {"not_scanned", strings(run.not_scanned)},
        {"detections", detections},
        {"outcome", to_std(outcome_name(run.outcome))},
        {"status", to_std(run.status)},
    };
    return dump(object);
}

QByteArray to_line(const ActionRecord& action)
{
    json object = {
        {"v", FORMAT_VERSION},
        {"type", "action"},
        {"at", to_std(time_text(action.at))},
        {"action", to_std(action_name(action.action))},
        {"path", base64(action.path)},
        {"shown", to_std(text_safety::escape_path(action.path))},
        {"signature", to_std(action.signature)},
    };
    // The optional members are left out when there is nothing to say, and reading them back gives
    // empty values. A destination equal to the original path is left out too, so after reading, an
    // empty restored_to can also mean the original place.
    if (!action.item_id.isEmpty())
        object["item"] = to_std(action.item_id);
    if (!action.run_id.isEmpty())
        object["run"] = to_std(action.run_id);
    if (!action.restored_to.empty() && action.restored_to != action.path) {
        object["to"] = base64(action.restored_to);
        object["to_shown"] = to_std(text_safety::escape_path(action.restored_to));
    }
    return dump(object);
}

namespace {

// Whether the last character that is not white space closes a JSON object.
bool ends_like_an_object(const QByteArray& line)
{
    for (qsizetype i = line.size() - 1; i >= 0; --i) {
        const char c = line.at(i);
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return c == '}';
    }
    return false;
}

}

// Sets one of run, action or error. The version member is not looked at, and a record is accepted
// whole or refused whole, with a text saying what was missing.
ParsedLine parse_line(const QByteArray& line)
{
    ParsedLine parsed;
    // A line cut short ends without the record's closing brace: said at
    // once, without parsing what can be megabytes of a torn text.
    if (!ends_like_an_object(line)) {
        parsed.error = QStringLiteral("ingen JSON-post");
        return parsed;
    }
    // The last argument turns exceptions off: malformed text comes back as a discarded value,
    // tested next.
    const json object = json::parse(line.constBegin(), line.constEnd(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        parsed.error = QStringLiteral("ingen JSON-post");
        return parsed;
    }
    const QString type = text_of(object, "type");
    if (type == QLatin1String("run")) {
        RunRecord run;
        run.id = text_of(object, "id");
        run.started = time_from_text(text_of(object, "started"));
        run.ended = time_from_text(text_of(object, "ended"));
        const auto kind = kind_from_name(text_of(object, "kind"));
        const auto origin = origin_from_name(text_of(object, "origin"));
        const auto outcome = outcome_from_name(text_of(object, "outcome"));
        // The origin is not among the required members; an unknown one falls back to the window
        // below.
        if (run.id.isEmpty() || !run.started.isValid() || !run.ended.isValid() || !kind || !outcome) {
            parsed.error = QStringLiteral("en körning utan id, tider, slag eller utfall");
            return parsed;
        }
        run.kind = *kind;
        run.origin = origin.value_or(Origin::Window);
        run.outcome = *outcome;
        run.engine = text_of(object, "engine");
        run.status = text_of(object, "status");
        run.files_scanned = number_of(object, "files");
        run.bytes_scanned = number_of(object, "bytes");
        if (!read_strings(object, "targets", run.targets) || !read_strings(object, "signatures", run.signature_versions)
            || !read_strings(object, "not_scanned", run.not_scanned)) {
            parsed.error = QStringLiteral("en lista som inte är text");
            return parsed;
        }
        // A missing list means no detections, but a single entry without a readable path refuses
        // the run, so that it does not appear with fewer findings than it had.
        if (const auto it = object.find("detections"); it != object.end() && it->is_array()) {
            for (const json& d : *it) {
                const auto path = d.is_object() && d.contains("path") ? path_from(d["path"]) : std::nullopt;
                if (!path) {
                    parsed.error = QStringLiteral("ett fynd utan sökväg");
                    return parsed;
                }
                run.detections << Detection{*path, text_of(d, "signature"), DetectionState::InPlace, {}};
            }
        }
        parsed.run = std::move(run);
        return parsed;
    }
    if (type == QLatin1String("action")) {
        ActionRecord action;
        action.at = time_from_text(text_of(object, "at"));
        const auto kind = action_from_name(text_of(object, "action"));
        // The presence test is needed because looking up a missing key with [] on a const object
        // is undefined.
        const auto path = object.contains("path") ? path_from(object["path"]) : std::nullopt;
        if (!action.at.isValid() || !kind || !path) {
            parsed.error = QStringLiteral("en åtgärd utan tid, slag eller sökväg");
            return parsed;
        }
        action.action = *kind;
        action.path = *path;
        action.signature = text_of(object, "signature");
        action.item_id = text_of(object, "item");
        action.run_id = text_of(object, "run");
        // A destination that cannot be decoded leaves the path empty, and the action itself still
        // counts.
        if (object.contains("to"))
            action.restored_to = path_from(object["to"]).value_or(file_ops::NativePath());
        parsed.action = std::move(action);
        return parsed;
    }
    parsed.error = QStringLiteral("okänd posttyp");
    return parsed;
}

namespace {

// "2026-06-01T10:00:00.000Z" as written by time_text, to milliseconds since
// the epoch; false for any other form.
bool epoch_ms_of(const char* p, const char* end, qint64& ms)
{
    // The length is tested first, which makes the fixed positions after it valid. Text beyond the
    // 24 characters is not examined here; time_member checks what follows.
    if (end - p < 24 || p[4] != '-' || p[7] != '-' || p[10] != 'T' || p[13] != ':' || p[16] != ':' || p[19] != '.'
        || p[23] != 'Z')
        return false;
    const auto number = [p](int at, int digits, int& out) {
        out = 0;
        for (int i = 0; i < digits; ++i) {
            const char c = p[at + i];
            if (c < '0' || c > '9')
                return false;
            out = out * 10 + (c - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s, milli;
    if (!number(0, 4, y) || !number(5, 2, mo) || !number(8, 2, d) || !number(11, 2, h) || !number(14, 2, mi)
        || !number(17, 2, s) || !number(20, 3, milli) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59
        || s > 60)
        return false;
    // Days since 1970-01-01 of a civil date.
    y -= mo <= 2;
    // The year is counted from March, so a leap day falls at its end, and years are grouped in
    // eras of 400. For 2026-06-01 this gives era 5 and year 26 of the era.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Months from March repeat 31, 30, 31, 30, 31 days, 153 in five, which the integer division
    // reproduces. June is month 3 here: (459 + 2) / 5 = 92, the days of March, April and May.
    const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 lie between 0000-03-01 and 1970-01-01. For the example, 5
    // * 146097 + 9588 - 719468 = 20605.
    const qint64 days = qint64(era) * 146097 + doe - 719468;
    // The sum is 64-bit because days is: 20605 days and 10 hours come to 1780308000000 ms, far
    // beyond an int.
    ms = ((days * 24 + h) * 60 + mi) * 60'000LL + s * 1000LL + milli;
    return true;
}

// The JSON string that starts after the quote at `p`, decoded; `p` ends
// after its closing quote. False when it is not a well-formed string.
bool read_string(const char*& p, const char* end, QString& out)
{
    QByteArray bytes;
    // Start of the stretch not yet copied. Plain characters are passed over and appended together
    // when an escape or the closing quote is met.
    const char* run = p;
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            bytes.append(run, p - run);
            ++p;
            out = QString::fromUtf8(bytes);
            return true;
        }
        // JSON does not allow raw control characters in a string. The cast keeps UTF-8 bytes from
        // 0x80 up from looking negative, and so below 0x20, where char is signed.
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
        if (c != '\\') {
            ++p;
            continue;
        }
        bytes.append(run, p - run);
        // Both the backslash and the letter after it must be there before p[1] is read.
        if (end - p < 2)
            return false;
        const char e = p[1];
        p += 2;
        switch (e) {
        case '"':
            bytes += '"';
            break;
        case '\\':
            bytes += '\\';
            break;
        case '/':
            bytes += '/';
            break;
        case 'b':
            bytes += '\b';
            break;
        case 'f':
            bytes += '\f';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'u': {
            const auto unit = [&](char16_t& u) {
                if (end - p < 4)
                    return false;
                bool ok = false;
                u = char16_t(QByteArray(p, 4).toUShort(&ok, 16));
                p += 4;
                return ok;
            };
            char16_t units[2];
            if (!unit(units[0]))
                return false;
            qsizetype n = 1;
            if (QChar::isHighSurrogate(units[0]) && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
                p += 2;
                if (!unit(units[1]))
                    return false;
                n = 2;
            }
            bytes += QString(reinterpret_cast<const QChar*>(units), n).toUtf8();
            break;
        }
        default:
            return false;
        }
        // The next plain stretch begins after the escape, whose decoded form is already in bytes.
        run = p;
    }
    return false;
}

// Where the value of a top-level member starts: just after `"name":`.
const char* member(const QByteArray& line, const char* key)
{
    // Takes the first match. The key is passed with its quotes and colon, and the result points at
    // the value, or is null when the key is absent.
    const qsizetype at = line.indexOf(key);
    return at < 0 ? nullptr : line.constData() + at + qstrlen(key);
}

bool string_member(const QByteArray& line, const char* key, QString& out)
{
    const char* p = member(line, key);
    const char* end = line.constData() + line.size();
    // The tests run left to right: the opening quote is consumed only after p is known to lie
    // inside the line.
    return p && p < end && *p++ == '"' && read_string(p, end, out);
}

bool time_member(const QByteArray& line, const char* key, qint64& ms)
{
    const char* p = member(line, key);
    const char* end = line.constData() + line.size();
    // The quote right after the 24 characters shows that the time is the whole string and not the
    // beginning of a longer one.
    return p && p < end && *p++ == '"' && epoch_ms_of(p, end, ms) && p + 24 < end && p[24] == '"';
}

}

// No result means that this reader declines the line, not that the line is bad; take_line then
// gives it to parse_line. A line with spaces between its tokens, for example, is declined.
std::optional<RunSummary> quick_run_summary(const QByteArray& line)
{
    // A key's name in quotes followed by a colon cannot occur inside a
    // string, where every quote is escaped: the search finds the members.
    if (!line.startsWith("{\"") || !line.endsWith('}') || !line.contains("\"type\":\"run\"")
        || !line.contains("\"detections\":[]"))
        return std::nullopt;
    const char* version = member(line, "\"v\":");
    // The character after the 1 is checked so that a version such as 10 is not taken for 1.
    if (!version || version[0] != '1' || (version[1] != ',' && version[1] != '}'))
        return std::nullopt;
    RunSummary s;
    QString kind;
    QString outcome;
    // The searches are independent, so the order of the members in the line does not matter. An
    // empty id is refused, as in parse_line.
    if (!string_member(line, "\"id\":", s.id) || s.id.isEmpty() || !time_member(line, "\"started\":", s.started_ms)
        || !time_member(line, "\"ended\":", s.ended_ms) || !string_member(line, "\"kind\":", kind)
        || !string_member(line, "\"outcome\":", outcome) || !string_member(line, "\"status\":", s.status))
        return std::nullopt;
    const auto k = kind_from_name(kind);
    const auto o = outcome_from_name(outcome);
    if (!k || !o)
        return std::nullopt;
    s.kind = *k;
    s.outcome = *o;
    // The key includes the opening bracket, so p stands at the first string or, for an empty list,
    // at the closing bracket, and the loop ends at once.
    const char* p = member(line, "\"targets\":[");
    const char* end = line.constData() + line.size();
    if (!p)
        return std::nullopt;
    while (p < end && *p != ']') {
        QString target;
        if (*p++ != '"' || !read_string(p, end, target))
            return std::nullopt;
        s.targets << target;
        if (p < end && *p == ',')
            ++p;
    }
    // The line ran out before the list was closed.
    if (p >= end)
        return std::nullopt;
    return s;
}

// For a run the time is its end and for an action the moment it was done. A torn line, broken
// JSON, an unknown type or a bad time gives an invalid QDateTime, which the caller has to test
// for.
QDateTime record_time(const QByteArray& line)
{
    if (!ends_like_an_object(line))
        return {};
    const json object = json::parse(line.constBegin(), line.constEnd(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return {};
    const QString type = text_of(object, "type");
    if (type == QLatin1String("run"))
        return time_from_text(text_of(object, "ended"));
    if (type == QLatin1String("action"))
        return time_from_text(text_of(object, "at"));
    return {};
}

}
