/*
 * Builds the three version lines of the About box. gather() asks the scanner and reads the
 * signature folder, then passes both to lines(), which puts a fixed text in place of whatever is
 * missing. pending_lines() gives the same three rows in the same order, so a finished answer can
 * replace them row by row.
 */
#include "scanner/about_versions.h"
#include "build_config.h"
#include "scanner/tool_process.h"

#include <QRegularExpression>
#include <algorithm>

namespace about_versions {

namespace {

const QString PROGRAM = QStringLiteral("Version %1");
const QString ENGINE = QStringLiteral("ClamAV %1");
const QString ENGINE_UNKNOWN = QStringLiteral("ClamAV: okänd version");
const QString ENGINE_NONE = QStringLiteral("ClamAV: inte konfigurerat");
const QString ENGINE_PENDING = QStringLiteral("ClamAV: …");
const QString SIGNATURES = QStringLiteral("Signaturer: %1");
const QString SIGNATURES_NONE = QStringLiteral("Signaturer: inga hittades");
const QString SIGNATURES_PENDING = QStringLiteral("Signaturer: …");

// The limit handed to the probe, in milliseconds; a scanner that does not answer ends up as
// ENGINE_UNKNOWN.
constexpr int PROBE_TIMEOUT_MS = 10'000;

QString program_line()
{
    return PROGRAM.arg(QLatin1String(TALVIK_VERSION));
}

}

QString engine_version(const QString& version_output)
{
    // The version must be followed by a slash or the end of the text: "ClamAV 1.5.0-rc/27500"
    // gives "1.5.0-rc", while "ClamAV 1.4.6 beta" gives nothing.
    static const QRegularExpression shape(QStringLiteral("^ClamAV (\\d+(?:\\.\\d+)*[0-9A-Za-z.+~-]*)(?:/|\\s*$)"));
    const auto m = shape.match(version_output.trimmed());
    return m.hasMatch() ? m.captured(1) : QString();
}

QString signatures_text(const QList<signature_info::Database>& databases)
{
    if (databases.isEmpty())
        return {};
    // The set changes by its daily part: that first, the rest by name.
    QList<signature_info::Database> sorted = databases;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        const bool da = a.name == QLatin1String("daily");
        const bool db = b.name == QLatin1String("daily");
        // If just one of the two is "daily" it goes first, otherwise the names decide: main,
        // daily, bytecode becomes daily, bytecode, main.
        return da != db ? da : a.name < b.name;
    });
    QStringList parts;
    QDateTime newest;
    for (const signature_info::Database& db : sorted) {
        parts << QStringLiteral("%1 %2").arg(db.name).arg(db.version);
        // Databases without a valid build date are still listed but do not count here. If none has
        // one, the parenthesis is left out.
        if (db.built.isValid() && (!newest.isValid() || db.built > newest))
            newest = db.built;
    }
    QString text = parts.join(QStringLiteral(", "));
    if (newest.isValid())
        text += QStringLiteral(" (%1)").arg(newest.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")));
    return text;
}

QStringList lines(const QString& engine, bool scanner_known, const QList<signature_info::Database>& databases)
{
    // Without a scanner the engine text is ignored. An empty text with a scanner means that it
    // gave no usable answer.
    const QString engine_line = !scanner_known ? ENGINE_NONE : engine.isEmpty() ? ENGINE_UNKNOWN : ENGINE.arg(engine);
    const QString signatures = signatures_text(databases);
    return {program_line(), engine_line, signatures.isEmpty() ? SIGNATURES_NONE : SIGNATURES.arg(signatures)};
}

QStringList pending_lines()
{
    return {program_line(), ENGINE_PENDING, SIGNATURES_PENDING};
}

QStringList gather(const QString& clamscan_path, const QString& signature_folder)
{
    QString engine;
    if (!clamscan_path.isEmpty()) {
        const auto outcome = tool_process::probe(clamscan_path, {QStringLiteral("--version")}, PROBE_TIMEOUT_MS);
        // Output from a run that failed or timed out is not parsed, so the engine stays empty and
        // shows as unknown.
        if (outcome.kind == tool_process::ProbeOutcome::Kind::Answered && outcome.result.exit_code == 0)
            engine = engine_version(outcome.result.stdout_text);
    }
    // The signatures are read even when no scanner is configured, as the two do not depend on each
    // other.
    return lines(engine, !clamscan_path.isEmpty(), signature_info::read_folder(signature_folder));
}

}
