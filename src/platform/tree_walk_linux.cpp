/*
 * Walks a folder tree depth first through POSIX calls and reports what it meets to the visitor's
 * callbacks, and opens, measures and links single files for the code that handles them. walk()
 * settles what concerns the root (length, links, exclusion, type) and then hands a folder to
 * Walk::folder, which calls itself for each subfolder. Folders are recognised by device and inode,
 * not by name, so another path to the same folder is recognised too. The stop flag is looked at
 * before each entry, and failures below the root go to on_problem without ending the walk.
 */
#include "platform/tree_walk.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tree_walk {

namespace {

using Identity = std::pair<dev_t, ino_t>;

struct Walk {
    const Visitor& visitor;
    const std::atomic<bool>& stop;
    // The folders from the root down to the one being walked, not those already finished: each
    // call of folder() adds its own and takes it out again on leaving.
    std::set<Identity> ancestors;
    std::set<Identity> excluded;

    void problem(const QByteArray& path, Problem kind, int error) const
    {
        if (visitor.on_problem)
            visitor.on_problem(path, kind, error);
    }

    // `info` must be the stat result for `path`, since exclusion and loop checks rest on its
    // device and inode. Exclusion is tested first, so an excluded folder is neither opened nor
    // added to the ancestors.
    void folder(const QByteArray& path, const struct stat& info)
    {
        const Identity id{info.st_dev, info.st_ino};
        if (excluded.count(id) > 0) {
            if (visitor.on_excluded)
                visitor.on_excluded(path);
            return;
        }
        if (!ancestors.insert(id).second)
            return; // a loop back to a folder being walked
        DIR* listing = ::opendir(path.constData());
        if (!listing) {
            problem(path, Problem::CannotOpenFolder, errno);
            ancestors.erase(id);
            return;
        }
        if (visitor.on_folder)
            visitor.on_folder(path);
        // The listing is read whole first: only one folder is open at a time,
        // however deep the tree.
        struct Entry {
            QByteArray name;
            unsigned char type;
        };
        std::vector<Entry> entries;
        while (const dirent* entry = ::readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            entries.push_back({QByteArray(entry->d_name), entry->d_type});
        }
        ::closedir(listing);
        // The root "/" already ends in a slash: "usr" below it becomes "/usr", not "//usr".
        const QByteArray lead = path.endsWith('/') ? path : path + '/';
        // A folder that may be listed but not entered ("chmod -R 644"): its
        // entries are named, and none can be read.
        const bool enterable = ::access(path.constData(), X_OK) == 0 || errno != EACCES;
        for (const Entry& entry : entries) {
            // Leaves the loop rather than the function, so that the ancestor entry is still
            // erased; the callers up the tree then stop at their own next entry.
            if (stop.load())
                break;
            const QByteArray child = lead + entry.name;
            // PATH_MAX counts the closing null byte: with 4096, a path of 4095 bytes still passes
            // and one of 4096 is reported.
            if (child.size() >= PATH_MAX) {
                problem(child, Problem::PathTooLong, ENAMETOOLONG);
                continue;
            }
            if (!enterable) {
                problem(child, Problem::CannotReach, EACCES);
                continue;
            }
            // The types from the listing save an lstat for each entry. Some file systems give
            // DT_UNKNOWN instead; such an entry passes these tests and is judged by lstat below.
            if (entry.type == DT_LNK)
                continue;
            if (entry.type == DT_FIFO || entry.type == DT_SOCK || entry.type == DT_CHR || entry.type == DT_BLK) {
                if (visitor.on_special)
                    visitor.on_special(child);
                continue;
            }
            if (entry.type == DT_REG && !visitor.sizes) {
                if (visitor.on_file)
                    visitor.on_file(child, -1);
                continue;
            }
            struct stat child_info { };
            // lstat, not stat: a link whose type the listing did not tell must show as a link
            // here, or the walk would follow it.
            if (::lstat(child.constData(), &child_info) != 0) {
                if (errno != ENOENT)
                    problem(child, Problem::CannotReach, errno);
                continue; // otherwise gone since it was listed
            }
            if (S_ISDIR(child_info.st_mode))
                folder(child, child_info);
            else if (S_ISREG(child_info.st_mode) && visitor.on_file)
                visitor.on_file(child, static_cast<qint64>(child_info.st_size));
            else if (!S_ISLNK(child_info.st_mode) && visitor.on_special)
                visitor.on_special(child);
        }
        ancestors.erase(id);
    }
};

}

