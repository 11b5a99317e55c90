#include "utils/run_lock.h"

#include <QDir>
#include <QLockFile>

QString RunLock::path(const QString& folder, Kind kind)
{
    const char* name = kind == Kind::Update ? "run-update.lock" : "run-scan.lock";
    return QDir(folder).filePath(QString::fromLatin1(name));
}

std::shared_ptr<RunLock> RunLock::take(const QString& folder, Kind kind, Refusal* refusal)
{
    const QString file_path = path(folder, kind);
    auto file = std::make_unique<QLockFile>(file_path);
    // Stale only when its process is gone: a long scan keeps its lock.
    file->setStaleLockTime(0);
    if (file->tryLock(0))
        return std::shared_ptr<RunLock>(new RunLock(std::move(file)));
    if (refusal) {
        *refusal = Refusal{};
        refusal->path = file_path;
        qint64 pid = 0;
        QString host, application;
        if (file->error() == QLockFile::LockFailedError) {
            refusal->held = true;
            if (file->getLockInfo(&pid, &host, &application))
                refusal->pid = pid;
        }
    }
    return nullptr;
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
