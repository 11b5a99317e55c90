// The file operations of the quarantine on Linux.
#include "platform/file_ops.h"
#include "platform/file_ops_os.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace file_ops {

namespace {

Error from_errno(int code)
{
    return error_of(code);
}

Error last_error()
{
    return from_errno(errno);
}

qint64 ns_of(const timespec& t)
{
    return static_cast<qint64>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

timespec timespec_of(qint64 ns)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // Division rounds towards zero, so a time before 1970 leaves a negative remainder, which the
    // kernel refuses. For -1 ns the parts are 0 s and -1 ns, which become -1 s and 999,999,999 ns.
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1'000'000'000;
        --t.tv_sec;
    }
    return t;
}

void fill(const struct stat& st, Info& info)
{
    if (S_ISREG(st.st_mode))
        info.kind = Kind::Regular;
    else if (S_ISDIR(st.st_mode))
        info.kind = Kind::Directory;
    else if (S_ISLNK(st.st_mode))
        info.kind = Kind::Symlink;
    else
        info.kind = Kind::Other;
    info.device = static_cast<quint64>(st.st_dev);
    info.inode = static_cast<quint64>(st.st_ino);
    info.size = static_cast<qint64>(st.st_size);
    info.mode = static_cast<quint32>(st.st_mode & 07777);
    info.uid = static_cast<quint32>(st.st_uid);
    info.gid = static_cast<quint32>(st.st_gid);
    info.links = static_cast<quint64>(st.st_nlink);
    info.atime_ns = ns_of(st.st_atim);
    info.mtime_ns = ns_of(st.st_mtim);
    info.ctime_ns = ns_of(st.st_ctim);
}

const char* c_path(const NativePath& path)
{
    return path.raw().constData();
}

int fd_of(const File& file)
{
    return static_cast<int>(file.handle());
}

}

// NativePath: the bytes of the name.

NativePath NativePath::from_qstring(const QString& path)
{
    return from_raw(QFile::encodeName(path));
}

NativePath NativePath::from_tool_output(const QByteArray& bytes)
{
    return from_raw(bytes);
}

QString NativePath::to_qstring() const
{
    return QFile::decodeName(raw_);
}

NativePath NativePath::parent() const
{
    QByteArray r = raw_;
    // Trailing slashes do not count as an empty last part: "/a/b/" gives "/a". The size check
    // keeps "/" itself from becoming empty.
    while (r.size() > 1 && r.endsWith('/'))
        r.chop(1);
    const qsizetype at = r.lastIndexOf('/');
    if (at < 0)
        return {};
    // Both "/a" and "/" give "/", so the root is its own parent; a walk upwards must stop when the
    // parent equals the path.
    if (at == 0)
        return from_raw(QByteArray("/"));
    return from_raw(r.left(at));
}

NativePath NativePath::file_name() const
{
    QByteArray r = raw_;
    while (r.size() > 1 && r.endsWith('/'))
        r.chop(1);
    // For a bare name lastIndexOf gives -1, so the whole name is taken; for "/" the result is
    // empty.
    return from_raw(r.mid(r.lastIndexOf('/') + 1));
}

NativePath NativePath::join(const NativePath& name) const
{
    // An empty folder adds no slash, since that would turn a bare name into a path from the root.
    // This lets parent().join(file_name()) give back a bare name.
    if (raw_.isEmpty())
        return name;
    if (raw_.endsWith('/'))
        return from_raw(raw_ + name.raw_);
    return from_raw(raw_ + '/' + name.raw_);
}

NativePath NativePath::join(const QString& name) const
{
    return join(from_qstring(name));
}

