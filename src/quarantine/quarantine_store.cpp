/*
 * Moves detected files into a private folder, restores them, deletes them and finishes what an
 * interruption left half done. Each item is an encoded data file and a JSON record under one
 * random id, and the record's state (moving, stored, restoring) tells recover() what was under
 * way. Steps are ordered so that a verified copy exists before the other one is removed. Moves,
 * restores, removals and recovery hold the folder's lock for their whole run; listing reads
 * without it. Large leftovers go to a background remover.
 */
#include "quarantine/quarantine_store.h"
#include "config/settings.h"
#include "platform/platform.h"
#include "quarantine/background_removal.h"
#include "quarantine/quarantine_texts.h"
#include "quarantine/verified_copy.h"
#include "utils/sha256.h"
#include "utils/text_safety.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

using file_ops::Error;
using file_ops::ErrorKind;
using file_ops::File;
using file_ops::Info;
using file_ops::Kind;
using file_ops::NativePath;
using Step = QuarantineStore::Step;
using Outcome = QuarantineStore::Outcome;
using json = nlohmann::ordered_json;
namespace texts = quarantine_texts;

namespace {

using verified_copy::KEY_SIZE;
using verified_copy::Transform;
// parse() refuses any other number. Records with another format then drop out of items(), while
// recover() reports them and leaves their data alone.
constexpr int RECORD_FORMAT = 1;

// An item with id X is X.bin and X.json, with X.leaving beside them while its original is on the
// way out. items() and recover() tell files apart by these endings alone, so no ending may be the
// tail of another.
const QString DATA_SUFFIX = QStringLiteral(".bin");
const QString RECORD_SUFFIX = QStringLiteral(".json");
// Added after the whole record name, giving X.json.tmp, so that a half-written record is not
// listed as an item.
const QString TEMP_SUFFIX = QStringLiteral(".tmp");
const QString LOCK_NAME = QStringLiteral(".lock");
// A moved original renamed into the store on its way out.
const QString LEAVING_SUFFIX = QStringLiteral(".leaving");
// restore() and recover() must build the same name from the id: recover() removes a temporary file
// only when its recorded path equals the one built from this pattern.
const QString RESTORE_TEMP = QStringLiteral(".talvik-restore-%1.tmp");

// Known kinds get a fixed text, and lack of space also gets the system's own words. Anything else
// passes its text through, which is how the injected errors below reach the message.
QString reason_for(const Error& e)
{
    switch (e.kind) {
    case ErrorKind::NoSpace:
        return texts::NO_SPACE + QStringLiteral(": ") + e.text;
    case ErrorKind::ReadOnly:
        return texts::READ_ONLY;
    case ErrorKind::AccessDenied:
        return texts::ACCESS_DENIED;
    case ErrorKind::Busy:
        return texts::BUSY;
    case ErrorKind::NotFound:
        return texts::MISSING;
    case ErrorKind::Loop:
        return texts::SYMLINK;
    default:
        return e.text;
    }
}

Error injected(Step step)
{
    Error e;
    e.kind = ErrorKind::Other;
    e.text = texts::INTERRUPTED.arg(QuarantineStore::step_name(step));
    return e;
}

// The buffer is filled as 32-bit words, so n must be a multiple of 4.
QByteArray random_bytes(int n)
{
    QByteArray bytes(n, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + n));
    return bytes;
}

std::string to_std(const QString& s)
{
    return s.toUtf8().toStdString();
}

