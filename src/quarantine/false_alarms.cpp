/*
 * Keeps a JSON list of content digests paired with signatures and decides whether a new detection
 * matches one of them. Marking hashes the file, replaces an equal mark and writes the whole list
 * again. Checking goes from cheap to costly: the signature first, then the file's identity, then
 * its hash, and a failure at any point leaves the detection standing. The object holds only the
 * file name, so each load reads the disk.
 */
#include "quarantine/false_alarms.h"
#include "config/settings.h"
#include "platform/platform.h"
#include "utils/console.h"
#include "utils/text_safety.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <nlohmann/json.hpp>
#include <vector>

using json = nlohmann::ordered_json;

namespace {

const QString MARKED = QStringLiteral("Markerad som falsklarm: %1 (%2)");
const QString NOT_READ = QStringLiteral("Kunde inte markera som falsklarm, filen kunde inte läsas: %1");
const QString NOT_SAVED = QStringLiteral("Kunde inte markera som falsklarm, listan kunde inte sparas: %1");
const QString LOAD_ERROR = QStringLiteral("Error loading false alarms: %1");
// A list of marks is small; more than this is no list of ours.
constexpr qint64 FILE_LIMIT = 16 * 1024 * 1024;
// Files are hashed in pieces of this size, so memory use does not grow with the file.
constexpr qint64 CHUNK = 1024 * 1024;

std::string to_std(const QString& s)
{
    return s.toUtf8().toStdString();
}

QString from_std(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Upper case is refused because digests are compared byte for byte with the lower-case output of
// toHex().
bool is_hex_digest(const QByteArray& text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

}

FalseAlarms::FalseAlarms(QString file)
    : file_(std::move(file))
{
}

QString FalseAlarms::default_file()
{
    return platform::join_path(Settings::user_dir(), QStringLiteral("false_alarms.json"));
}

QList<FalseAlarms::Mark> FalseAlarms::load() const
{
    QFile file(file_);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly) || file.size() > FILE_LIMIT) {
        console::print(
            LOAD_ERROR.arg(file.isOpen() ? QStringLiteral("%1 is too large").arg(file_) : file.errorString()));
        return {};
    }
    // The read is capped as well, since the file may have grown after its size was checked.
    const QByteArray bytes = file.read(FILE_LIMIT);
    QList<Mark> marks;
    try {
        const json data = json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!data.is_array())
            throw std::runtime_error("not a list of marks");
        for (const json& entry : data) {
            if (!entry.is_object())
                continue;
            // A missing key or a value that is not a string gives an empty text. For the digest or
            // the signature that drops the entry below; the path and the time may be empty, as
            // nothing is matched against them.
            const auto text = [&entry](const char* key) {
                const auto it = entry.find(key);
                return it != entry.end() && it->is_string() ? from_std(it->get<std::string>()) : QString();
            };
            Mark m{text("sha256").toLatin1(), text("signature"), text("path"), text("marked_at")};
            // An entry that cannot match a detection is passed over.
            if (is_hex_digest(m.sha256) && !m.signature.isEmpty())
                marks << m;
        }
    } catch (const std::exception& e) {
        // The parser's message can quote bytes of the file, so control characters are escaped
        // before they reach the console.
        console::print(LOAD_ERROR.arg(text_safety::escape_controls(QString::fromUtf8(e.what()))));
        return {};
    }
    return marks;
}

bool FalseAlarms::save(const QList<Mark>& marks) const
{
    json data = json::array();
    for (const Mark& m : marks) {
        data.push_back({{"sha256", m.sha256.toStdString()},
                        {"signature", to_std(m.signature)},
                        {"path", to_std(m.path)},
                        {"marked_at", to_std(m.marked_at)}});
    }
    // Invalid UTF-8 is replaced instead of making dump() throw, which nothing here would catch.
    const QByteArray bytes = QByteArray::fromStdString(data.dump(2, ' ', false, json::error_handler_t::replace));
    QDir().mkpath(platform::parent_dir(file_));
    QSaveFile out(file_);
    // A short write counts as a failure. Cancelling discards the temporary file, and the list on
    // disk stays as it was.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

FalseAlarms::Outcome FalseAlarms::mark(const file_ops::NativePath& path, const QString& signature) const
{
    const auto digest = sha256_of(path);
    if (!digest)
        return {false, NOT_READ.arg(text_safety::escape_path(path))};
    QList<Mark> marks = load();
    const Mark m{*digest, signature, text_safety::escape_path(path),
                 QDateTime::currentDateTime().toString(Qt::ISODate)};
    // An equal mark is taken out before the new one is appended, so marking again moves it to the
    // end. The list therefore runs from oldest to newest, which the trimming below relies on: with
    // 10 000 marks and a new one, the first goes.
    marks.removeIf([&m](const Mark& old) { return old.sha256 == m.sha256 && old.signature == m.signature; });
    marks << m;
    while (marks.size() > MARKS_LIMIT)
        marks.removeFirst();
    if (!save(marks))
        return {false, NOT_SAVED.arg(text_safety::escape_controls(file_))};
    return {true, MARKED.arg(text_safety::escape_path(path), text_safety::escape_controls(signature))};
}

namespace {

// The SHA-256 of what is left to read of an open file, hex.
std::optional<QByteArray> hash_rest(file_ops::File& file)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(static_cast<size_t>(CHUNK));
    for (;;) {
        qint64 got = 0;
        if (!file_ops::read(file, buffer.data(), CHUNK, got).ok())
            return std::nullopt;
        // A successful read of zero bytes is the end of the file; a smaller piece than asked for
        // is hashed and the loop goes on.
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer.data(), got));
    }
    return hash.result().toHex();
}

}

std::optional<QByteArray> FalseAlarms::sha256_of(const file_ops::NativePath& path)
{
    file_ops::File file;
    if (!file_ops::open_read(path, file).ok())
        return std::nullopt;
    // The kind is asked of the open file, not of the path, so the check and the hash concern the
    // same file.
    file_ops::Info info;
    if (!file_ops::info_of(file, info).ok() || info.kind != file_ops::Kind::Regular)
        return std::nullopt;
    return hash_rest(file);
}

bool FalseAlarms::is_marked(const QList<Mark>& marks, const file_ops::NativePath& path, const QString& signature,
                            const Scanned& scanned)
{
    bool signature_marked = false;
    for (const Mark& m : marks)
        signature_marked = signature_marked || m.signature == signature;
    if (!signature_marked)
        return false;
    if (before_check)
        before_check(path);
    file_ops::File file;
    if (!file_ops::open_read(path, file).ok())
        return false;
    file_ops::Info opened;
    if (!file_ops::info_of(file, opened).ok() || opened.kind != file_ops::Kind::Regular)
        return false;
    // Another file put in its place, or the file changed since it was
    // scanned: what is hashed would not be what was found.
    if (scanned.before ? !file_ops::same_file(*scanned.before, opened) : opened.ctime_ns > scanned.began_ns)
        return false;
    // The file's details are taken again after hashing: a write during the read changes them, and
    // the digest might then mix old and new content.
    const auto digest = hash_rest(file);
    file_ops::Info hashed;
    if (!digest || !file_ops::info_of(file, hashed).ok() || !file_ops::same_file(opened, hashed))
        return false;
    // Signature and digest must match in the same mark. Marks for A with content X and B with
    // content Y do not clear content Y found by A.
    for (const Mark& m : marks)
        if (m.signature == signature && m.sha256 == *digest)
            return true;
    return false;
}
