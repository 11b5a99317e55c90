#pragma once
#include <QString>
#include <QtGlobal>
#include <memory>
#include <mutex>

class QLockFile;

// The lock a run of one kind holds in the per-user folder while it runs, so
// that a run without a window (a scheduled job, a terminal) never goes at
// the same time as another run of its kind in any of the user's processes.
// The window's runs (also in the tray) keep those out but not each other:
// two windows are independent instances. Its holder gives it up when the
// run ends; one whose process is gone (a crash, a kill) holds nothing, and
// the next run takes it.
class RunLock {
public:
    // A quick scan and a scan of files or folders share one kind.
    enum class Kind { Scan, Update };
    enum class Holder { WithoutWindow, Window };

    // Why a lock was not taken.
    struct Refusal {
        bool held = false; // another run of the kind holds it
        qint64 pid = 0; // its process, when known
        QString path; // the lock file
    };

    // The lock file of the runs of `kind` without a window in `folder`.
    static QString path(const QString& folder, Kind kind);
    // Takes the lock at once; nothing when another run keeps it out, or the
    // lock cannot be written, with why in `refusal` when given.
    static std::shared_ptr<RunLock> take(const QString& folder, Kind kind, Holder holder, Refusal* refusal = nullptr);

    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Gives the lock up; later calls do nothing. From any thread.
    void release();

private:
    explicit RunLock(std::unique_ptr<QLockFile> file);

    std::mutex mutex_;
    std::unique_ptr<QLockFile> file_;
};
