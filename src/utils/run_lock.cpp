#include "utils/run_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>

namespace {

// How long a taker waits for another to finish its check: a check takes a
// few file operations, so only a holder stopped in the middle of one keeps
// the gate longer, and then its lock is stale once its process is gone.
constexpr int GATE_WAIT_MS = 2000;

QString base_name(RunLock::Kind kind)
{
    return kind == RunLock::Kind::Update ? QStringLiteral("run-update") : QStringLiteral("run-scan");
}

std::unique_ptr<QLockFile> lock_file(const QString& path)
{
    auto file = std::make_unique<QLockFile>(path);
    // Stale only when its process is gone: a long scan keeps its lock.
    file->setStaleLockTime(0);
    return file;
}

// Fills `refusal` for a lock that could not be taken.
void refuse(RunLock::Refusal* refusal, QLockFile& file, const QString& path)
{
    if (!refusal)
        return;
    *refusal = RunLock::Refusal{};
    refusal->path = path;
    if (file.error() != QLockFile::LockFailedError)
        return;
    refusal->held = true;
    qint64 pid = 0;
    QString host, application;
    if (file.getLockInfo(&pid, &host, &application))
        refusal->pid = pid;
}

}

QString RunLock::path(const QString& folder, Kind kind)
{
    return QDir(folder).filePath(base_name(kind) + QStringLiteral(".lock"));
}

std::shared_ptr<RunLock> RunLock::take(const QString& folder, Kind kind, Holder holder, Refusal* refusal)
{
    const QDir dir(folder);
    // Each taker looks at the others' locks and takes its own while it
    // holds the gate, so that two never both find the way free.
    const QString gate_path = dir.filePath(base_name(kind) + QStringLiteral(".gate"));
    const std::unique_ptr<QLockFile> gate = lock_file(gate_path);
    if (!gate->tryLock(GATE_WAIT_MS)) {
        refuse(refusal, *gate, gate_path);
        if (refusal)
            refusal->held = false;
        return nullptr;
    }
    const QString run_path = path(folder, kind);
    std::unique_ptr<QLockFile> run = lock_file(run_path);
    if (!run->tryLock(0)) {
        refuse(refusal, *run, run_path);
        return nullptr;
    }
    if (holder == Holder::Window) {
        // No run without a window goes: this run marks itself as the
        // window's, which keeps those out until it ends.
        run->unlock();
        const QString mark_path = dir.filePath(
            QStringLiteral("%1.window-%2.lock").arg(base_name(kind)).arg(QCoreApplication::applicationPid()));
        std::unique_ptr<QLockFile> mark = lock_file(mark_path);
        if (!mark->tryLock(0)) {
            refuse(refusal, *mark, mark_path);
            return nullptr;
        }
        return std::shared_ptr<RunLock>(new RunLock(std::move(mark)));
    }
    // A run without a window also waits for no window's run: any of its
    // marks still held keeps it out; a stale one goes.
    const QStringList marks = dir.entryList({base_name(kind) + QStringLiteral(".window-*.lock")},
                                            QDir::Files | QDir::Hidden);
    for (const QString& name : marks) {
        const QString mark_path = dir.filePath(name);
        const std::unique_ptr<QLockFile> mark = lock_file(mark_path);
        if (mark->tryLock(0)) {
            mark->unlock();
            continue;
        }
        if (mark->error() == QLockFile::LockFailedError) {
            refuse(refusal, *mark, mark_path);
            return nullptr;
        }
    }
    return std::shared_ptr<RunLock>(new RunLock(std::move(run)));
}

RunLock::RunLock(std::unique_ptr<QLockFile> file)
    : file_(std::move(file))
{
}

RunLock::~RunLock()
{
    release();
}

void RunLock::release()
{
    std::lock_guard lock(mutex_);
    if (file_)
        file_->unlock();
    file_.reset();
}
