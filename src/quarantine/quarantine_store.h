#pragma once
#include "platform/file_ops.h"
#include "utils/text_safety.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class BackgroundRemoval;

// One file in the quarantine, as its record describes it.
struct QuarantineItem {
    enum class State { Moving, Stored, Restoring };

    QString id;
    State state = State::Stored;
    file_ops::NativePath original_path; // exactly as the file system held it
    qint64 size = 0;
    QByteArray sha256; // of the original bytes, hex
    // SHA-256 of the SHA-256 of each MiB of the original, hex: what a
    // restore checks, hashed on several threads (absent in older records,
    // which are checked against `sha256`).
    QByteArray piece_sha256;
    quint32 mode = 0;
    quint32 uid = 0;
    quint32 gid = 0;
    qint64 atime_ns = 0;
    qint64 mtime_ns = 0;
    QString signature;
    QDateTime quarantined_at; // UTC
    QStringList signature_versions; // the databases in use, "daily 27500"
    QByteArray key; // the item's own obfuscation key
    // The source as it was opened, to know it again after a crash.
    quint64 source_device = 0;
    quint64 source_inode = 0;
    qint64 source_ctime_ns = 0;
    // While a restore is under way: its temporary file and its target.
    file_ops::NativePath restore_temp;
    file_ops::NativePath restore_target;

    QString name() const { return text_safety::escape_path(original_path.file_name()); }
    QString folder() const { return text_safety::escape_path(original_path.parent()); }
};

// The quarantine store: one folder (mode 0700) with two files per item, the
// obfuscated bytes "<id>.bin" and the record "<id>.json". The original is
// removed only once a complete, synced and verified item exists; whatever a
// crash leaves half-done is finished or rolled back by recover().
class QuarantineStore {
public:
    // The steps of each operation, in order, for the fault seam.
    enum class Step {
        // moving in
        Open,
        Reserve,
        Copy,
        SyncItem,
        Verify,
        WriteRecord,
        Recheck,
        RemoveSource,
        SyncSourceFolder,
        Commit,
        // restoring
        MarkRestoring,
        ReserveTarget,
        WriteTarget,
        SyncTarget,
        VerifyTarget,
        Attributes,
        Place,
        SyncTargetFolder,
        Forget,
        Cleanup,
        // deleting an item
        RemoveRecord,
        RemoveData,
    };
    static QString step_name(Step step);

    // Called before each step; returning false makes the step fail as an
    // I/O error would. Tests also end the process from it.
    using FaultHook = std::function<bool(Step)>;

    // What a detection says of the file to act on.
    struct Detection {
        file_ops::NativePath path;
        QString signature;
        // When the scan began (the file clock): a file changed since then is
        // not the file that was scanned.
        std::optional<qint64> scanned_since_ns;
        QStringList signature_versions;
    };

    struct Outcome {
        enum class Result { Done, Refused, TargetExists, Failed };
        Result result = Result::Failed;
        QString message; // one line, Swedish, the path escaped
        QString note; // a further line when there is more to say
        QString item_id;
        file_ops::NativePath path; // the file acted on, or the restore's target
        file_ops::NativePath suggestion; // TargetExists: a free name beside it
        bool ok() const { return result == Result::Done; }
    };

    explicit QuarantineStore(file_ops::NativePath folder);
    ~QuarantineStore(); // after the removals still under way

    // ~/TALVIK_Antivirus/quarantine (the user profile's folder on Windows).
    static file_ops::NativePath default_folder();
    const file_ops::NativePath& folder() const { return folder_; }

    Outcome move_in(const Detection& detection);
    // Writes the item back to `target` (the original path when none is
    // given); never replaces what is there.
    Outcome restore(const QString& id, const std::optional<file_ops::NativePath>& target = std::nullopt);
    // Deletes the item for good.
    Outcome remove(const QString& id);
    // Deletes a detected file where it is, after the same checks as a move.
    static Outcome delete_file(const Detection& detection);

    // The stored items, oldest first. Records that cannot be read are named
    // in `problems`.
    QList<QuarantineItem> items(QStringList* problems = nullptr) const;
    std::optional<QuarantineItem> item(const QString& id) const;

    // Finishes or rolls back what an interrupted operation left; one line
    // for each thing done.
    QStringList recover();

    // "namn (återställd).ext" beside `target`, or the first of
    // "namn (återställd 2).ext", ... that is free.
    static file_ops::NativePath restored_name(const file_ops::NativePath& target);

    // A move's original and a restored item's data are removed from the
    // disk after the operation returns; this waits for what is under way.
    void wait_for_removals();

    FaultHook fault_hook;
    // For tests: called by a restore once it has looked at the item and
    // before it waits for the store's lock.
    std::function<void()> before_lock;

private:
    file_ops::NativePath folder_;
    std::unique_ptr<BackgroundRemoval> removal_;
};
