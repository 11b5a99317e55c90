/*
 * Walks the scan's targets on a worker thread beside the engine, and turns finished files and walk
 * findings into progress messages and entries in the account. _begin_progress starts the walk,
 * _file_done moves the bar as verdicts arrive, and _take_count hands one target's findings to the
 * account. The runner and the worker share a single TreeCount: totals and flags are atomics, while
 * the findings per target are guarded by its mutex. _take_count needs the count still held, so it
 * has to run before _end_progress, which drops it.
 */
#include "scanner/clamav_runner.h"
#include "platform/tree_walk.h"
#include "utils/worker.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

// The count of the tree, beside the scan: the size of the work for the
// progress bar, and for the account what no engine can reach (a folder that
// cannot be entered, a path too long), what the settings leave out and the
// special files passed over. It is the program's own walk, so a folder that
// the classic scanner passes over in silence is still named.
struct TreeCount {
    std::atomic<bool> stop{false};
    // Set once, after the last target. Until then files and bytes are partial sums, so readers
    // test this flag before they use them.
    std::atomic<bool> done{false};
    std::atomic<qint64> files{0};
    std::atomic<qint64> bytes{0};
    struct Found {
        QList<QPair<QByteArray, tree_walk::Problem>> unreachable;
        QList<QPair<QByteArray, int>> unreadable; // and the errno
        qint64 excluded = 0;
        qint64 special = 0;
    };
    std::mutex mutex;
    // The key is the target string exactly as _begin_progress received it; a lookup with another
    // spelling of the same path finds nothing.
    std::map<QString, Found> found; // per target
};

namespace {

// Both prefixes end with the dot, so cutting them off leaves the bare limit name or archive type.
const QString LIMIT_PREFIX = QStringLiteral("Heuristics.Limits.Exceeded.");
const QString ENCRYPTED_PREFIX = QStringLiteral("Heuristics.Encrypted.");
const QString OVER_FILE_LIMIT = QStringLiteral("större än gränsen %1 MB i Inställningar");
const QString OVER_CLAMAV_FILE_LIMIT = QStringLiteral("större än ClamAV:s gräns %1 MB för en fil");
const QString OVER_SCAN_LIMIT = QStringLiteral("innehåller mer data än gränsen %1 MB i Inställningar");
const QString OVER_CLAMAV_SCAN_LIMIT = QStringLiteral("innehåller mer data än ClamAV:s gräns %1 MB");
const QString TOO_DEEP = QStringLiteral("arkiv packade i fler nivåer än ClamAV:s gräns");
const QString TOO_MANY = QStringLiteral("fler filer i arkivet än ClamAV:s gräns");
const QString TOO_LONG_TIME = QStringLiteral("tog längre tid än ClamAV:s tidsgräns");
const QString OTHER_LIMIT = QStringLiteral("över en av ClamAV:s gränser (%1)");
const QString ENCRYPTED = QStringLiteral("krypterat innehåll som ClamAV inte kunde granska (%1)");
const QString NO_ACCESS = QStringLiteral("ingen åtkomst till mappen");
const QString UNREADABLE = QStringLiteral("kunde inte läsas: %1");

}

void ClamAVRunner::_begin_progress(const QStringList& targets)
{
    _end_progress();
    progress_ = ScanProgress{};
    progress_began_ = std::chrono::steady_clock::now();
    progress_limit_ = RateLimit(std::chrono::milliseconds(250));
    auto count = std::make_shared<TreeCount>();
    count_ = count;
    // The exclusions are fetched before the thread starts, so the worker works on its own copies
    // and does not touch the runner's settings during a scan.
    const QList<QByteArray> excluded = _walk_excluded_folders();
    const QStringList patterns = run_settings_.name_patterns();
    Worker::start([count, targets, excluded, patterns] {
        for (const QString& target : targets) {
            TreeCount::Found found;
            tree_walk::Visitor visitor;
            visitor.excluded = excluded;
            visitor.on_file = [&count, &patterns, &found](const QByteArray& path, qint64 size) {
                // Names are tested before size: an excluded file stays out of the totals even when
                // it is empty, and counts as excluded only.
                if (scan_settings::path_name_matches(patterns, path)) {
                    ++found.excluded;
                    return;
                }
                // Empty files are passed over by both engines.
                if (size > 0) {
                    count->files.fetch_add(1);
                    count->bytes.fetch_add(size);
                    // A file that may not be read still belongs to the totals above; its errno is
                    // kept so that _note_unopened can word the reason later.
                    if (const int denied = tree_walk::read_denied(path))
                        found.unreadable.append({path, denied});
                }
            };
            visitor.on_excluded = [&found](const QByteArray&) { ++found.excluded; };
            visitor.on_special = [&found](const QByteArray&) { ++found.special; };
            visitor.on_problem = [&found](const QByteArray& path, tree_walk::Problem problem, int) {
                found.unreachable.append({path, problem});
            };
            tree_walk::walk(tree_walk::encode(target), visitor, count->stop);
            // The findings are gathered in a local object, and the lock is held only to move them
            // in, so _take_count does not wait for a whole walk of one target.
            std::lock_guard lock(count->mutex);
            count->found[target] = std::move(found);
        }
        count->done.store(true);
    });
    // Forced, so that the bar starts at once instead of waiting for the rate limiter or for the
    // first finished file.
    _post_progress(true);
}