NativePath NativePath::with_text_before_extension(const QString& text) const
{
    const NativePath name = file_name();
    const NativePath folder = parent();
    const QByteArray insert = QFile::encodeName(text);
    // The limit belongs to the file system of the folder, and a bare name lies in the current one.
    // pathconf gives -1 both on failure and when there is no fixed limit; 255 bytes is then
    // assumed.
    long limit = ::pathconf(folder.empty() ? "." : folder.raw_.constData(), _PC_NAME_MAX);
    if (limit <= 0)
        limit = 255;
    qsizetype dot = name.raw_.lastIndexOf('.');
    // An extension too long to keep beside the text counts as part of the name.
    if (dot > 0 && name.raw_.size() - dot + insert.size() >= limit)
        dot = -1;
    QByteArray stem = dot > 0 ? name.raw_.left(dot) : name.raw_;
    const QByteArray extension = dot > 0 ? name.raw_.mid(dot) : QByteArray();
    // With a limit of 255, a text of 4 bytes and the extension ".txt", 247 bytes are left for the
    // stem, so a stem of 250 loses its last 3.
    const qsizetype room = qsizetype(limit) - insert.size() - extension.size();
    if (stem.size() > room && room > 0) {
        // Back off UTF-8 continuation bytes, so that no character is split.
        qsizetype cut = room;
        // The byte at `cut` is the first one dropped; if it continues a character, that character
        // began before the cut and must go whole. A UTF-8 character has at most 3 such bytes, so
        // the bound also stops the search in names that are not UTF-8.
        for (int back = 0; back < 3 && cut > 0 && (uchar(stem.at(cut)) & 0xC0) == 0x80; ++back)
            --cut;
        stem.truncate(cut);
    }
    return folder.join(from_raw(stem + insert + extension));
}

QString path_encoding()
{
    return QStringLiteral("bytes");
}

Error info_of(const NativePath& path, Info& info)
{
    info = Info{};
    struct stat st { };
    if (::lstat(c_path(path), &st) != 0) {
        // Only ENOENT counts as missing, and `info` then keeps its default kind. Other failures,
        // such as a folder on the way that may not be searched, are errors, so that they are not
        // mistaken for absence.
        if (errno == ENOENT)
            return Error::none();
        return last_error();
    }
    fill(st, info);
    return Error::none();
}

Error info_of(const File& file, Info& info)
{
    info = Info{};
    struct stat st { };
    if (::fstat(fd_of(file), &st) != 0)
        return last_error();
    fill(st, info);
    return Error::none();
}