bool walk(const QByteArray& root, const Visitor& visitor, const std::atomic<bool>& stop)
{
    struct stat info { };
    if (root.size() >= PATH_MAX) {
        if (visitor.on_problem)
            visitor.on_problem(root, Problem::PathTooLong, ENAMETOOLONG);
        // True although nothing was walked: the problem has been reported, and false is kept for a
        // root that is neither folder nor file.
        return true;
    }
    // The root is followed when it is a link.
    if (root.isEmpty() || ::stat(root.constData(), &info) != 0)
        return false;
    Walk walk{visitor, stop, {}, {}};
    for (const QByteArray& folder : visitor.excluded) {
        struct stat excluded { };
        // An excluded folder that cannot be looked up is left out, as it has no identity to
        // compare. stat follows links, so excluding a link excludes the folder it leads to.
        if (::stat(folder.constData(), &excluded) == 0)
            walk.excluded.insert({excluded.st_dev, excluded.st_ino});
    }
    // A root inside an excluded folder, by whichever path it is named.
    if (!walk.excluded.empty()) {
        // Links are resolved first, so that cutting off the last name gives the real parent. If
        // that fails, `up` is empty and the climb is skipped.
        char* real = ::realpath(root.constData(), nullptr);
        QByteArray up = real ? QByteArray(real) : QByteArray();
        std::free(real);
        while (!up.isEmpty()) {
            struct stat above { };
            if (::stat(up.constData(), &above) == 0 && walk.excluded.count({above.st_dev, above.st_ino}) > 0) {
                if (visitor.on_excluded)
                    visitor.on_excluded(root);
                return true;
            }
            if (up == "/")
                break;
            // Climbs one folder a round: "/home/a" becomes "/home", whose only slash is at 0, so
            // "/" follows and is the last one tested.
            const qsizetype slash = up.lastIndexOf('/');
            up = slash <= 0 ? QByteArray("/") : up.left(slash);
        }
    }
    if (S_ISREG(info.st_mode)) {
        if (visitor.on_file)
            visitor.on_file(root, static_cast<qint64>(info.st_size));
        return true;
    }
    if (!S_ISDIR(info.st_mode))
        return false;
    walk.folder(root, info);
    return true;
}

Opened open_regular(const QByteArray& path, bool follow)
{
    Opened opened;
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting, O_NOCTTY keeps a terminal
    // from becoming the program's own, and O_CLOEXEC keeps the descriptor from programs started
    // later.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (!follow)
        flags |= O_NOFOLLOW;
    // A scan is no use of the file: its access time stays. Only the owner
    // may ask that; others' files are opened as usual.
    int fd = ::open(path.constData(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = ::open(path.constData(), flags);
    if (fd < 0) {
        // A link where the listing had a file (the tree changed) is passed
        // over as the walk passes over links.
        if (errno != ELOOP || follow)
            opened.error = errno;
        return opened;
    }
    struct stat info { };
    // The type is asked of the open descriptor, not of the path, so it holds for the very file
    // handed out even if the path is replaced meanwhile. For a folder or device `error` stays 0,
    // which tells the caller it is no regular file.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return opened;
    }
    // The descriptor now belongs to the caller, who gives it back with close_file.
    opened.fd = fd;
    opened.size = static_cast<qint64>(info.st_size);
    opened.device = static_cast<quint64>(info.st_dev);
    opened.inode = static_cast<quint64>(info.st_ino);
    // Widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005.
    opened.mtime_ns = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    opened.ctime_ns = qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    return opened;
}

void close_file(int fd)
{
    // An Opened that holds no file carries -1 and may be passed here as it is.
    if (fd >= 0)
        ::close(fd);
}

qint64 size_of(const QByteArray& path)
{
    struct stat info { };
    return ::lstat(path.constData(), &info) == 0 ? static_cast<qint64>(info.st_size) : -1;
}

int read_denied(const QByteArray& path)
{
    // By the effective rights, as an open would be judged.
    if (::faccessat(AT_FDCWD, path.constData(), R_OK, AT_EACCESS) == 0)
        return 0;
    // Only a refusal counts: a file that has vanished meanwhile (ENOENT) gives 0, as it is not the
    // user's rights that stand in the way.
    return errno == EACCES || errno == EPERM ? errno : 0;
}

qint64 size_following(const QByteArray& path)
{
    struct stat info { };
    return ::stat(path.constData(), &info) == 0 ? static_cast<qint64>(info.st_size) : -1;
}

bool make_link(const QByteArray& target, const QByteArray& link)
{
    return ::symlink(target.constData(), link.constData()) == 0;
}

QString error_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray encode(const QString& path)
{
    return QFile::encodeName(path);
}

QString decode(const QByteArray& path)
{
    return QFile::decodeName(path);
}

}