void ClamAVRunner::_end_progress()
{
    if (!count_)
        return;
    // Only a finished walk gives the account a total; a partial sum would be too low. A second
    // call finds no count and returns above.
    if (account_ && count_->done.load())
        account_->set_total_files(count_->files.load());
    // The worker holds its own share of the TreeCount, so the flag still reaches it after count_
    // is dropped. Nothing waits for the thread here.
    count_->stop.store(true);
    count_.reset();
}

void ClamAVRunner::_file_done(qint64 size)
{
    ++progress_.done_files;
    progress_.done_bytes += size;
    _post_progress(false);
}

void ClamAVRunner::_post_progress(bool force)
{
    if (!force && !progress_limit_.due())
        return;
    // Before the walk is done the totals stay as ScanProgress{} set them, since a growing total
    // would push the percentage down again. With 100 files counted and 103 done, total_files
    // becomes 103.
    if (count_ && count_->done.load()) {
        // A tree that grew since it was counted does not go past 100 %.
        progress_.total_files = std::max(count_->files.load(), progress_.done_files);
        progress_.total_bytes = std::max(count_->bytes.load(), progress_.done_bytes);
    }
    progress_.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                 - progress_began_)
                               .count();
    message_queue->put(QueueMessage::internal(MessageKind::Progress,
                                              {{QStringLiteral("percent"), QString::number(progress_.percent())},
                                               {QStringLiteral("text"), progress_.text()}}));
}

void ClamAVRunner::_take_count(const QString& target)
{
    if (!count_)
        return;
    // The count is quick beside the scan; it ends before the run reports.
    while (!count_->done.load() && !tool_process::stop_requested(stop_scanning))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // After a stop the worker may still be storing targets, hence the lock. A target whose walk
    // has not ended has no entry and adds nothing to the account.
    std::lock_guard lock(count_->mutex);
    const auto it = count_->found.find(target);
    if (it == count_->found.end())
        return;
    for (const auto& [path, problem] : it->second.unreachable)
        _note_problem(path, static_cast<int>(problem), 0);
    for (const auto& [path, error] : it->second.unreadable)
        _note_unopened(path, error);
    account_->excluded(it->second.excluded);
    for (qint64 i = 0; i < it->second.special; ++i)
        account_->special();
}

void ClamAVRunner::_note_problem(const QByteArray& path, int problem, int)
{
    // The problem travels as an int and is cast back here. Anything but PathTooLong is booked as
    // NoAccess, and only that case carries a text.
    const auto kind = static_cast<tree_walk::Problem>(problem);
    account_->not_scanned(_real_path(path),
                          kind == tree_walk::Problem::PathTooLong ? account::Reason::PathTooLong
                                                                  : account::Reason::NoAccess,
                          kind == tree_walk::Problem::PathTooLong ? QString() : NO_ACCESS);
}

void ClamAVRunner::_note_unopened(const QByteArray& path, int error)
{
    // A file that has gone since it was listed is counted as vanished, not as one that could not
    // be scanned.
    if (error == ENOENT) {
        account_->vanished();
        return;
    }
    account_->not_scanned(_real_path(path), account::Reason::Unreadable, UNREADABLE.arg(tree_walk::error_text(error)));
}

// Tells the engine's notices about limits and encryption from real detections: nullopt means the
// caller goes on to report an infection. "Heuristics.Limits.Exceeded.MaxFiles" leaves "MaxFiles"
// and gives ArchiveLimit with TOO_MANY.
std::optional<ClamAVRunner::Unscannable> ClamAVRunner::_limit_reason(const QString& signature) const
{
    if (signature.startsWith(ENCRYPTED_PREFIX))
        return Unscannable{account::Reason::Encrypted, ENCRYPTED.arg(signature.mid(ENCRYPTED_PREFIX.size()))};
    if (!signature.startsWith(LIMIT_PREFIX))
        return std::nullopt;
    const QString limit = signature.mid(LIMIT_PREFIX.size());
    if (limit == QLatin1String("MaxFileSize"))
        return Unscannable{account::Reason::SizeLimit,
                           run_settings_.max_file_mb ? OVER_FILE_LIMIT.arg(*run_settings_.max_file_mb)
                                                     : OVER_CLAMAV_FILE_LIMIT.arg(ScanSettings::CLAMAV_MAX_FILE_MB)};
    if (limit == QLatin1String("MaxScanSize"))
        return Unscannable{account::Reason::SizeLimit,
                           run_settings_.max_scan_mb ? OVER_SCAN_LIMIT.arg(*run_settings_.max_scan_mb)
                                                     : OVER_CLAMAV_SCAN_LIMIT.arg(ScanSettings::CLAMAV_MAX_SCAN_MB)};
    if (limit == QLatin1String("MaxRecursion"))
        return Unscannable{account::Reason::ArchiveLimit, TOO_DEEP};
    if (limit == QLatin1String("MaxFiles"))
        return Unscannable{account::Reason::ArchiveLimit, TOO_MANY};
    if (limit == QLatin1String("MaxScanTime"))
        return Unscannable{account::Reason::SizeLimit, TOO_LONG_TIME};
    // A limit name not listed above is still no detection: it is booked under SizeLimit, with the
    // name itself in the text.
    return Unscannable{account::Reason::SizeLimit, OTHER_LIMIT.arg(limit)};
}
