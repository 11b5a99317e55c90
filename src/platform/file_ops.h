#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

class QFile;

// The file operations that moving a file safely needs, exactly as each
// system offers them: paths as the file system holds them, no symbolic link
// ever followed, exclusive creation, checked and synced writes, renames that
// never replace. One implementation per system (file_ops_posix.cpp,
// file_ops_windows.cpp); what both share is in file_ops.cpp.
namespace file_ops {

// A path exactly as the file system holds it: the bytes of the name on
// Linux (which need not be UTF-8), the UTF-16 code units on Windows (stored
// little-endian). Nothing is lost in either form.
class NativePath {
public:
    NativePath() = default;
    static NativePath from_raw(QByteArray raw);
    // From Qt's form of a path (a dialog's answer, a setting).
    static NativePath from_qstring(const QString& path);
    // From a path as a tool printed it: raw bytes on Linux, UTF-8 on Windows.
    static NativePath from_tool_output(const QByteArray& bytes);

    const QByteArray& raw() const { return raw_; }
    bool empty() const { return raw_.isEmpty(); }
    // Qt's form of the path; a name that is not valid in the system's
    // encoding comes out with replacement characters. For people:
    // text_safety::escape_path.
    QString to_qstring() const;

    NativePath parent() const; // the folder part; empty for a bare name
    NativePath file_name() const; // the last part
    NativePath join(const NativePath& name) const;
    NativePath join(const QString& name) const;
    // The last part with `text` put before its extension: "a.txt" ->
    // "a<text>.txt"; a name without one, or only a leading dot, gets it at the end.
    // The name is kept within the longest its folder's file system allows by
    // shortening the part before `text`, never inside a character.
    NativePath with_text_before_extension(const QString& text) const;

    bool operator==(const NativePath& other) const { return raw_ == other.raw_; }
    bool operator!=(const NativePath& other) const { return raw_ != other.raw_; }

private:
    QByteArray raw_;
};

// How NativePath::raw() encodes a name on this system: "bytes" or "utf-16le".
QString path_encoding();

// What went wrong, as far as the caller must tell cases apart.
enum class ErrorKind {
    None,
    NotFound,
    Exists,
    AccessDenied,
    ReadOnly, // a read-only file system
    NoSpace, // disk full, quota or file size limit
    Busy, // in use by another program
    CrossDevice,
    Loop, // a symbolic link where none may be
    Other,
};

struct Error {
    ErrorKind kind = ErrorKind::None;
    int code = 0; // errno, or the Windows error code
    QString text; // the system's own description
    bool ok() const { return kind == ErrorKind::None; }
    static Error none() { return {}; }
};

enum class Kind { Missing, Regular, Directory, Symlink, Other };

// What the file system says of an entry, without following a link.
struct Info {
    Kind kind = Kind::Missing;
    quint64 device = 0;
    quint64 inode = 0; // the file index on Windows
    qint64 size = 0;
    quint32 mode = 0; // permission bits (07777)
    quint32 uid = 0;
    quint32 gid = 0;
    quint64 links = 0;
    qint64 atime_ns = 0; // since the epoch
    qint64 mtime_ns = 0;
    qint64 ctime_ns = 0; // the status change time; on Windows the last write time
};

// The very same file with the same content as far as its metadata tells:
// device, inode, size, modification and change times.
bool same_file(const Info& a, const Info& b);

// An open file, closed when it goes.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool is_open() const { return handle_ != INVALID; }
    void close();
    qintptr handle() const { return handle_; }
    void reset(qintptr handle);

    static constexpr qintptr INVALID = -1;

private:
    qintptr handle_ = INVALID;
};

// The entry itself; a missing entry is Kind::Missing with no error.
Error info_of(const NativePath& path, Info& info);
Error info_of(const File& file, Info& info);

// Opens for reading; a symbolic link at the end of the path is refused
// (Loop), a device or pipe is opened without blocking.
Error open_read(const NativePath& path, File& file);
// Creates a new file, mode 0600; fails with Exists when anything is there
// (a symbolic link included).
Error create_new(const NativePath& path, File& file);

// Reads up to `max` bytes; `got` 0 at the end.
Error read(File& file, char* buffer, qint64 max, qint64& got);
// Writes all of `data` at `offset`, each write checked.
Error write_at(File& file, qint64 offset, const char* data, qint64 size);
// Reads up to `max` bytes at `offset`; fewer only at the end of the file.
Error read_at(File& file, qint64 offset, char* buffer, qint64 max, qint64& got);
// Starts writing the range to the disk without waiting for it.
void start_writeback(File& file, qint64 offset, qint64 size);
Error set_size(File& file, qint64 size);
Error sync(File& file);
// Makes the folder's entries (creations, renames, removals) durable.
Error sync_folder(const NativePath& folder);

// Renames without ever replacing: fails with Exists when `to` is there.
Error rename_no_replace(const NativePath& from, const NativePath& to);
// Renames, replacing `to` (for a record written afresh).
Error rename_replace(const NativePath& from, const NativePath& to);
Error remove_file(const NativePath& path);

// Permission bits, owner (as far as this user may) and times of an open file.
Error set_mode(File& file, quint32 mode);
Error set_owner(File& file, quint32 uid, quint32 gid);
Error set_times(File& file, qint64 atime_ns, qint64 mtime_ns);

// Creates the folder and its parents; the last one mode 0700 and owned by
// this user. Refuses a symbolic link or anything that is not a folder there.
Error make_private_folder(const NativePath& folder);
// Whether entries of the folder may be created and removed by this user
// (permission and a read-only file system alike).
Error may_change_folder(const NativePath& folder);
// Whether the folder lets only an entry's owner remove it (the sticky bit)
// and this user owns neither the folder nor `file`. Never on Windows.
bool removal_kept_for_owner(const NativePath& folder, const Info& file);
// The names in a folder, "." and ".." left out.
Error list_folder(const NativePath& folder, QList<NativePath>& names);

// The clock as the file system stamps times: coarse, never ahead of a
// stamp given after it.
qint64 file_clock_now_ns();

// An exclusive lock on a file of the folder, held while the object lives
// and given up by the system when the process ends, however it ends.
class FolderLock {
public:
    explicit FolderLock(const NativePath& lock_file);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    const Error& error() const { return error_; }

private:
    File file_;
    Error error_;
};

// A file that every instance appends to (the history), as a C runtime
// descriptor for appending and reading: created for this user alone when
// missing, a symbolic link at the end refused (Linux). -1 with errno set
// when it cannot be opened.
int open_append_descriptor(const QString& path);
// Makes what was written through the descriptor durable.
bool sync_descriptor(int descriptor);
void close_descriptor(int descriptor);
// Opens a file for reading such that another instance may rename a new file
// over it meanwhile.
bool open_shared_read(const QString& path, QFile& file);

}
