/*
 * Watches folder trees with inotify, which knows only single folders, and tells which files are
 * complete. Adding a root walks its tree and sets a watch on each folder; wait() then polls, takes
 * the queued events apart and passes them to handle(), which appends to the caller's list and adds
 * or drops watches as folders come and go. paths_ and wds_ are one table in two directions and
 * must change together. Nothing locks them, so add(), remove() and wait() must not overlap, while
 * wake() only writes to an eventfd and can end a wait from another thread.
 */
#include "platform/tree_watch.h"

#include <QFile>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>

namespace tree_watch {

namespace {

// IN_CREATE is acted on for folders only: a new file is told at IN_CLOSE_WRITE, when its writer
// closes it. IN_ONLYDIR and IN_DONT_FOLLOW refuse a path that became a file or a symbolic link
// after it was listed.
constexpr uint32_t FOLDER_MASK = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE_SELF
    | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool inside(const QByteArray& path, const QByteArray& folder)
{
    // The slash test keeps siblings apart: for folder "/a/b", the path "/a/b/c" has '/' at index 4
    // and is inside, while "/a/bc" has 'c' there and is not. A path that starts with the folder
    // without being equal is longer, so the index exists.
    return path == folder || (path.startsWith(folder) && (folder.endsWith('/') || path.at(folder.size()) == '/'));
}

class InotifyWatch final : public Watch {
public:
    InotifyWatch()
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
    }
    ~InotifyWatch() override
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (wake_fd_ >= 0)
            ::close(wake_fd_);
    }
    bool usable() const { return fd_ >= 0 && wake_fd_ >= 0; }

    int add(const QByteArray& root, const QList<QByteArray>& excluded) override
    {
        struct stat st { };
        if (::stat(root.constData(), &st) != 0)
            return errno;
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
        roots_[root] = excluded;
        std::vector<Event> none;
        const int error = add_tree(root, root, false, none);
        // Running out of watches is no failure: the root stays, watched in part, and the
        // LimitReached event waits in pending_ for the next wait().
        if (error != 0 && error != ENOSPC) {
            remove(root);
            return error;
        }
        pending_.insert(pending_.end(), none.begin(), none.end());
        return 0;
    }

    void remove(const QByteArray& root) override
    {
        drop_under(root);
        roots_.erase(root);
    }

    void wait(int wait_ms, std::vector<Event>& out) override
    {
        out.insert(out.end(), pending_.begin(), pending_.end());
        pending_.clear();
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // With events already in hand the poll only looks and does not sleep, so they are not held
        // back for wait_ms.
        if (::poll(fds, 2, out.empty() ? wait_ms : 0) <= 0)
            return;
        if (fds[1].revents & POLLIN) {
            // One read sets the eventfd's counter back to 0, so several wake() calls before it end
            // a single wait. Left unread, it would make each later poll return at once.
            uint64_t value = 0;
            [[maybe_unused]] const auto got = ::read(wake_fd_, &value, sizeof value);
        }
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            // Reads until the non-blocking descriptor has no more, which also ends the loop at
            // once when only wake() ended the poll.
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Records vary in length, as len counts the name with its padding: a 16-byte
                // header with len 16 puts the next record 32 bytes on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                handle(*event, out);
            }
        }
    }

    void wake() override
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto put = ::write(wake_fd_, &one, sizeof one);
    }

    qint64 watched_folders() const override { return static_cast<qint64>(paths_.size()); }

