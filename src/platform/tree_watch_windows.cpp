/*
 * Watches whole trees with one overlapped ReadDirectoryChangesW per root and tells which files are
 * complete. wait() sleeps on the wake event and the roots' events, collects each finished read,
 * arms it again and drops roots whose read failed. Changes do not become events directly:
 * read_changes() puts the files in settling_, and settle(), run at the end of each wait(), tells
 * them once no writer holds them or they have stood still. A file is therefore told only while
 * wait() keeps being called.
 */
#include "platform/tree_watch.h"
#include "platform/tree_walk.h"

#include <QDir>
#include <QDirIterator>
#include <chrono>
#include <map>
#include <windows.h>

namespace tree_watch {

namespace {

constexpr DWORD FILTER = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_DIR_NAME;
constexpr DWORD BUFFER_BYTES = 64 * 1024;
// A file another program still holds for writing is complete once its
// size and time have stood still this long.
constexpr auto STILL_FOR = std::chrono::milliseconds(1000);
// How often a file held for writing is looked at again.
constexpr int SETTLE_LOOK_MS = 100;

std::wstring wide(const QByteArray& path)
{
    return QDir::toNativeSeparators(tree_walk::decode(path)).toStdWString();
}

bool inside(const QByteArray& path, const QByteArray& folder)
{
    return path == folder || (path.startsWith(folder) && (folder.endsWith('/') || path.at(folder.size()) == '/'));
}

class DirectoryWatch final : public Watch {
public:
    // An auto-reset event: one SetEvent ends one wait and needs no reset, and several before a
    // wait count as one.
    DirectoryWatch()
        : wake_(::CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
    }
    ~DirectoryWatch() override
    {
        while (!roots_.empty())
            remove(roots_.begin()->first);
        if (wake_)
            ::CloseHandle(wake_);
    }
    bool usable() const { return wake_ != nullptr; }

    int add(const QByteArray& root, const QList<QByteArray>& excluded) override
    {
        // Adding a root again replaces it, and its pending read has to be ended before a new one
        // takes its place.
        remove(root);
        auto watched = std::make_unique<Root>();
        watched->path = root;
        watched->excluded = excluded;
        watched->dir = ::CreateFileW(wide(root).c_str(), FILE_LIST_DIRECTORY,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        if (watched->dir == INVALID_HANDLE_VALUE)
            return static_cast<int>(::GetLastError());
        // Manual reset, so that waiting on the event does not consume it; arm() resets it before
        // each new read.
        watched->overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        watched->buffer.resize(BUFFER_BYTES / sizeof(DWORD));
        if (!arm(*watched)) {
            // Taken before close(), whose own calls can overwrite the thread's last error.
            const int error = static_cast<int>(::GetLastError());
            close(*watched);
            return error;
        }
        // Only the pointer moves. The Root stays at its address, which matters because the pending
        // read already points to its buffer and OVERLAPPED.
        roots_[root] = std::move(watched);
        return 0;
    }

    void remove(const QByteArray& root) override
    {
        const auto it = roots_.find(root);
        if (it == roots_.end())
            return;
        // Has to come before the erase, which frees the memory that the pending read writes to.
        close(*it->second);
        roots_.erase(it);
        for (auto s = settling_.begin(); s != settling_.end();)
            s = inside(s->first, root) ? settling_.erase(s) : std::next(s);
    }

    void wait(int wait_ms, std::vector<Event>& out) override
    {
        std::vector<HANDLE> handles{wake_};
        for (const auto& [path, root] : roots_)
            handles.push_back(root->overlapped.hEvent);
        // While files are settling the sleep is cut short: a wait_ms of 5000 becomes 100. wait()
        // can then return early with nothing to tell.
        const DWORD timeout = settling_.empty() ? static_cast<DWORD>(wait_ms)
                                                : static_cast<DWORD>(std::min(wait_ms, SETTLE_LOOK_MS));
        ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout);
        std::vector<QByteArray> gone;
        // Which handle ended the wait does not matter: each root is asked without blocking, and
        // ERROR_IO_INCOMPLETE means that its read is still pending.
        for (auto& [path, root] : roots_) {
            DWORD bytes = 0;
            if (!::GetOverlappedResult(root->dir, &root->overlapped, &bytes, FALSE)) {
                if (::GetLastError() != ERROR_IO_INCOMPLETE)
                    gone.push_back(path);
                continue;
            }
            if (bytes == 0)
                out.push_back({Event::Kind::Overflow, path, 0}); // the buffer overflowed: changes were lost
            else
                read_changes(*root, bytes);
            // Comes after read_changes(), as the new read writes to the same buffer. Changes made
            // between the two reads are kept by the system with the directory handle.
            if (!arm(*root))
                gone.push_back(path);
        }
        // Done after the loop because remove() erases from the map that the loop walks.
        for (const QByteArray& path : gone) {
            remove(path);
            out.push_back({Event::Kind::RootGone, path, 0});
        }
        settle(out);
    }

