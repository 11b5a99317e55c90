#include "history/history_record.h"

#include <QRandomGenerator>
#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace history {

namespace {

constexpr int FORMAT_VERSION = 1;

std::string to_std(const QString& text)
{
    return text.toStdString();
}

QString from_std(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string base64(const file_ops::NativePath& path)
{
    return path.raw().toBase64().toStdString();
}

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
    json array = json::array();
    for (const QString& s : list)
        array.push_back(to_std(s));
    return array;
}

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

QString text_of(const json& object, const char* member)
{
    const auto it = object.find(member);
    return it != object.end() && it->is_string() ? from_std(it->get_ref<const std::string&>()) : QString();
}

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

template <typename E, std::size_t N>
std::optional<E> from_table(const QString& name, const std::pair<E, const char*> (&table)[N])
{
    for (const auto& [value, text] : table)
        if (name == QLatin1String(text))
            return value;
    return std::nullopt;
}

template <typename E, std::size_t N>
QString name_in(E value, const std::pair<E, const char*> (&table)[N])
{
    for (const auto& [v, text] : table)
        if (v == value)
            return QString::fromLatin1(text);
    return QString();
}

const std::pair<RunKind, const char*> KIND_NAMES[] = {
    {RunKind::FileScan, "file_scan"},     {RunKind::FolderScan, "folder_scan"},
    {RunKind::TargetsScan, "targets_scan"}, {RunKind::QuickScan, "quick_scan"},
    {RunKind::Update, "update"},
};
const std::pair<Origin, const char*> ORIGIN_NAMES[] = {
    {Origin::Window, "window"}, {Origin::CommandLine, "command_line"}, {Origin::Schedule, "schedule"}};
const std::pair<Outcome, const char*> OUTCOME_NAMES[] = {
    {Outcome::Done, "klar"}, {Outcome::Failed, "misslyckades"}, {Outcome::Stopped, "avbruten"}};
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

QString kind_name(RunKind kind) { return name_in(kind, KIND_NAMES); }
QString origin_name(Origin origin) { return name_in(origin, ORIGIN_NAMES); }
QString outcome_name(Outcome outcome) { return name_in(outcome, OUTCOME_NAMES); }
QString action_name(ActionKind action) { return name_in(action, ACTION_NAMES); }
std::optional<RunKind> kind_from_name(const QString& name) { return from_table(name, KIND_NAMES); }
std::optional<Origin> origin_from_name(const QString& name) { return from_table(name, ORIGIN_NAMES); }
std::optional<Outcome> outcome_from_name(const QString& name) { return from_table(name, OUTCOME_NAMES); }
std::optional<ActionKind> action_from_name(const QString& name) { return from_table(name, ACTION_NAMES); }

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

bool is_scan(RunKind kind)
{
    return kind != RunKind::Update;
}

QString new_run_id()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

QString time_text(const QDateTime& utc)
{
    return utc.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime time_from_text(const QString& text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime();
}

QByteArray to_line(const RunRecord& run)
{
    json detections = json::array();
    for (const Detection& d : run.detections)
        detections.push_back({{"path", base64(d.path)}, {"shown", to_std(d.shown_path())}, {"signature", to_std(d.signature)}});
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
        {"shown", to_std(action.path.display())},
        {"signature", to_std(action.signature)},
    };
    if (!action.item_id.isEmpty())
        object["item"] = to_std(action.item_id);
    if (!action.run_id.isEmpty())
        object["run"] = to_std(action.run_id);
    return dump(object);
}

ParsedLine parse_line(const QByteArray& line)
{
    ParsedLine parsed;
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
        parsed.action = std::move(action);
        return parsed;
    }
    parsed.error = QStringLiteral("okänd posttyp");
    return parsed;
}

QDateTime record_time(const QByteArray& line)
{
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