private:
    // The root that holds `path`, or nothing.
    const QByteArray* root_of(const QByteArray& path) const
    {
        // Where roots are nested the longest one wins, so the inner root's exclusions apply to
        // what lies in it.
        const QByteArray* best = nullptr;
        for (const auto& [root, excluded] : roots_)
            if (inside(path, root) && (!best || root.size() > best->size()))
                best = &root;
        return best;
    }
    bool excluded(const QByteArray& root, const QByteArray& path) const
    {
        const auto it = roots_.find(root);
        if (it == roots_.end())
            return true;
        for (const QByteArray& folder : it->second)
            if (inside(path, folder))
                return true;
        return false;
    }

    // Watches `folder` and what is below it; with `report`, each file found
    // there is told as complete (it arrived with its folder). 0, or the
    // errno of the folder itself.
    int add_tree(const QByteArray& root, const QByteArray& folder, bool report, std::vector<Event>& out)
    {
        if (excluded(root, folder))
            return 0;
        // Once the limit is hit no further folder is tried, so it is told once and not for each
        // folder left. drop_under() clears the flag.
        if (limit_reached_)
            return ENOSPC;
        // The watch must come before the listing: a file that arrives in between is then seen by
        // one of them, perhaps by both, but not missed.
        const int wd = ::inotify_add_watch(fd_, folder.constData(), FOLDER_MASK);
        if (wd < 0) {
            const int error = errno;
            if (error == ENOSPC) {
                limit_reached_ = true;
                out.push_back({Event::Kind::LimitReached, folder, static_cast<qint64>(paths_.size())});
            }
            return error;
        }
        // inotify gives the same descriptor for a folder it already watches. If the folder is now
        // known by another path, the old path's entry has to go, or dropping that path later would
        // remove this watch.
        const auto old = paths_.find(wd);
        if (old != paths_.end() && old->second != folder)
            wds_.erase(old->second);
        paths_[wd] = folder;
        wds_[folder] = wd;
        DIR* dir = ::opendir(folder.constData());
        if (!dir)
            return 0;
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray path = folder.endsWith('/') ? folder + name : folder + '/' + name;
            unsigned char type = entry->d_type;
            // Some file systems leave the type out of the listing. lstat() does not follow links,
            // so a linked folder is not walked.
            if (type == DT_UNKNOWN) {
                struct stat st { };
                if (::lstat(path.constData(), &st) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            // An error below is not passed up: one unreadable subfolder does not undo the watch on
            // the rest.
            if (type == DT_DIR)
                add_tree(root, path, report, out);
            else if (type == DT_REG && report)
                out.push_back({Event::Kind::Complete, path, 0});
        }
        ::closedir(dir);
        return 0;
    }

    // Forgets the watches of `folder` and below.
    void drop_under(const QByteArray& folder)
    {
        for (auto it = wds_.begin(); it != wds_.end();) {
            if (inside(it->first, folder)) {
                ::inotify_rm_watch(fd_, it->second);
                paths_.erase(it->second);
                it = wds_.erase(it);
            } else {
                ++it;
            }
        }
        limit_reached_ = false;
    }

    void handle(const inotify_event& event, std::vector<Event>& out)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            // Changes were lost, folders made meanwhile among them: every
            // tree is watched afresh and each root told.
            for (const auto& [root, excluded] : roots_) {
                // Folders still watched keep their descriptors here, so only the missing ones gain
                // an entry. Files are not told one by one; the Overflow event stands for them.
                add_tree(root, root, false, out);
                out.push_back({Event::Kind::Overflow, root, 0});
            }
            return;
        }
        const auto it = paths_.find(event.wd);
        if (it == paths_.end())
            return;
        const QByteArray folder = it->second;
        // The kernel has already removed this watch, for instance because the folder was deleted,
        // so only the tables need to follow.
        if (event.mask & IN_IGNORED) {
            wds_.erase(folder);
            paths_.erase(it);
            return;
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            // Below a root nothing is done here: a deleted folder is followed by its own
            // IN_IGNORED, and a moved one is told to its parent as IN_MOVED_FROM.
            if (roots_.count(folder)) {
                drop_under(folder);
                out.push_back({Event::Kind::RootGone, folder, 0});
            }
            return;
        }
        if (event.len == 0)
            return;
        const QByteArray name(event.name);
        const QByteArray path = folder.endsWith('/') ? folder + name : folder + '/' + name;
        const QByteArray* root = root_of(path);
        if (!root)
            return;
        if (event.mask & IN_ISDIR) {
            // Watches follow the folder and not its path, so after a move the old entries would
            // give wrong paths. A move within the tree drops them here and adds them again at
            // IN_MOVED_TO.
            if (event.mask & IN_MOVED_FROM)
                drop_under(path);
            else if (event.mask & (IN_CREATE | IN_MOVED_TO))
                add_tree(QByteArray(*root), path, true, out);
            return;
        }
        if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
            out.push_back({Event::Kind::Complete, path, 0});
    }

    int fd_ = -1;
    int wake_fd_ = -1;
    std::map<QByteArray, QList<QByteArray>> roots_; // each with its excluded folders
    std::map<int, QByteArray> paths_;
    std::map<QByteArray, int> wds_;
    std::vector<Event> pending_; // found while adding, told at the next wait
    bool limit_reached_ = false;
};

}

std::unique_ptr<Watch> Watch::create()
{
    auto watch = std::make_unique<InotifyWatch>();
    if (!watch->usable())
        return nullptr;
    return watch;
}

qint64 watch_limit()
{
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 value = file.readAll().trimmed().toLongLong(&ok);
    return ok ? value : -1;
}

}
