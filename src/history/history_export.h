#pragma once
#include "history/history_record.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QString>

// The runs written out for other programs: CSV for spreadsheets, JSON for
// everything else.
namespace history {

// How a spreadsheet reads a CSV: the field separator and the decimal sign.
// Where decimals are written with a comma (Swedish and most of Europe), the
// spreadsheets split fields at semicolons.
struct CsvFormat {
    QChar separator = QLatin1Char(',');
    QChar decimal = QLatin1Char('.');
    bool operator==(const CsvFormat&) const = default;
};
inline constexpr CsvFormat POINT_AND_COMMA{QLatin1Char(','), QLatin1Char('.')};
inline constexpr CsvFormat COMMA_AND_SEMICOLON{QLatin1Char(';'), QLatin1Char(',')};
// The format a spreadsheet in `locale` expects.
CsvFormat csv_format_for(const QLocale& locale);

// One row per detection, and one for a run without any. UTF-8 with a byte
// order mark, fields split by the format's separator, every field quoted,
// decimals with the format's sign, rows ended by CRLF. Paths
// are shown as the program shows them (control characters and bytes that
// are not UTF-8 escaped). A field that begins with = + - @ or a tab or
// carriage return gets a leading apostrophe, so that a spreadsheet shows it
// as text instead of running it as a formula.
QByteArray to_csv(const QList<RunRecord>& runs, const CsvFormat& format = POINT_AND_COMMA);
// The CSV's header row, in order.
QStringList csv_header();
// A field as the CSV holds it (before quoting).
QString csv_field(const QString& text);

// An array of the runs with everything on record: times in UTC (ISO 8601),
// each detection's path as shown and as its raw bytes in base64, and its
// current state.
QByteArray to_json(const QList<RunRecord>& runs);

// Writes `bytes` to `path` whole or not at all; false with the reason.
bool write_export(const QString& path, const QByteArray& bytes, QString* error);

// The local time as the window and the CSV show it: "2026-06-01 12:00:00".
QString shown_time(const QDateTime& utc);
// "1 min 05 s", "42 s", "2 h 03 min".
QString shown_duration(qint64 ms);

}
