/*
 * Finds out which virus definitions a scan will use and posts one line about their versions and
 * age. post_line() picks the folder, read_folder() passes the start of each database file to
 * parse_header() and keeps the newest per name, and describe() turns that list into an information
 * or a warning. Nothing is cached, so each call reads the folder again. Files that can't be opened
 * or parsed are left out silently, and an empty list therefore means no usable header, not
 * necessarily an empty folder.
 */
#include "scanner/signature_info.h"
#include "platform/platform.h"
#include "scanner/clamav_runner.h"
#include "utils/text_safety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTimeZone>

namespace signature_info {

namespace {

const QString IN_USE = QStringLiteral("Virusdefinitioner i bruk: %1; senaste från %2");
const QString TOO_OLD = QStringLiteral("Virusdefinitionerna är %1 dagar gamla: %2; senaste från %3. %4");
const QString UNVERSIONED = QStringLiteral("Virusdefinitioner i bruk: signaturfiler utan versionsuppgift i %1");
const QString NONE = QStringLiteral("Inga virusdefinitioner hittades. %1");
const QString UPDATE_HINT = QStringLiteral("Uppdatera virusdefinitionerna (🔄 Uppdatera definitioner).");

constexpr qint64 HEADER_SIZE = 512;
const QByteArray MAGIC("ClamAV-VDB:");

// "16 Dec 2024 09-28 -0500": the header's own build time, when the field in
// seconds is missing.
std::optional<QDateTime> parse_build_time(const QString& text)
{
    static const QRegularExpression shape(
        QStringLiteral("^(\\d{1,2}) ([A-Za-z]{3}) (\\d{4}) (\\d{2})[-:](\\d{2}) ([+-])(\\d{2})(\\d{2})$"));
    // The position in this list gives the month number, so the order matters; the entries are
    // lower case because the captured name is lowered before the lookup.
    static const QStringList months = {QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"),
                                       QStringLiteral("apr"), QStringLiteral("may"), QStringLiteral("jun"),
                                       QStringLiteral("jul"), QStringLiteral("aug"), QStringLiteral("sep"),
                                       QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    const auto m = shape.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    // An unknown name gives index -1 and so month 0, which is turned down below.
    const int month = static_cast<int>(months.indexOf(m.captured(2).toLower())) + 1;
    const QDate date(m.captured(3).toInt(), month, m.captured(1).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt());
    if (month == 0 || !date.isValid() || !time.isValid())
        return std::nullopt;
    // Seconds east of UTC: "-0500" gives (5 * 60 + 0) * 60 * -1 = -18000, so 09-28 becomes 14:28
    // UTC.
    const int offset = (m.captured(7).toInt() * 60 + m.captured(8).toInt()) * 60
        * (m.captured(6) == QLatin1String("-") ? -1 : 1);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
}

QString names_and_versions(const QList<Database>& databases)
{
    QStringList parts;
    for (const Database& db : databases)
        parts << QStringLiteral("%1 %2").arg(text_safety::escape_controls(db.name)).arg(db.version);
    return parts.join(QStringLiteral(", "));
}

// Build times are held in UTC and turned into local time only here, for display.
QString shown_time(const QDateTime& t)
{
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}

QString builtin_folder(const QString& tool_path)
{
    if (platform::updater_config_beside_executable())
        return platform::join_path(platform::parent_dir(tool_path), QStringLiteral("database"));
    return QStringLiteral("/var/lib/clamav");
}

std::optional<Database> parse_header(const QByteArray& header, const QString& name)
{
    if (!header.startsWith(MAGIC))
        return std::nullopt;
    // Field 0 is the magic word itself, so the build time is field 1, the version field 2 and the
    // seconds field 8. Trimming removes padding after the last field, and the cut keeps file
    // contents out when a caller passes more than the header.
    const QList<QByteArray> fields = header.left(HEADER_SIZE).trimmed().split(':');
    if (fields.size() < 3)
        return std::nullopt;
    bool ok = false;
    const int version = fields[2].trimmed().toInt(&ok);
    if (!ok || version <= 0)
        return std::nullopt;
    Database db{name, version, {}};
    // The build time in seconds (the last field) is exact; the text field is
    // only to the minute and older files may lack the other.
    if (fields.size() > 8) {
        const qint64 seconds = fields[8].trimmed().toLongLong(&ok);
        if (ok && seconds > 0)
            db.built = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
    }
    // Still invalid when the seconds were missing, unreadable or not positive. A header without
    // either usable time is rejected, so each Database returned has a valid build time, which
    // describe() relies on.
    if (!db.built.isValid()) {
        const auto built = parse_build_time(QString::fromLatin1(fields[1]));
        if (!built)
            return std::nullopt;
        db.built = *built;
    }
    return db;
}

QList<Database> read_folder(const QString& folder)
{
    // The map keeps its keys in order, which is what sorts the returned list by name.
    QMap<QString, Database> newest;
    if (folder.isEmpty())
        return {};
    const QFileInfoList entries = QDir(folder).entryInfoList(
        {QStringLiteral("*.cvd"), QStringLiteral("*.cld"), QStringLiteral("*.cud")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const auto db = parse_header(file.read(HEADER_SIZE), entry.completeBaseName());
        if (!db)
            continue;
        // With daily.cvd at version 100 and daily.cld at 101, both are named "daily" and the
        // second replaces the first. On equal versions the one met first stays.
        const auto it = newest.constFind(db->name);
        if (it == newest.cend() || it->version < db->version)
            newest.insert(db->name, *db);
    }
    return newest.values();
}

Line describe(const QList<Database>& databases, const QDateTime& now)
{
    if (databases.isEmpty())
        return {MessageKind::Warning, NONE.arg(UPDATE_HINT)};
    // The newest build time speaks for the whole set: one recent database is enough, however old
    // the others are.
    QDateTime latest = databases.first().built;
    for (const Database& db : databases)
        latest = std::max(latest, db.built);
    const QString versions = names_and_versions(databases);
    const qint64 age_seconds = latest.secsTo(now);
    // Compared in seconds, so exactly 7 days (604800 s) still counts as recent, while one second
    // more warns and shows 7 days. A build time later than now gives a negative age and counts as
    // recent.
    if (age_seconds > qint64(MAX_AGE_DAYS) * 86400)
        return {MessageKind::Warning, TOO_OLD.arg(age_seconds / 86400).arg(versions, shown_time(latest), UPDATE_HINT)};
    return {MessageKind::Info, IN_USE.arg(versions, shown_time(latest))};
}

QString folder_in_use(const ClamAVRunner& runner)
{
    const QString handed = runner._signature_dir();
    return handed.isEmpty() ? builtin_folder(runner.clamscan_path) : handed;
}

void post_line(const ClamAVRunner& runner, MessageQueue& queue)
{
    // The same choice as in folder_in_use(), so change both together. It is repeated here because
    // the test below needs to know whether the folder was handed over or is the built-in one.
    const QString handed = runner._signature_dir();
    const QString folder = handed.isEmpty() ? builtin_folder(runner.clamscan_path) : handed;
    const QList<Database> databases = read_folder(folder);
    // A folder the runner hands the scanner can detect; without headers its
    // files are signatures of their own, not an empty set.
    if (databases.isEmpty() && !handed.isEmpty()) {
        queue.post(MessageKind::Info, UNVERSIONED.arg(text_safety::escape_controls(folder)));
        return;
    }
    const Line line = describe(databases, QDateTime::currentDateTimeUtc());
    queue.post(line.kind, line.text);
}

}