    void wake() override { ::SetEvent(wake_); }

    qint64 watched_folders() const override { return static_cast<qint64>(roots_.size()); }

private:
    struct Root {
        QByteArray path;
        QList<QByteArray> excluded;
        HANDLE dir = INVALID_HANDLE_VALUE;
        OVERLAPPED overlapped{};
        std::vector<DWORD> buffer; // DWORD-aligned, as the call demands
    };
    struct Settling {
        qint64 size = -1;
        qint64 time = -1;
        std::chrono::steady_clock::time_point since;
    };

    static bool arm(Root& root)
    {
        ::ResetEvent(root.overlapped.hEvent);
        return ::ReadDirectoryChangesW(root.dir, root.buffer.data(), BUFFER_BYTES, TRUE, FILTER, nullptr,
                                       &root.overlapped, nullptr);
    }
    static void close(Root& root)
    {
        if (root.dir != INVALID_HANDLE_VALUE) {
            ::CancelIoEx(root.dir, &root.overlapped);
            DWORD bytes = 0;
            ::GetOverlappedResult(root.dir, &root.overlapped, &bytes, TRUE);
            ::CloseHandle(root.dir);
            root.dir = INVALID_HANDLE_VALUE;
        }
        if (root.overlapped.hEvent)
            ::CloseHandle(root.overlapped.hEvent);
        root.overlapped.hEvent = nullptr;
    }

    void read_changes(const Root& root, DWORD bytes)
    {
        const auto* base = reinterpret_cast<const char*>(root.buffer.data());
        for (DWORD at = 0; at < bytes;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
            // FileNameLength counts bytes and the name has no terminating null: 24 bytes are 12
            // characters. The name is relative to the root.
            const QString name = QString::fromWCharArray(info->FileName, info->FileNameLength / sizeof(WCHAR));
            const QByteArray path = root.path + '/' + tree_walk::encode(QDir::fromNativeSeparators(name));
            bool excluded = false;
            for (const QByteArray& folder : root.excluded)
                excluded = excluded || inside(path, folder);
            // Removals and old names of renamed files need no entry; a settling file that is gone
            // falls out in settle().
            if (!excluded
                && (info->Action == FILE_ACTION_ADDED || info->Action == FILE_ACTION_MODIFIED
                    || info->Action == FILE_ACTION_RENAMED_NEW_NAME)) {
                const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
                if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    // A folder that arrived with files: each is looked at.
                    if (info->Action != FILE_ACTION_MODIFIED) {
                        QDirIterator files(tree_walk::decode(path), QDir::Files | QDir::Hidden,
                                           QDirIterator::Subdirectories);
                        while (files.hasNext())
                            settling_.try_emplace(tree_walk::encode(files.next()));
                    }
                } else if (attributes != INVALID_FILE_ATTRIBUTES) {
                    // try_emplace leaves a file that is already settling as it is, so repeated
                    // changes do not add it twice.
                    settling_.try_emplace(path);
                }
            }
            if (info->NextEntryOffset == 0)
                break;
            // The offset counts from this record, not from the start of the buffer.
            at += info->NextEntryOffset;
        }
    }

    // Files that changed are complete once they can be opened for reading
    // with no writer sharing them, or once they stand still.
    void settle(std::vector<Event>& out)
    {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = settling_.begin(); it != settling_.end();) {
            const std::wstring path = wide(it->first);
            // Sharing only reading makes the open fail while another handle has write access, so
            // success means that no writer is left.
            const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                ::CloseHandle(file);
                out.push_back({Event::Kind::Complete, it->first, 0});
                it = settling_.erase(it);
                continue;
            }
            // The open can also fail for other reasons, such as denied access. Such a file is told
            // too, after standing still.
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
                it = settling_.erase(it); // gone meanwhile
                continue;
            }
            const qint64 size = (static_cast<qint64>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            const qint64 time = (static_cast<qint64>(data.ftLastWriteTime.dwHighDateTime) << 32)
                | data.ftLastWriteTime.dwLowDateTime;
            Settling& s = it->second;
            // The starting values of -1 match no real file, so the first look stores size and time
            // and starts the clock. If both are the same a second or more later, the file is told;
            // a change in between starts the second again.
            if (s.size != size || s.time != time) {
                s = {size, time, now};
            } else if (now - s.since >= STILL_FOR) {
                out.push_back({Event::Kind::Complete, it->first, 0});
                it = settling_.erase(it);
                continue;
            }
            ++it;
        }
    }

    HANDLE wake_ = nullptr;
    std::map<QByteArray, std::unique_ptr<Root>> roots_;
    std::map<QByteArray, Settling> settling_;
};

}

std::unique_ptr<Watch> Watch::create()
{
    auto watch = std::make_unique<DirectoryWatch>();
    if (!watch->usable())
        return nullptr;
    return watch;
}

qint64 watch_limit()
{
    return -1; // no limit of watched folders on Windows
}

}