QString from_std(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The raw bytes go in as Base64 because a path need not be valid UTF-8, which JSON text must be.
// The encoding's name goes along so that a record written with another path encoding is refused
// and not misread.
json path_json(const NativePath& path)
{
    return json{{"encoding", to_std(file_ops::path_encoding())}, {"base64", path.raw().toBase64().toStdString()}};
}

// Gives nothing for another encoding or malformed Base64. An empty path does come through; parse()
// refuses it for the original, and recover() tests for it in the restore paths.
std::optional<NativePath> path_from_json(const json& j)
{
    if (!j.is_object() || j.value("encoding", std::string()) != to_std(file_ops::path_encoding()))
        return std::nullopt;
    const auto raw = QByteArray::fromBase64Encoding(QByteArray::fromStdString(j.value("base64", std::string())),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (!raw)
        return std::nullopt;
    return NativePath::from_raw(*raw);
}

const char* state_name(QuarantineItem::State state)
{
    switch (state) {
    case QuarantineItem::State::Moving:
        return "moving";
    case QuarantineItem::State::Restoring:
        return "restoring";
    case QuarantineItem::State::Stored:
        break;
    }
    return "stored";
}

QByteArray serialize(const QuarantineItem& item)
{
    json j;
    j["format"] = RECORD_FORMAT;
    j["id"] = to_std(item.id);
    j["state"] = state_name(item.state);
    j["original_path"] = path_json(item.original_path);
    j["size"] = item.size;
    j["sha256"] = item.sha256.toStdString();
    // Left out when empty; parse() then reads an empty digest back, and checking() falls back to
    // the whole SHA-256.
    if (!item.piece_sha256.isEmpty())
        j["piece_sha256"] = item.piece_sha256.toStdString();
    j["mode"] = item.mode;
    j["uid"] = item.uid;
    j["gid"] = item.gid;
    j["atime_ns"] = item.atime_ns;
    j["mtime_ns"] = item.mtime_ns;
    j["signature"] = to_std(item.signature);
    j["quarantined_at"] = to_std(item.quarantined_at.toUTC().toString(Qt::ISODateWithMs));
    json versions = json::array();
    for (const QString& v : item.signature_versions)
        versions.push_back(to_std(v));
    j["signature_versions"] = versions;
    j["key"] = item.key.toBase64().toStdString();
    j["source"] =
        json{{"device", item.source_device}, {"inode", item.source_inode}, {"ctime_ns", item.source_ctime_ns}};
    // The two paths exist only while a restore is under way, and parse() demands them in that
    // state.
    if (item.state == QuarantineItem::State::Restoring)
        j["restore"] = json{{"temp", path_json(item.restore_temp)}, {"target", path_json(item.restore_target)}};
    return QByteArray::fromStdString(j.dump(2, ' ', false, json::error_handler_t::replace)) + '\n';
}

// Fields read with at() are required, since a missing one throws and the record is refused; those
// read with value() fall back to a default. A field of the wrong type throws in both cases. The
// catch turns all of this into "no item", so callers need not tell a damaged record from an absent
// one.
std::optional<QuarantineItem> parse(const QByteArray& bytes, const QString& id)
{
    try {
        const json j = json::parse(bytes.constData(), bytes.constData() + bytes.size());
        // The id inside must equal the one in the file name: a record copied to another name would
        // otherwise claim data that is not its own.
        if (!j.is_object() || j.value("format", 0) != RECORD_FORMAT || from_std(j.value("id", std::string())) != id)
            return std::nullopt;
        QuarantineItem item;
        item.id = id;
        const std::string state = j.value("state", std::string());
        if (state == "moving")
            item.state = QuarantineItem::State::Moving;
        else if (state == "restoring")
            item.state = QuarantineItem::State::Restoring;
        else if (state == "stored")
            item.state = QuarantineItem::State::Stored;
        else
            return std::nullopt;
        const auto original = path_from_json(j.value("original_path", json()));
        if (!original || original->empty())
            return std::nullopt;
        item.original_path = *original;
        item.size = j.at("size").get<qint64>();
        item.sha256 = QByteArray::fromStdString(j.at("sha256").get<std::string>());
        item.piece_sha256 = QByteArray::fromStdString(j.value("piece_sha256", std::string()));
        item.mode = j.at("mode").get<quint32>();
        item.uid = j.at("uid").get<quint32>();
        item.gid = j.at("gid").get<quint32>();
        item.atime_ns = j.at("atime_ns").get<qint64>();
        item.mtime_ns = j.at("mtime_ns").get<qint64>();
        item.signature = from_std(j.at("signature").get<std::string>());
        item.quarantined_at = QDateTime::fromString(from_std(j.at("quarantined_at").get<std::string>()),
                                                    Qt::ISODateWithMs);
        for (const auto& v : j.value("signature_versions", json::array()))
            if (v.is_string())
                item.signature_versions << from_std(v.get<std::string>());
        item.key = QByteArray::fromBase64(QByteArray::fromStdString(j.at("key").get<std::string>()));
        const json& source = j.at("source");
        item.source_device = source.at("device").get<quint64>();
        item.source_inode = source.at("inode").get<quint64>();
        item.source_ctime_ns = source.at("ctime_ns").get<qint64>();
        if (item.state == QuarantineItem::State::Restoring) {
            const json& restore = j.at("restore");
            const auto temp = path_from_json(restore.at("temp"));
            const auto target = path_from_json(restore.at("target"));
            if (!temp || !target)
                return std::nullopt;
            item.restore_temp = *temp;
            item.restore_target = *target;
        }
        // Lengths are checked here because the later steps take them as given: 64 hex characters a
        // digest, a key of exactly KEY_SIZE and a size that is not negative. The lenient Base64
        // decoding of the key above also shows up here, as a wrong length.
        if (item.sha256.size() != 64 || (!item.piece_sha256.isEmpty() && item.piece_sha256.size() != 64)
            || item.key.size() != KEY_SIZE || item.size < 0)
            return std::nullopt;
        return item;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Writes the whole file anew under a temporary name, syncs it, puts it in
// place and syncs the folder: a reader sees the old record or the new one.
Error write_atomically(const NativePath& folder, const QString& name, const QByteArray& bytes)
{
    const NativePath path = folder.join(name);
    const NativePath temp = folder.join(name + TEMP_SUFFIX);
    file_ops::remove_file(temp); // a leftover of an interrupted write
    File file;
    if (Error e = file_ops::create_new(temp, file); !e.ok())
        return e;
    Error e = file_ops::write_at(file, 0, bytes.constData(), bytes.size());
    // The bytes must be on disk before the rename. In the other order a crash could leave the
    // record's name on a file without its content.
    if (e.ok())
        e = file_ops::sync(file);
    file.close();
    if (e.ok())
        e = file_ops::rename_replace(temp, path);
    if (!e.ok()) {
        file_ops::remove_file(temp);
        return e;
    }
    // An error here is returned although the new record is already in place, so a caller that
    // gives up must still remove or rewrite it.
    return file_ops::sync_folder(folder);
}

// Reads a record whole, or gives nothing: for a link, for more than 1 MiB, and when fewer bytes
// arrive than the size promised.
std::optional<QByteArray> read_small_file(const NativePath& path)
{
    File file;
    if (!file_ops::open_read(path, file).ok())
        return std::nullopt;
    Info info;
    if (!file_ops::info_of(file, info).ok() || info.kind != Kind::Regular || info.size > 1024 * 1024)
        return std::nullopt;
    QByteArray bytes(info.size, '\0');
    qint64 got = 0;
    if (!verified_copy::read_full(file, bytes.data(), info.size, got).ok() || got != info.size)
        return std::nullopt;
    return bytes;
}

// Options that check bytes against an item's record: its piece digest,
// hashed on several threads, or for a record without one the whole SHA-256.
verified_copy::Options checking(const QuarantineItem& it, Transform transform)
{
    verified_copy::Options options;
    options.transform = transform;
    options.key = it.key;
    // Exactly one of the two digests is asked for, and matches() compares the same one by the same
    // test.
    options.piece_digest = !it.piece_sha256.isEmpty();
    options.whole_digest = !options.piece_digest;
    return options;
}

bool matches(const verified_copy::Result& r, const QuarantineItem& it)
{
    return r.error.ok() && r.bytes == it.size
        && (it.piece_sha256.isEmpty() ? r.sha256 == it.sha256 : r.piece_sha256 == it.piece_sha256);
}

// Whether the file at `path` (plain, or the item's obfuscated data) holds
// the item's bytes.
bool holds_item(const NativePath& path, const QuarantineItem& it, Transform transform)
{
    File file;
    if (!file_ops::open_read(path, file).ok())
        return false;
    Info info;
    if (!file_ops::info_of(file, info).ok() || info.kind != Kind::Regular)
        return false;
    // Without a destination the copy only reads and digests, so nothing is written. The data file
    // needs Transform::Decode, a restored file Transform::None.
    return matches(verified_copy::copy(file, nullptr, checking(it, transform)), it);
}

QString reason_of_kind(Kind kind)
{
    switch (kind) {
    case Kind::Missing:
        return texts::MISSING;
    case Kind::Symlink:
        return texts::SYMLINK;
    case Kind::Directory:
        return texts::FOLDER;
    case Kind::Other:
        return texts::NOT_REGULAR;
    case Kind::Regular:
        break;
    }
    return QString();
}

// The checks a move and a deletion share: a regular file, not changed since
// the scan, in a folder that may be changed. Empty when it passes.
QString refusal_for(const QuarantineStore::Detection& d, Info& seen, Error& error)
{
    // There are three outcomes: a returned text is a refusal, an empty one with `error` set is a
    // failure, and an empty one without an error lets the caller go on. Callers must therefore
    // look at both.
    error = file_ops::info_of(d.path, seen);
    if (!error.ok())
        return QString();
    if (seen.kind != Kind::Regular)
        return reason_of_kind(seen.kind);
    // The change time is included because a program can set the modification time back. With a
    // scan begun at 1000, a file modified at 400 but changed at 1200 is refused; so is one changed
    // at exactly 1000, as the order cannot be told. Without a start time the check is skipped.
    if (d.scanned_since_ns && std::max(seen.mtime_ns, seen.ctime_ns) >= *d.scanned_since_ns)
        return texts::CHANGED_SINCE_SCAN;
    if (const Error e = file_ops::may_change_folder(d.path.parent()); !e.ok()) {
        if (e.kind == ErrorKind::AccessDenied || e.kind == ErrorKind::ReadOnly)
            return texts::READ_ONLY_FOLDER;
        error = e;
    }
    return QString();
}

}

QString QuarantineStore::step_name(Step step)
{
    switch (step) {
    case Step::Open:
        return QStringLiteral("open");
    case Step::Reserve:
        return QStringLiteral("reserve");
    case Step::Copy:
        return QStringLiteral("copy");
    case Step::SyncItem:
        return QStringLiteral("sync item");
    case Step::Verify:
        return QStringLiteral("verify");
    case Step::WriteRecord:
        return QStringLiteral("write record");
    case Step::Recheck:
        return QStringLiteral("recheck source");
    case Step::RemoveSource:
        return QStringLiteral("remove source");
    case Step::SyncSourceFolder:
        return QStringLiteral("sync source folder");
    case Step::Commit:
        return QStringLiteral("commit");
    case Step::MarkRestoring:
        return QStringLiteral("mark restoring");
    case Step::ReserveTarget:
        return QStringLiteral("reserve target");
    case Step::WriteTarget:
        return QStringLiteral("write target");
    case Step::SyncTarget:
        return QStringLiteral("sync target");
    case Step::VerifyTarget:
        return QStringLiteral("verify target");
    case Step::Attributes:
        return QStringLiteral("attributes");
    case Step::Place:
        return QStringLiteral("place");
    case Step::SyncTargetFolder:
        return QStringLiteral("sync target folder");
    case Step::Forget:
        return QStringLiteral("forget");
    case Step::Cleanup:
        return QStringLiteral("cleanup");
    case Step::RemoveRecord:
        return QStringLiteral("remove record");
    case Step::RemoveData:
        return QStringLiteral("remove data");
    }
    return QString();
}

QuarantineStore::QuarantineStore(NativePath folder)
    : folder_(std::move(folder))
    , removal_(std::make_unique<BackgroundRemoval>())
{
}

// Destroying the remover waits until its queue is empty, so this can take as long as the removals
// still pending.
QuarantineStore::~QuarantineStore() = default;

void QuarantineStore::wait_for_removals()
{
    removal_->wait();
}

NativePath QuarantineStore::default_folder()
{
    return NativePath::from_qstring(platform::join_path(Settings::user_dir(), QStringLiteral("quarantine")));
}

// Copies the source encoded into the store, verifies the copy, writes the record and only then
// takes the original away. Before that point each failure calls undo() and leaves the original
// where it was; after it the move counts as done whatever happens. Refused means that the file or
// its folder does not qualify, Failed that a step went wrong.
Outcome QuarantineStore::move_in(const Detection& d)
{
    Outcome out;
    out.path = d.path;
    const auto refuse = [&](const QString& reason) {
        out.result = Outcome::Result::Refused;
        out.message = texts::MOVE_REFUSED.arg(text_safety::escape_path(d.path), reason);
        return out;
    };
    const auto fail = [&](const QString& reason) {
        out.result = Outcome::Result::Failed;
        out.message = texts::MOVE_FAILED.arg(text_safety::escape_path(d.path), reason);
        return out;
    };
    // A hook that returns false makes the step count as failed, which lets each interruption be
    // played through. Without a hook each step runs.
    const auto go = [this](Step step) { return !fault_hook || fault_hook(step); };

    // The folder must exist before the lock, as the lock file lies in it.
    if (const Error e = file_ops::make_private_folder(folder_); !e.ok())
        return fail(texts::STORE_UNUSABLE.arg(reason_for(e)));
    const file_ops::FolderLock lock(folder_.join(LOCK_NAME));
    if (!lock.error().ok())
        return fail(texts::STORE_UNUSABLE.arg(reason_for(lock.error())));

    // The source: a regular file, the one scanned, opened without following a link.
    if (!go(Step::Open))
        return fail(reason_for(injected(Step::Open)));
    Info seen;
    Error error;
    if (const QString refusal = refusal_for(d, seen, error); !refusal.isEmpty())
        return refuse(refusal);
    if (!error.ok())
        return fail(reason_for(error));
    // A file lying directly in the store is refused, or the quarantine would take in its own data
    // and records.
    if (d.path.parent() == folder_)
        return refuse(texts::NOT_REGULAR);
    File source;
    // The path was a regular file a moment ago; a loop error now means that a link has taken its
    // place, which is a refusal and not a failure.
    if (const Error e = file_ops::open_read(d.path, source); !e.ok())
        return e.kind == ErrorKind::Loop ? refuse(texts::SYMLINK) : fail(reason_for(e));
    Info opened;
    if (const Error e = file_ops::info_of(source, opened); !e.ok())
        return fail(reason_for(e));
    // The checks above looked at the path, the copy reads the open file. Comparing the two makes
    // sure that the checks hold for what is read.
    if (!file_ops::same_file(seen, opened))
        return refuse(texts::CHANGED_SINCE_SCAN);

    // A name of its own, reserved by exclusive creation.
    if (!go(Step::Reserve))
        return fail(reason_for(injected(Step::Reserve)));
    QuarantineItem item;
    File data;
    NativePath data_path;
    // Sixteen random bytes make an id of 32 hex characters. Only a name already taken leads to
    // another try, and the seventeenth failure ends the loop; any other error ends it at once.
    for (int attempt = 0;; ++attempt) {
        item.id = QString::fromLatin1(random_bytes(16).toHex());
        data_path = folder_.join(item.id + DATA_SUFFIX);
        const Error e = file_ops::create_new(data_path, data);
        if (e.ok())
            break;
        if (e.kind != ErrorKind::Exists || attempt >= 16)
            return fail(reason_for(e));
    }
    const NativePath record_path = folder_.join(item.id + RECORD_SUFFIX);
    // Allowed only while the original is still in place, since it destroys the copy. The record
    // goes before the data, so a crash between the two leaves data without a record, which
    // recover() clears away.
    const auto undo = [&] {
        data.close();
        file_ops::remove_file(record_path);
        file_ops::remove_file(data_path);
        file_ops::sync_folder(folder_);
    };
    item.key = random_bytes(KEY_SIZE);

    // The bytes, each write checked, then synced.
    if (!go(Step::Copy)) {
        undo();
        return fail(reason_for(injected(Step::Copy)));
    }
    verified_copy::Options encoding;
    encoding.transform = Transform::Encode;
    encoding.key = item.key;
    encoding.piece_digest = true;
    // The sync goes on while the digests are finished.
    encoding.after_writes = [&] { return go(Step::SyncItem) ? file_ops::sync(data) : injected(Step::SyncItem); };
    const verified_copy::Result copied = verified_copy::copy(source, &data, encoding);
    if (!copied.error.ok()) {
        undo();
        return fail(reason_for(copied.error));
    }
    Info after;
    // Asked of the file still open: a write during the copy changes its details, and the copy
    // could then hold half of the old content and half of the new.
    const Error after_error = file_ops::info_of(source, after);
    source.close();
    if (!after_error.ok() || !file_ops::same_file(opened, after) || copied.bytes != opened.size) {
        undo();
        return refuse(texts::CHANGED_DURING_COPY);
    }
    data.close();

    // The copy read back: it must give the bytes read from the source.
    if (!go(Step::Verify)) {
        undo();
        return fail(reason_for(injected(Step::Verify)));
    }
    // The digests above describe what was read from the source. Only the read-back tells that the
    // store holds the same, and without it the original must not go.
    if (!copied.read_back) {
        undo();
        return fail(texts::NOT_VERIFIED);
    }

    // The record, written atomically: from here on the item is whole.
    item.state = QuarantineItem::State::Moving;
    item.original_path = d.path;
    item.size = copied.bytes;
    item.sha256 = copied.sha256;
    item.piece_sha256 = copied.piece_sha256;
    // The attributes come from before the copy, since reading the file may itself move its access
    // time. restore() sets them back from here.
    item.mode = opened.mode;
    item.uid = opened.uid;
    item.gid = opened.gid;
    item.atime_ns = opened.atime_ns;
    item.mtime_ns = opened.mtime_ns;
    item.signature = d.signature;
    item.quarantined_at = QDateTime::currentDateTimeUtc();
    item.signature_versions = d.signature_versions;
    // Device, inode and change time let recover() tell after a crash whether the file at the path
    // is still the one that was copied.
    item.source_device = opened.device;
    item.source_inode = opened.inode;
    item.source_ctime_ns = opened.ctime_ns;
    if (!go(Step::WriteRecord)) {
        undo();
        return fail(reason_for(injected(Step::WriteRecord)));
    }
    // Undone even when only the folder's sync failed: the record may then be in place but not yet
    // lasting.
    if (const Error e = write_atomically(folder_, item.id + RECORD_SUFFIX, serialize(item)); !e.ok()) {
        undo();
        return fail(reason_for(e));
    }

    // The source is still the very file copied; only then does it go.
    if (!go(Step::Recheck)) {
        undo();
        return fail(reason_for(injected(Step::Recheck)));
    }
    // The path is looked up again because another file may have been put there while the open one
    // was read. Without this the newcomer would be removed though it was never copied.
    Info now;
    if (!file_ops::info_of(d.path, now).ok() || !file_ops::same_file(opened, now)) {
        undo();
        return refuse(texts::CHANGED_DURING_COPY);
    }
    if (!go(Step::RemoveSource)) {
        undo();
        return fail(reason_for(injected(Step::RemoveSource)));
    }
    // On the store's file system the original is renamed into the store and
    // its blocks freed after the move returns. Elsewhere it is removed here,
    // and so is a name of a file with more: that frees nothing, and its
    // removal later would change the file under another name's move.
    const NativePath leaving = folder_.join(item.id + LEAVING_SUFFIX);
    Info store_info;
    // A rename works only within one file system. With the store on device 5, a file on device 7
    // is removed in place; so is one with two names, whatever its device.
    const bool rename_out = opened.links == 1 && file_ops::info_of(folder_, store_info).ok()
        && store_info.device == opened.device;
    if (const Error e = rename_out ? file_ops::rename_no_replace(d.path, leaving) : file_ops::remove_file(d.path);
        !e.ok()) {
        undo();
        // Access was denied either because the folder lets only a file's owner remove it, or
        // because the folder cannot be written at all. The user gets a different reason for each.
        if (e.kind == ErrorKind::AccessDenied && file_ops::removal_kept_for_owner(d.path.parent(), opened))
            return refuse(texts::OWNER_ONLY_FOLDER);
        if (e.kind == ErrorKind::AccessDenied || e.kind == ErrorKind::ReadOnly)
            return refuse(texts::READ_ONLY_FOLDER);
        return fail(reason_for(e));
    }
    // The source is gone and the item whole: what follows cannot undo the
    // move; a step that fails here is finished by recover().
    if (go(Step::SyncSourceFolder))
        file_ops::sync_folder(d.path.parent());
    // If this write does not happen, the record still says moving. restore() refuses the item in
    // that state until recover() finds the original gone and the data whole, and marks it stored.
    if (go(Step::Commit)) {
        item.state = QuarantineItem::State::Stored;
        write_atomically(folder_, item.id + RECORD_SUFFIX, serialize(item));
    }
    // Runs after the lock is released and touches only the file set aside. If the program ends
    // before it is done, recover() removes the file by its ending.
    if (rename_out)
        removal_->remove(leaving);
    out.result = Outcome::Result::Done;
    out.item_id = item.id;
    out.message = texts::MOVED.arg(text_safety::escape_path(d.path));
    // The other names still reach the same content outside the quarantine. For a file with three
    // names the note says that two are left.
    if (opened.links > 1)
        out.note = texts::MORE_NAMES.arg(text_safety::escape_path(d.path)).arg(opened.links - 1);
    return out;
}

// Decodes the item into a temporary file beside the target, verifies it, gives it its old
// attributes and renames it into place. Only after the rename are the record and the data dropped.
// Until then each failure after the record is marked goes through back(), which makes the item
// stored again, and the data file is not touched.
Outcome QuarantineStore::restore(const QString& id, const std::optional<NativePath>& chosen)
{
    Outcome out;
    const auto go = [this](Step step) { return !fault_hook || fault_hook(step); };
    const auto fail = [&](const QString& reason) {
        out.result = Outcome::Result::Failed;
        out.message = texts::RESTORE_FAILED.arg(text_safety::escape_path(out.path), reason);
        return out;
    };

    // The item as it was before waiting for the lock: another restore of it
    // may finish meanwhile, and this one then says where it went.
    const auto seen = item(id);
    if (before_lock)
        before_lock();
    const file_ops::FolderLock lock(folder_.join(LOCK_NAME));
    if (!lock.error().ok())
        return fail(texts::STORE_UNUSABLE.arg(reason_for(lock.error())));
    // Read again under the lock, as the earlier reading may be out of date. An item that was there
    // before the wait and is gone now was restored or deleted by someone else.
    auto found = item(id);
    if (!found && seen) {
        out.result = Outcome::Result::Refused;
        out.item_id = id;
        out.path = seen->state == QuarantineItem::State::Restoring ? seen->restore_target : seen->original_path;
        Info there;
        // The sizes are compared before the content, so a file of another length at that path is
        // not read.
        const bool placed = file_ops::info_of(out.path, there).ok() && there.kind == Kind::Regular
            && there.size == seen->size && holds_item(out.path, *seen, Transform::None);
        out.message = placed ? texts::ALREADY_RESTORED.arg(text_safety::escape_path(out.path))
                             : texts::ALREADY_GONE.arg(text_safety::escape_path(seen->original_path));
        return out;
    }
    // Items in the moving or restoring state are left to recover(), which knows how to finish
    // them; a restore started on top would overwrite that state.
    if (!found || found->state != QuarantineItem::State::Stored) {
        out.path = found ? found->original_path : NativePath();
        return fail(texts::NO_SUCH_ITEM);
    }
    QuarantineItem it = *found;
    const NativePath target = chosen.value_or(it.original_path);
    out.path = target;
    out.item_id = id;
    // Used twice: for a target found taken at the start, and for one that is taken while the file
    // is being written. Both offer a free name beside it.
    const auto exists = [&] {
        out.result = Outcome::Result::TargetExists;
        out.message = texts::TARGET_EXISTS.arg(text_safety::escape_path(target));
        out.suggestion = restored_name(target);
        return out;
    };

    // Never over anything: a file, a link, a folder.
    Info there;
    // A missing target is no error but a kind of its own, and the only kind that lets the restore
    // go on.
    if (const Error e = file_ops::info_of(target, there); !e.ok())
        return fail(reason_for(e));
    if (there.kind != Kind::Missing)
        return exists();
    const NativePath parent = target.parent();
    Info folder_info;
    if (!file_ops::info_of(parent, folder_info).ok() || folder_info.kind != Kind::Directory)
        return fail(texts::TARGET_FOLDER_MISSING);
    if (const Error e = file_ops::may_change_folder(parent); !e.ok())
        return fail(reason_for(e));

    // The record names the temporary file before it exists, so a crash
    // leaves nothing that recover() does not know of.
    const NativePath data_path = folder_.join(id + DATA_SUFFIX);
    const NativePath record_name_path = folder_.join(id + RECORD_SUFFIX);
    // Placed in the target's own folder, so that the final rename stays within one file system.
    const NativePath temp = parent.join(RESTORE_TEMP.arg(id));
    if (!go(Step::MarkRestoring))
        return fail(reason_for(injected(Step::MarkRestoring)));
    it.state = QuarantineItem::State::Restoring;
    it.restore_temp = temp;
    it.restore_target = target;
    if (const Error e = write_atomically(folder_, id + RECORD_SUFFIX, serialize(it)); !e.ok())
        return fail(reason_for(e));
    File written;
    // The temporary file goes before the record is set back. A crash between the two leaves a
    // record naming a file that no longer exists, which recover() copes with; the other order
    // could leave a file that no record names.
    const auto back = [&] {
        written.close();
        file_ops::remove_file(temp);
        file_ops::sync_folder(parent);
        it.state = QuarantineItem::State::Stored;
        it.restore_temp = {};
        it.restore_target = {};
        write_atomically(folder_, id + RECORD_SUFFIX, serialize(it));
    };
    const auto step_failed = [&](Step step) {
        back();
        return fail(reason_for(injected(step)));
    };

    if (!go(Step::ReserveTarget))
        return step_failed(Step::ReserveTarget);
    file_ops::remove_file(temp); // ours, from an attempt that ended early
    if (const Error e = file_ops::create_new(temp, written); !e.ok()) {
        back();
        return fail(reason_for(e));
    }
    if (!go(Step::WriteTarget))
        return step_failed(Step::WriteTarget);
    File data;
    if (const Error e = file_ops::open_read(data_path, data); !e.ok()) {
        back();
        return fail(reason_for(e));
    }
    verified_copy::Options decoding = checking(it, Transform::Decode);
    decoding.after_writes = [&] { return go(Step::SyncTarget) ? file_ops::sync(written) : injected(Step::SyncTarget); };
    const verified_copy::Result copied = verified_copy::copy(data, &written, decoding);
    data.close();
    if (!copied.error.ok()) {
        back();
        return fail(reason_for(copied.error));
    }
    // The bytes decoded must match the size and digest taken when the file was moved in. On a
    // mismatch the temporary file goes and the stored data stays as it is.
    if (!matches(copied, it)) {
        back();
        return fail(texts::ITEM_DAMAGED);
    }
    if (!go(Step::VerifyTarget))
        return step_failed(Step::VerifyTarget);
    if (!copied.read_back) {
        back();
        return fail(texts::NOT_VERIFIED);
    }
    if (!go(Step::Attributes))
        return step_failed(Step::Attributes);
    Info mine;
    file_ops::info_of(written, mine);
    if (mine.uid != it.uid || mine.gid != it.gid)
        file_ops::set_owner(written, it.uid, it.gid); // as far as this user may
    // The mode follows the owner because changing the owner can clear the set-user-ID and
    // set-group-ID bits. The times come last of the three, after the writing that moved them.
    Error attributes = file_ops::set_mode(written, it.mode);
    if (attributes.ok())
        attributes = file_ops::set_times(written, it.atime_ns, it.mtime_ns);
    // The sync during the copy came before these changes, so they need one of their own.
    if (attributes.ok())
        attributes = file_ops::sync(written);
    written.close();
    if (!attributes.ok()) {
        back();
        return fail(reason_for(attributes));
    }

    if (!go(Step::Place))
        return step_failed(Step::Place);
    // The target was free at the start, but that was before the copying. The rename itself refuses
    // a taken name, so a file that appeared meanwhile is not overwritten.
    if (const Error e = file_ops::rename_no_replace(temp, target); !e.ok()) {
        back();
        return e.kind == ErrorKind::Exists ? exists() : fail(reason_for(e));
    }
    // The file is back and verified; what follows tidies the store, and
    // recover() finishes it when a step fails.
    if (go(Step::SyncTargetFolder))
        file_ops::sync_folder(parent);
    if (go(Step::Forget)) {
        // The data is queued for removal only once the record is gone; a record without data would
        // be listed as a damaged item. If the record stays, it still says restoring, and recover()
        // drops the item when it finds the file at the target.
        if (file_ops::remove_file(record_name_path).ok()) {
            file_ops::sync_folder(folder_);
            if (go(Step::Cleanup))
                removal_->remove(data_path);
        }
    }
    out.result = Outcome::Result::Done;
    out.message = texts::RESTORED.arg(text_safety::escape_path(target));
    return out;
}

// Deletes a stored item for good, whatever its state. The item is read before the lock's error is
// looked at, so that the failure message can name the file.
Outcome QuarantineStore::remove(const QString& id)
{
    Outcome out;
    out.item_id = id;
    const auto go = [this](Step step) { return !fault_hook || fault_hook(step); };
    const file_ops::FolderLock lock(folder_.join(LOCK_NAME));
    const auto found = item(id);
    if (found)
        out.path = found->original_path;
    const auto fail = [&](const QString& reason) {
        out.result = Outcome::Result::Failed;
        out.message = texts::DELETE_FAILED.arg(text_safety::escape_path(out.path), reason);
        return out;
    };
    if (!lock.error().ok())
        return fail(texts::STORE_UNUSABLE.arg(reason_for(lock.error())));
    if (!found)
        return fail(texts::NO_SUCH_ITEM);
    // The record goes first: a data file without one is a leftover.
    if (!go(Step::RemoveRecord))
        return fail(reason_for(injected(Step::RemoveRecord)));
    if (const Error e = file_ops::remove_file(folder_.join(id + RECORD_SUFFIX)); !e.ok())
        return fail(reason_for(e));
    file_ops::sync_folder(folder_);
    // From here the removal counts as done. Data that stays behind has no record, so items() does
    // not list it and recover() removes it.
    if (go(Step::RemoveData)) {
        file_ops::remove_file(folder_.join(id + DATA_SUFFIX));
        file_ops::sync_folder(folder_);
    }
    out.result = Outcome::Result::Done;
    out.message = texts::DELETED.arg(text_safety::escape_path(out.path));
    return out;
}

// Deletes a detected file where it lies, without a copy. It works outside the store and takes no
// lock, but applies the same checks as move_in(), including the one for changes since the scan.
Outcome QuarantineStore::delete_file(const Detection& d)
{
    Outcome out;
    out.path = d.path;
    Info seen;
    Error error;
    if (const QString refusal = refusal_for(d, seen, error); !refusal.isEmpty()) {
        out.result = Outcome::Result::Refused;
        out.message = texts::DELETE_REFUSED.arg(text_safety::escape_path(d.path), refusal);
        return out;
    }
    if (error.ok())
        error = file_ops::remove_file(d.path);
    if (!error.ok()) {
        out.result = Outcome::Result::Failed;
        out.message = texts::DELETE_FAILED.arg(text_safety::escape_path(d.path), reason_for(error));
        return out;
    }
    file_ops::sync_folder(d.path.parent());
    out.result = Outcome::Result::Done;
    out.message = texts::DELETED.arg(text_safety::escape_path(d.path));
    if (seen.links > 1)
        out.note = texts::MORE_NAMES.arg(text_safety::escape_path(d.path)).arg(seen.links - 1);
    return out;
}

// Reads the record from disk at each call, so the answer is as fresh as the file. A missing,
// unreadable or invalid record, and one with another id inside, all give nothing.
std::optional<QuarantineItem> QuarantineStore::item(const QString& id) const
{
    const auto bytes = read_small_file(folder_.join(id + RECORD_SUFFIX));
    if (!bytes)
        return std::nullopt;
    return parse(*bytes, id);
}

// Lists what can be shown, in each of the three states, and passes over the rest with a line in
// `problems` when the caller gives a list. A folder that cannot be read gives an empty list and no
// problem.
QList<QuarantineItem> QuarantineStore::items(QStringList* problems) const
{
    QList<QuarantineItem> out;
    QList<NativePath> names;
    if (!file_ops::list_folder(folder_, names).ok())
        return out;
    for (const NativePath& name : names) {
        const QString text = name.to_qstring();
        if (!text.endsWith(RECORD_SUFFIX))
            continue;
        const QString id = text.chopped(RECORD_SUFFIX.size());
        const auto found = item(id);
        if (!found) {
            if (problems)
                *problems << texts::UNREADABLE_RECORD.arg(text_safety::escape_path(name));
            continue;
        }
        Info data;
        // Only the presence of the data file is checked; its content is verified when the item is
        // restored.
        if (!file_ops::info_of(folder_.join(id + DATA_SUFFIX), data).ok() || data.kind != Kind::Regular) {
            if (problems)
                *problems << texts::DAMAGED_ITEM.arg(id, text_safety::escape_path(found->original_path));
            continue;
        }
        out << *found;
    }
    // Oldest first. Items moved in within the same millisecond are ordered by id, so the order
    // does not depend on how the folder lists its files.
    std::sort(out.begin(), out.end(), [](const QuarantineItem& a, const QuarantineItem& b) {
        return a.quarantined_at != b.quarantined_at ? a.quarantined_at < b.quarantined_at : a.id < b.id;
    });
    return out;
}

// Brings each item back to a settled state from what lies on disk, and returns a line for each
// thing done or found wrong. The records are handled first, then the originals set aside, then
// data without a record; the first step still needs the other files. A store that does not exist
// is not created.
QStringList QuarantineStore::recover()
{
    QStringList done;
    Info folder_info;
    if (!file_ops::info_of(folder_, folder_info).ok() || folder_info.kind != Kind::Directory)
        return done;
    const file_ops::FolderLock lock(folder_.join(LOCK_NAME));
    if (!lock.error().ok())
        return done;
    QList<NativePath> names;
    if (!file_ops::list_folder(folder_, names).ok())
        return done;
    QStringList records;
    QStringList data_files;
    QList<NativePath> leaving;
    for (const NativePath& name : names) {
        const QString text = name.to_qstring();
        if (text.endsWith(TEMP_SUFFIX)) {
            // A record that was being written: the one before it stands.
            file_ops::remove_file(folder_.join(name));
        } else if (text.endsWith(RECORD_SUFFIX)) {
            records << text.chopped(RECORD_SUFFIX.size());
        } else if (text.endsWith(DATA_SUFFIX)) {
            data_files << text.chopped(DATA_SUFFIX.size());
        } else if (text.endsWith(LEAVING_SUFFIX)) {
            leaving << folder_.join(name);
        }
    }

    for (const QString& id : records) {
        auto found = item(id);
        if (!found) {
            // The id stays among the records, so the last loop below keeps the data although its
            // record cannot be read.
            done << texts::UNREADABLE_RECORD.arg(id + RECORD_SUFFIX);
            continue;
        }
        QuarantineItem it = *found;
        const NativePath data_path = folder_.join(id + DATA_SUFFIX);
        const NativePath record_path = folder_.join(id + RECORD_SUFFIX);
        // The record goes first and the folder is synced: an interruption here leaves only data
        // without a record, which the next run removes.
        const auto drop_item = [&] {
            file_ops::remove_file(record_path);
            file_ops::sync_folder(folder_);
            file_ops::remove_file(data_path);
        };
        const auto mark_stored = [&] {
            it.state = QuarantineItem::State::Stored;
            it.restore_temp = {};
            it.restore_target = {};
            write_atomically(folder_, id + RECORD_SUFFIX, serialize(it));
        };
        if (it.state == QuarantineItem::State::Moving) {
            // What to do depends on whether the data is whole and where the original is. After a
            // crash just behind the record's writing the data is whole and the original unchanged,
            // so the original is removed and the item stored. After a crash behind the rename the
            // original is missing from its path, and the item is simply stored.
            Info source;
            file_ops::info_of(it.original_path, source);
            const bool whole = holds_item(data_path, it, Transform::Decode);
            // The original may be deleted only if it is the very file copied, so device, inode,
            // size and both times must agree. A file edited or replaced since then fails this.
            const bool same_source = source.kind == Kind::Regular && source.device == it.source_device
                && source.inode == it.source_inode && source.size == it.size && source.mtime_ns == it.mtime_ns
                && source.ctime_ns == it.source_ctime_ns;
            // The original renamed into the store (its change time is the rename's).
            const NativePath aside = folder_.join(id + LEAVING_SUFFIX);
            Info left;
            file_ops::info_of(aside, left);
            const bool original_aside = left.kind == Kind::Regular && left.device == it.source_device
                && left.inode == it.source_inode && left.size == it.size && left.mtime_ns == it.mtime_ns;
            if (!whole) {
                if (source.kind != Kind::Missing) {
                    // The original is still there and the copy is no use, so the copy goes.
                    drop_item();
                    done << texts::ROLLED_BACK_MOVE.arg(text_safety::escape_path(it.original_path));
                } else if (original_aside && file_ops::rename_no_replace(aside, it.original_path).ok()) {
                    // The copy is damaged, but the original was set aside in the store and has
                    // just been renamed back to its old path.
                    file_ops::sync_folder(it.original_path.parent());
                    drop_item();
                    done << texts::ROLLED_BACK_MOVE.arg(text_safety::escape_path(it.original_path));
                } else {
                    // Nothing whole was found to fall back on, so the record and data are kept and
                    // reported.
                    done << texts::DAMAGED_ITEM.arg(id, text_safety::escape_path(it.original_path));
                }
            } else if (source.kind == Kind::Missing) {
                mark_stored();
                done << texts::RECOVERED_MOVE.arg(text_safety::escape_path(it.original_path));
            } else if (same_source && file_ops::remove_file(it.original_path).ok()) {
                file_ops::sync_folder(it.original_path.parent());
                mark_stored();
                done << texts::RECOVERED_MOVE.arg(text_safety::escape_path(it.original_path));
            } else {
                // The file at the path differs from the one copied, or could not be removed. It
                // stays, and the item goes, so that the same file is not both in place and in
                // quarantine.
                drop_item();
                done << texts::ROLLED_BACK_MOVE.arg(text_safety::escape_path(it.original_path));
            }
        } else if (it.state == QuarantineItem::State::Restoring) {
            // Only a temporary file that a restore of this item could have
            // made is removed: a record edited by hand may name any file.
            const bool ours = !it.restore_target.raw().isEmpty()
                && it.restore_temp == it.restore_target.parent().join(RESTORE_TEMP.arg(id));
            Info temp;
            if (ours)
                file_ops::info_of(it.restore_temp, temp);
            else if (!it.restore_temp.raw().isEmpty())
                done << texts::FOREIGN_TEMP.arg(text_safety::escape_path(it.restore_temp));
            if (temp.kind == Kind::Regular) {
                // Whatever it holds, this file was never renamed into place; the stored data can
                // produce it again.
                file_ops::remove_file(it.restore_temp);
                file_ops::sync_folder(it.restore_temp.parent());
            }
            Info target;
            file_ops::info_of(it.restore_target, target);
            // The item's bytes at the target mean that the rename had happened and only the
            // tidying was left, so the item is dropped. Otherwise the restore did not get that
            // far, the data is untouched, and the item becomes stored again.
            if (target.kind == Kind::Regular && target.size == it.size
                && holds_item(it.restore_target, it, Transform::None)) {
                drop_item();
                done << texts::RECOVERED_RESTORE.arg(text_safety::escape_path(it.restore_target));
            } else {
                mark_stored();
                done << texts::ROLLED_BACK_RESTORE.arg(text_safety::escape_path(it.original_path));
            }
        }
    }

    // Originals on their way out of a move that is whole.
    for (const NativePath& path : leaving) {
        if (file_ops::remove_file(path).ok())
            done << texts::REMOVED_LEFTOVER.arg(text_safety::escape_path(path.file_name()));
    }

    // Data without a record: a move that never got that far (its original
    // is in place), or the tail of a restore or deletion.
    for (const QString& id : data_files) {
        // The list also holds ids whose record could not be read; only data with no record at all
        // is removed.
        if (records.contains(id))
            continue;
        file_ops::remove_file(folder_.join(id + DATA_SUFFIX));
        done << texts::REMOVED_LEFTOVER.arg(id + DATA_SUFFIX);
    }
    file_ops::sync_folder(folder_);
    return done;
}

// Tries " (återställd)" before the extension, then " (återställd 2)", " (återställd 3)" and so on.
// The name is only a suggestion: nothing reserves it, and a restore to it checks again.
NativePath QuarantineStore::restored_name(const NativePath& target)
{
    for (int n = 1;; ++n) {
        const QString text = n == 1 ? QStringLiteral(" (återställd)") : QStringLiteral(" (återställd %1)").arg(n);
        const NativePath candidate = target.with_text_before_extension(text);
        Info info;
        // A name that cannot be looked up counts as taken.
        if (file_ops::info_of(candidate, info).ok() && info.kind == Kind::Missing)
            return candidate;
        // Ends the search at number 1001, which is returned even if taken; restore() would then
        // report that target as existing.
        if (n > 1000)
            return candidate;
    }
}
