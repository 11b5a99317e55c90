#include "scanner/clamav_runner.h"
#include "platform/tree_walk.h"
#include "utils/worker.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

// The count of the tree, beside the scan: the size of the work for the
// progress bar, and what no scanner will scan (a path too long).
struct TreeCount {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<qint64> files{0};
    std::atomic<qint64> bytes{0};
    std::mutex mutex;
    std::map<QString, QList<ClamAVRunner::FolderRunResult::NotScanned>> too_long; // per target
};

namespace {

const QString PATH_TOO_LONG = QStringLiteral("sökvägen är längre än systemet tillåter");
const QString LIMIT_EXCEEDED = QStringLiteral("större än ClamAV:s gräns %1");
const QString LIMIT_PREFIX = QStringLiteral("Heuristics.Limits.Exceeded.");
// Paths too long kept per target; the rest are counted, not kept.
constexpr qsizetype KEPT_PER_TARGET = 1000;

}

void ClamAVRunner::_begin_progress(const QStringList& targets)
{
    _end_progress();
    progress_ = ScanProgress{};
    progress_began_ = std::chrono::steady_clock::now();
    progress_limit_ = RateLimit(std::chrono::milliseconds(250));
    auto count = std::make_shared<TreeCount>();
    count_ = count;
    const QList<QByteArray> excluded = _walk_excluded_folders();
    const QStringList patterns = run_settings_.name_patterns();
    Worker::start([count, targets, excluded, patterns] {
        for (const QString& target : targets) {
            QList<FolderRunResult::NotScanned> too_long;
            tree_walk::Visitor visitor;
            visitor.excluded = excluded;
            visitor.on_file = [&count, &patterns](const QByteArray& path, qint64 size) {
                if (scan_settings::path_name_matches(patterns, path))
                    return;
                // Empty files are passed over by both engines.
                if (size > 0) {
                    count->files.fetch_add(1);
                    count->bytes.fetch_add(size);
                }
            };
            visitor.on_problem = [&too_long](const QByteArray& path, tree_walk::Problem problem, int) {
                if (problem == tree_walk::Problem::PathTooLong)
                    too_long.append({path, PATH_TOO_LONG});
            };
            tree_walk::walk(tree_walk::encode(target), visitor, count->stop);
            if (too_long.size() > KEPT_PER_TARGET)
                too_long.resize(KEPT_PER_TARGET);
            std::lock_guard lock(count->mutex);
            count->too_long[target] = too_long;
        }
        count->done.store(true);
    });
    _post_progress(true);
}

void ClamAVRunner::_end_progress()
{
    if (!count_)
        return;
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
    if (count_ && count_->done.load()) {
        // A tree that grew since it was counted does not go past 100 %.
        progress_.total_files = std::max(count_->files.load(), progress_.done_files);
        progress_.total_bytes = std::max(count_->bytes.load(), progress_.done_bytes);
    }
    progress_.elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - progress_began_).count();
    message_queue->put(QueueMessage::internal(MessageKind::Progress,
                                              {{QStringLiteral("percent"), QString::number(progress_.percent())},
                                               {QStringLiteral("text"), progress_.text()}}));
}

QList<ClamAVRunner::FolderRunResult::NotScanned> ClamAVRunner::_uncountable(const QString& target)
{
    if (!count_)
        return {};
    // The count is quick beside the scan; it ends before the run reports.
    while (!count_->done.load() && !tool_process::stop_requested(stop_scanning))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(count_->mutex);
    const auto it = count_->too_long.find(target);
    return it == count_->too_long.end() ? QList<FolderRunResult::NotScanned>{} : it->second;
}

std::optional<QString> ClamAVRunner::_limit_reason(const QString& signature)
{
    if (!signature.startsWith(LIMIT_PREFIX))
        return std::nullopt;
    return LIMIT_EXCEEDED.arg(signature.mid(LIMIT_PREFIX.size()));
}
