/*
 * Builds the run history as CSV or JSON wholly in memory and writes the finished bytes to a file
 * in one go. The CSV is meant for reading: local times, shown texts and one flat row per detection
 * with the run's fields repeated. The JSON is meant for programs: UTC times, fixed names beside
 * the shown texts, and detections nested in their run. The functions share no state, so the
 * builders can be called in any order before write_export() takes their result.
 */
#include "history/history_export.h"
#include "utils/text_safety.h"

#include <QSaveFile>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace history {

namespace {

using ojson = nlohmann::ordered_json;

// Gives UTF-8, which is what the JSON library expects its strings to be.
std::string to_std(const QString& text)
{
    return text.toStdString();
}

// Starts from an explicit array, so an empty list is written as [] and not as null.
ojson strings(const QStringList& list)
{
    ojson array = ojson::array();
    for (const QString& s : list)
        array.push_back(to_std(s));
    return array;
}

// The formula guard goes first, then quotes are doubled, then the field is wrapped: =A"1 becomes
// '=A"1, then '=A""1, and is written as "'=A""1".
QString quoted(const QString& field)
{
    QString text = csv_field(field);
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The result may contain the CSV's own separator, as with semicolons; it stays one field because
// every field is quoted.
QString joined(const QStringList& list)
{
    return list.join(QStringLiteral("; "));
}

}

QString shown_time(const QDateTime& utc)
{
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString shown_duration(qint64 ms)
{
    // Rounded to the nearest second before a unit is chosen, so 59600 ms is 60 s and reads "1 min
    // 00 s", never "60 s". A negative time counts as 0.
    const qint64 s = std::max<qint64>(0, (ms + 500) / 1000);
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
    // From an hour on the seconds are dropped, not rounded: 7399 s gives 2 h and 199 s left, shown
    // as "2 h 03 min".
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60, 2, 10, QLatin1Char('0'));
}

CsvFormat csv_format_for(const QLocale& locale)
{
    return locale.decimalPoint() == QStringLiteral(",") ? COMMA_AND_SEMICOLON : POINT_AND_COMMA;
}

// The order must match to_csv(): the first fourteen columns are its run_fields, the last five the
// detection's four and the run's id.
QStringList csv_header()
{
    return {QStringLiteral("Start"),        QStringLiteral("Slut"),
            QStringLiteral("Tid (s)"),      QStringLiteral("Slag"),
            QStringLiteral("Startad från"), QStringLiteral("Mål"),
            QStringLiteral("Utfall"),       QStringLiteral("Status"),
            QStringLiteral("Motor"),        QStringLiteral("Signaturer"),
            QStringLiteral("Filer"),        QStringLiteral("Data (byte)"),
            QStringLiteral("Hot"),          QStringLiteral("Kunde inte skannas"),
            QStringLiteral("Fil med hot"),  QStringLiteral("Signatur"),
            QStringLiteral("Tillstånd"),    QStringLiteral("Återställd till"),
            QStringLiteral("Körningens id")};
}

QString csv_field(const QString& text)
{
    // An empty text has no first character to look at. Only the first one decides: "-5" becomes
    // "'-5", while "a-5" is left alone.
    if (!text.isEmpty()) {
        const QChar first = text.front();
        if (first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
            || first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r'))
            return QLatin1Char('\'') + text;
    }
    return text;
}

QByteArray to_csv(const QList<RunRecord>& runs, const CsvFormat& format)
{
    QString out;
    const auto row = [&out, &format](const QStringList& fields) {
        QStringList q;
        q.reserve(fields.size());
        for (const QString& f : fields)
            q << quoted(f);
        out += q.join(format.separator) + QStringLiteral("\r\n");
    };
    // Seconds to the tenth, with the format's decimal sign.
    const auto seconds = [&format](qint64 ms) {
        // QString::number writes a point whatever the locale, so replacing it is enough: 1300 ms
        // gives "1.3", or "1,3" with a decimal comma.
        QString text = QString::number(double(std::max<qint64>(0, ms)) / 1000.0, 'f', 1);
        text.replace(QLatin1Char('.'), format.decimal);
        return text;
    };
    row(csv_header());
    for (const RunRecord& r : runs) {
        const QStringList run_fields{shown_time(r.started),
                                     shown_time(r.ended),
                                     seconds(r.duration_ms()),
                                     kind_text(r.kind),
                                     origin_text(r.origin),
                                     joined(r.targets),
                                     outcome_text(r.outcome),
                                     r.status,
                                     r.engine,
                                     joined(r.signature_versions),
                                     QString::number(r.files_scanned),
                                     QString::number(r.bytes_scanned),
                                     QString::number(r.detections.size()),
                                     joined(r.not_scanned)};
        // Four empty fields stand in for the detection, so that the id stays in the last column.
        if (r.detections.isEmpty()) {
            row(run_fields + QStringList{QString(), QString(), QString(), QString(), r.id});
            continue;
        }
        // A run with 3 detections gives 3 rows with the same file and byte counts; whoever sums
        // those columns must count each id once.
        for (const Detection& d : r.detections)
            row(run_fields
                + QStringList{d.shown_path(), d.signature, state_text(d.state),
                              d.state == DetectionState::Restored ? text_safety::escape_path(d.restored_to) : QString(),
                              r.id});
    }
    // The mark is put before the encoded bytes; without it some spreadsheets read the file in a
    // local code page and garble letters such as å.
    return QByteArrayLiteral("\xef\xbb\xbf") + out.toUtf8();
}

QByteArray to_json(const QList<RunRecord>& runs)
{
    ojson array = ojson::array();
    for (const RunRecord& r : runs) {
        ojson detections = ojson::array();
        for (const Detection& d : r.detections) {
            ojson one = {{"path", to_std(d.shown_path())},
                         {"path_raw_base64", d.path.raw().toBase64().toStdString()},
                         {"signature", to_std(d.signature)},
                         {"state", to_std(state_text(d.state))}};
            // Left out when there is no valid time, as the restore fields below are for a
            // detection that was not restored, so readers must treat these keys as optional.
            if (d.state_at.isValid())
                one["state_at"] = to_std(time_text(d.state_at));
            if (d.state == DetectionState::Restored && !d.restored_to.empty()) {
                one["restored_to"] = to_std(text_safety::escape_path(d.restored_to));
                one["restored_to_raw_base64"] = d.restored_to.raw().toBase64().toStdString();
            }
            detections.push_back(one);
        }
        array.push_back({
            {"id", to_std(r.id)},
            {"started", to_std(time_text(r.started))},
            {"ended", to_std(time_text(r.ended))},
            {"duration_ms", r.duration_ms()},
            {"kind", to_std(kind_name(r.kind))},
            {"kind_text", to_std(kind_text(r.kind))},
            {"origin", to_std(origin_name(r.origin))},
            {"targets", strings(r.targets)},
            {"engine", to_std(r.engine)},
            {"signatures", strings(r.signature_versions)},
            {"files_scanned", r.files_scanned},
            {"bytes_scanned", r.bytes_scanned},
            {"not_scanned", strings(r.not_scanned)},
            {"outcome", to_std(outcome_name(r.outcome))},
            {"status", to_std(r.status)},
            {"path_encoding", to_std(file_ops::path_encoding())},
            {"detections", detections},
        });
    }
    // Text that is not valid UTF-8 would make dump() throw by default; with replace, the bad bytes
    // become replacement characters and the export goes on. Letters beyond ASCII are written as
    // they are.
    const std::string text = array.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
    return QByteArray(text.data(), qsizetype(text.size()));
}

bool write_export(const QString& path, const QByteArray& bytes, QString* error)
{
    // QSaveFile writes to a temporary file and puts it in place at commit(). If opening, writing
    // or committing fails, a file already at the path keeps its old content. The reason is stored
    // only when the caller passed somewhere to put it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

}