Error open_read(const NativePath& path, File& file)
{
    int fd;
    do {
        // O_NONBLOCK keeps the open of a pipe from waiting for a writer, and O_NOCTTY keeps a
        // terminal from becoming the controlling one. O_NOFOLLOW guards the last part of the path
        // only; links in the folders before it are still followed.
        fd = ::open(c_path(path), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return last_error();
    file.reset(fd);
    return Error::none();
}

Error create_new(const NativePath& path, File& file)
{
    int fd;
    do {
        // O_CREAT with O_EXCL checks and creates in one step, so nothing can take the name in
        // between. The mode is given here rather than set later, so that the file is never open to
        // others, not even while empty.
        fd = ::open(c_path(path), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return last_error();
    file.reset(fd);
    return Error::none();
}

Error read(File& file, char* buffer, qint64 max, qint64& got)
{
    got = 0;
    ssize_t n;
    do {
        n = ::read(fd_of(file), buffer, static_cast<size_t>(max));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return last_error();
    // A read may return less than `max` before the end, so only 0 means the end. Unlike read_once
    // this moves the file position, and the next call goes on from there.
    got = n;
    return Error::none();
}

namespace os {

const std::vector<std::pair<int, ErrorKind>>& error_kinds()
{
    // ENOTDIR counts as NotFound because a part of the path that should be a folder is not one, so
    // no entry can lie below it. The list is built at the first call and lives until the program
    // ends, which makes the returned reference lasting.
    static const std::vector<std::pair<int, ErrorKind>> kinds = {
        {ENOENT, ErrorKind::NotFound},   {ENOTDIR, ErrorKind::NotFound},    {EEXIST, ErrorKind::Exists},
        {ENOTEMPTY, ErrorKind::Exists},  {EACCES, ErrorKind::AccessDenied}, {EPERM, ErrorKind::AccessDenied},
        {EROFS, ErrorKind::ReadOnly},    {ENOSPC, ErrorKind::NoSpace},      {EDQUOT, ErrorKind::NoSpace},
        {EFBIG, ErrorKind::NoSpace},     {ETXTBSY, ErrorKind::Busy},        {EBUSY, ErrorKind::Busy},
        {EXDEV, ErrorKind::CrossDevice}, {ELOOP, ErrorKind::Loop},
    };
    return kinds;
}

QString error_text(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

void close_handle(qintptr handle)
{
    ::close(static_cast<int>(handle));
}

Error write_once(File& file, qint64 offset, const char* data, qint64 size, qint64& done)
{
    ssize_t n;
    do {
        n = ::pwrite(fd_of(file), data, static_cast<size_t>(size), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return last_error();
    // Without this, write_at would repeat the same write for ever, since `done` would not grow.
    if (n == 0)
        return from_errno(ENOSPC);
    done = n;
    return Error::none();
}

Error read_once(File& file, qint64 offset, char* buffer, qint64 max, qint64& done)
{
    ssize_t n;
    do {
        n = ::pread(fd_of(file), buffer, static_cast<size_t>(max), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return last_error();
    done = n;
    return Error::none();
}

}

void start_writeback(File& file, qint64 offset, qint64 size)
{
    // Asynchronous: the pages go to the disk while the copy goes on, so that
    // the closing sync has little left to wait for.
    ::sync_file_range(fd_of(file), static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

Error set_size(File& file, qint64 size)
{
    int rc;
    do {
        rc = ::ftruncate(fd_of(file), static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? Error::none() : last_error();
}

Error sync(File& file)
{
    int rc;
    do {
        rc = ::fsync(fd_of(file));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? Error::none() : last_error();
}

Error sync_folder(const NativePath& folder)
{
    // Syncing a file does not promise that its name is on the disk; the folder has to be opened
    // and synced itself.
    const int fd = ::open(c_path(folder), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return last_error();
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // The error is taken before the close, which may overwrite errno.
    const Error e = rc == 0 ? Error::none() : last_error();
    ::close(fd);
    // Some file systems cannot sync a folder; their entries are durable without.
    if (e.code == EINVAL || e.code == EROFS)
        return Error::none();
    return e;
}

Error rename_no_replace(const NativePath& from, const NativePath& to)
{
    // The kernel checks and renames in one step; a separate look at `to` would leave a gap in
    // which another program could create it.
    if (::renameat2(AT_FDCWD, c_path(from), AT_FDCWD, c_path(to), RENAME_NOREPLACE) == 0)
        return Error::none();
    // EINVAL comes from a file system without the flag and ENOSYS from a kernel without the call.
    // Anything else is a real answer, such as EEXIST for a taken name, and must not reach the
    // second way.
    if (errno != EINVAL && errno != ENOSYS)
        return last_error();
    // A file system without the flag: a new link fails when the name is
    // taken, then the old name goes.
    if (::link(c_path(from), c_path(to)) != 0)
        return last_error();
    // Between the two calls both names lead to the same file, so an interruption leaves one name
    // too many, never a lost file. The reverse order is impossible, as a link needs the old name.
    if (::unlink(c_path(from)) != 0)
        return last_error();
    return Error::none();
}

Error rename_replace(const NativePath& from, const NativePath& to)
{
    // The change is a single step: whoever opens `to` gets either the old file or the new one,
    // never half a record.
    return ::rename(c_path(from), c_path(to)) == 0 ? Error::none() : last_error();
}

Error remove_file(const NativePath& path)
{
    return ::unlink(c_path(path)) == 0 ? Error::none() : last_error();
}

Error set_mode(File& file, quint32 mode)
{
    return ::fchmod(fd_of(file), static_cast<mode_t>(mode & 07777)) == 0 ? Error::none() : last_error();
}

Error set_owner(File& file, quint32 uid, quint32 gid)
{
    return ::fchown(fd_of(file), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 ? Error::none() : last_error();
}

Error set_times(File& file, qint64 atime_ns, qint64 mtime_ns)
{
    const timespec times[2] = {timespec_of(atime_ns), timespec_of(mtime_ns)};
    return ::futimens(fd_of(file), times) == 0 ? Error::none() : last_error();
}

Error make_private_folder(const NativePath& folder)
{
    const NativePath parent = folder.parent();
    // mkpath tells only whether it worked, so ENOENT stands for every failure here. The comparison
    // with `folder` leaves out the root, which is its own parent.
    if (!parent.empty() && parent != folder && !QDir().mkpath(parent.to_qstring()))
        return from_errno(ENOENT);
    // An entry that is already there is no failure yet; the checks below decide whether it will
    // do.
    if (::mkdir(c_path(folder), 0700) != 0 && errno != EEXIST)
        return last_error();
    Info info;
    if (const Error e = info_of(folder, info); !e.ok())
        return e;
    // info_of does not follow links, so a link shows as one here. This has to come before the
    // chmod, which would follow it and change the folder it points to.
    if (info.kind == Kind::Symlink)
        return from_errno(ELOOP);
    if (info.kind != Kind::Directory)
        return from_errno(ENOTDIR);
    if (info.uid != static_cast<quint32>(::geteuid()))
        return from_errno(EPERM);
    // A folder that existed before may be open to others, and a strict umask may have taken bits
    // from a new one. Since `mode` holds all of 07777, a set-group or sticky bit also leads to the
    // change.
    if (info.mode != 0700 && ::chmod(c_path(folder), 0700) != 0)
        return last_error();
    return Error::none();
}

Error may_change_folder(const NativePath& folder)
{
    // Root passes the permission check on a read-only mount; the mount says so.
    struct statvfs vfs { };
    // If statvfs itself fails, access is left to find and report the reason.
    if (::statvfs(c_path(folder), &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
        return from_errno(EROFS);
    // Adding or removing an entry needs both write and search permission on the folder.
    if (::access(c_path(folder), W_OK | X_OK) != 0)
        return last_error();
    return Error::none();
}

bool removal_kept_for_owner(const NativePath& folder, const Info& file)
{
    struct stat st { };
    if (::stat(c_path(folder), &st) != 0 || !(st.st_mode & S_ISVTX))
        return false;
    const uid_t me = ::geteuid();
    // In a sticky folder such as /tmp, owned by root, user 1000 gets true for a file of user 1001
    // and false for one of their own.
    return me != st.st_uid && me != file.uid;
}

Error list_folder(const NativePath& folder, QList<NativePath>& names)
{
    names.clear();
    DIR* dir = ::opendir(c_path(folder));
    if (!dir)
        return last_error();
    // readdir returns null at the end and on failure alike; errno, cleared first, tells the two
    // apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // The name is copied because the next readdir may overwrite the entry.
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << NativePath::from_raw(name);
    }
    // Taken before closedir can change errno. After a failure `names` keeps what was read so far,
    // so the result has to be checked before the list is used.
    const Error e = errno != 0 ? last_error() : Error::none();
    ::closedir(dir);
    return e;
}

qint64 file_clock_now_ns()
{
    // The finer clock moves on between kernel ticks and could read later than the stamp of a file
    // written just afterwards.
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return ns_of(t);
}

FolderLock::FolderLock(const NativePath& lock_file)
{
    // An existing lock file is normal, hence no O_EXCL. The lock belongs to the open file, so
    // O_CLOEXEC matters: a program started meanwhile would otherwise inherit the descriptor and
    // could keep the lock after this process ends.
    const int fd = ::open(c_path(lock_file), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = last_error();
        return;
    }
    file_.reset(fd);
    int rc;
    do {
        // Waits until the present holder lets go. Closing file_ gives the lock up, which is why
        // the destructor has nothing of its own to do.
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    // A constructor has no result, so error() must be checked before relying on the lock; the file
    // stays open even when locking failed.
    if (rc != 0)
        error_ = last_error();
}

int open_append_descriptor(const QString& path)
{
    // O_APPEND moves to the end and writes in one step, so instances appending at once do not
    // overwrite each other's entries.
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool sync_descriptor(int descriptor)
{
    return ::fsync(descriptor) == 0;
}

void close_descriptor(int descriptor)
{
    ::close(descriptor);
}

bool open_shared_read(const QString& path, QFile& file)
{
    // A file open for reading never keeps another from renaming over it here.
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly);
}

}
