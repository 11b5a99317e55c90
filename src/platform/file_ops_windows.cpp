// The file operations of the quarantine on Windows.
#include "platform/file_ops.h"
#include "platform/file_ops_os.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <windows.h>

namespace file_ops {

namespace {

// FILETIME counts 100 ns steps from 1601; the records count ns from 1970.
constexpr qint64 EPOCH_DIFFERENCE_100NS = 116444736000000000LL;

Error from_code(DWORD code)
{
    return error_of(static_cast<int>(code));
}

Error last_error()
{
    return from_code(GetLastError());
}

// The raw form holds UTF-16 code units; a terminated copy for the API.
std::wstring wide(const NativePath& path)
{
    // A temporary from here lives until the end of the full expression, long enough for the one
    // API call it is passed to. Where the pointer is needed for longer, the string must be kept in
    // a variable, as remove_file does.
    const QByteArray& raw = path.raw();
    std::wstring out(static_cast<size_t>(raw.size() / 2), L'\0');
    memcpy(out.data(), raw.constData(), out.size() * sizeof(wchar_t));
    return out;
}

QString text_of(const QByteArray& raw)
{
    // The length is given in code units, half the number of bytes, because the raw form has no
    // terminator to stop at.
    return QString(reinterpret_cast<const QChar*>(raw.constData()), raw.size() / 2);
}

QByteArray raw_of(const QString& text)
{
    // The bytes are copied, so the result does not depend on `text` staying alive. The terminator
    // is not part of them.
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

qint64 ns_of(const FILETIME& t)
{
    const qint64 ticks = (static_cast<qint64>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    // The difference is taken before multiplying, since ticks from 1601 times 100 would not fit in
    // 64 bits. A tick count 10,000,000 above the difference gives 1,000,000,000 ns, one second
    // after the start of 1970.
    return (ticks - EPOCH_DIFFERENCE_100NS) * 100;
}

FILETIME filetime_of(qint64 ns)
{
    // Whatever is finer than 100 ns is lost: 1,234 ns becomes 12 ticks and reads back as 1,200 ns.
    // A time that came from ns_of is a multiple of 100 and survives unchanged.
    const qint64 ticks = ns / 100 + EPOCH_DIFFERENCE_100NS;
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffff);
    t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return t;
}

HANDLE handle_of(const File& file)
{
    return reinterpret_cast<HANDLE>(file.handle());
}

void fill(const BY_HANDLE_FILE_INFORMATION& fi, DWORD file_type, Info& info)
{
    // Tested first, because a link to a folder carries the directory attribute too and would pass
    // for a plain folder. Every reparse point counts as a link here, junctions included.
    if (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        info.kind = Kind::Symlink;
    else if (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        info.kind = Kind::Directory;
    else if (file_type == FILE_TYPE_DISK)
        info.kind = Kind::Regular;
    else
        info.kind = Kind::Other;
    info.device = fi.dwVolumeSerialNumber;
    // The index is unique only within its volume, so it means something only together with
    // `device`. The halves join as high times 2^32 plus low: 1 and 2 give 4,294,967,298.
    info.inode = (static_cast<quint64>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
    info.size = (static_cast<qint64>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
    // Only the read-only flag is reflected, as one of two fixed modes; uid and gid keep their 0.
    info.mode = (fi.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
    info.links = fi.nNumberOfLinks;
    info.atime_ns = ns_of(fi.ftLastAccessTime);
    info.mtime_ns = ns_of(fi.ftLastWriteTime);
    // The same value as mtime_ns, so the comparison of change times in same_file adds nothing on
    // this system.
    info.ctime_ns = ns_of(fi.ftLastWriteTime);
}

Error info_of_handle(HANDLE h, Info& info)
{
    BY_HANDLE_FILE_INFORMATION fi;
    if (!GetFileInformationByHandle(h, &fi))
        return last_error();
    fill(fi, GetFileType(h), info);
    return Error::none();
}

}

// NativePath: UTF-16 code units, little-endian.

NativePath NativePath::from_qstring(const QString& path)
{
    // Qt writes paths with forward slashes; "C:/a" is held as "C:\a", so that paths given in
    // either form compare equal.
    return from_raw(raw_of(QDir::toNativeSeparators(path)));
}

NativePath NativePath::from_tool_output(const QByteArray& bytes)
{
    return from_qstring(QString::fromUtf8(bytes));
}

QString NativePath::to_qstring() const
{
    return text_of(raw_);
}

NativePath NativePath::parent() const
{
    QString t = text_of(raw_);
    // Three characters are the length of "C:\", whose separator belongs to the root and must stay.
    while (t.size() > 3 && (t.endsWith(QLatin1Char('\\')) || t.endsWith(QLatin1Char('/'))))
        t.chop(1);
    const qsizetype at = std::max(t.lastIndexOf(QLatin1Char('\\')), t.lastIndexOf(QLatin1Char('/')));
    if (at < 0)
        return {};
    // For "C:\a.txt" the last separator is at 2, and cutting there would leave "C:", which means
    // the current folder of that drive and not its root. For "C:\dir\a.txt" it is at 6 and the
    // result is "C:\dir".
    if (at == 2 && t.at(1) == QLatin1Char(':'))
        return from_raw(raw_of(t.left(3))); // "C:\"
    return from_raw(raw_of(t.left(at)));
}

NativePath NativePath::file_name() const
{
    QString t = text_of(raw_);
    while (t.size() > 1 && (t.endsWith(QLatin1Char('\\')) || t.endsWith(QLatin1Char('/'))))
        t.chop(1);
    // Both separators are looked for because from_raw takes a path as it is. With neither present
    // `at` is -1 and the whole text is the name.
    const qsizetype at = std::max(t.lastIndexOf(QLatin1Char('\\')), t.lastIndexOf(QLatin1Char('/')));
    return from_raw(raw_of(t.mid(at + 1)));
}

NativePath NativePath::join(const NativePath& name) const
{
    if (raw_.isEmpty())
        return name;
    const QString t = text_of(raw_);
    // A root such as "C:\" ends in its separator already and gets no second one.
    if (t.endsWith(QLatin1Char('\\')) || t.endsWith(QLatin1Char('/')))
        return from_raw(raw_ + name.raw_);
    return from_raw(raw_ + raw_of(QStringLiteral("\\")) + name.raw_);
}

NativePath NativePath::join(const QString& name) const
{
    // Unlike from_qstring this leaves separators alone: the text is taken as a name and not as a
    // path in Qt's form.
    return join(from_raw(raw_of(name)));
}

NativePath NativePath::with_text_before_extension(const QString& text) const
{
    // A name holds at most 255 UTF-16 units on the file systems Windows uses.
    constexpr qsizetype limit = 255;
    const QString name = file_name().to_qstring();
    // A dot at 0 only marks a name like ".profile" and starts no extension, so the text goes at
    // the end there.
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The extension and the text alone would fill the limit and leave nothing for the stem, so the
    // extension is treated as part of the name and may be cut with it.
    if (dot > 0 && name.size() - dot + text.size() >= limit)
        dot = -1;
    QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    // A text of 4 units and the extension ".txt" leave 247 units, so a stem of 250 loses 3.
    const qsizetype room = limit - text.size() - extension.size();
    if (stem.size() > room && room > 0) {
        qsizetype cut = room;
        // The unit at `cut` is the first one dropped. If it is the second half of a pair, the
        // first half would be left as the last unit of the stem.
        if (stem.at(cut).isLowSurrogate())
            --cut; // never half of a pair
        stem.truncate(cut);
    }
    return parent().join(stem + text + extension);
}

QString path_encoding()
{
    return QStringLiteral("utf-16le");
}

Error info_of(const NativePath& path, Info& info)
{
    // Cleared first, so that a missing entry leaves with the kind Missing.
    // FILE_FLAG_BACKUP_SEMANTICS below is what allows a folder to be opened at all.
    info = Info{};
    // The entry itself: a link is opened as the link.
    const HANDLE h = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // The second code comes when a folder on the way does not exist; the entry is missing then
        // as well.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return Error::none();
        return from_code(code);
    }
    // The error, if there is one, is built before CloseHandle, which may replace the thread's last
    // error.
    const Error e = info_of_handle(h, info);
    CloseHandle(h);
    return e;
}

Error info_of(const File& file, Info& info)
{
    info = Info{};
    return info_of_handle(handle_of(file), info);
}

Error open_read(const NativePath& path, File& file)
{
    // Others may read meanwhile, not write: a file in use for writing is busy.
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    file.reset(reinterpret_cast<qintptr>(h));
    Info info;
    // The open flag does not refuse a link but opens the link itself, so the refusal happens here.
    // Asking the open handle instead of the path leaves no moment in which the entry could be
    // exchanged.
    if (info_of(file, info).ok() && info.kind == Kind::Symlink) {
        file.close();
        return from_code(ERROR_CANT_ACCESS_FILE);
    }
    return Error::none();
}

Error create_new(const NativePath& path, File& file)
{
    // CREATE_NEW checks and creates in one step. The share mode of 0 keeps every other open for
    // reading, writing or deletion out until this handle is closed.
    const HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    file.reset(reinterpret_cast<qintptr>(h));
    return Error::none();
}

Error read(File& file, char* buffer, qint64 max, qint64& got)
{
    got = 0;
    DWORD n = 0;
    // ReadFile takes a 32-bit count, and a larger `max` would be cut to its low bits. At most 1
    // GiB is read per call, so fewer bytes than asked for do not mean the end; only 0 does.
    const DWORD want = static_cast<DWORD>(std::min<qint64>(max, 1 << 30));
    if (!ReadFile(handle_of(file), buffer, want, &n, nullptr))
        return last_error();
    got = n;
    return Error::none();
}

namespace {

// Where a positional read or write goes.
OVERLAPPED at_offset(qint64 where)
{
    OVERLAPPED at{};
    // The offset is split into 32-bit halves: 5 GiB, 5,368,709,120, becomes 1 in the high half and
    // 1,073,741,824 in the low one.
    at.Offset = static_cast<DWORD>(where & 0xffffffff);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    return at;
}

} // namespace

namespace os {

const std::vector<std::pair<int, ErrorKind>>& error_kinds()
{
    // The functions here report a refused link with ERROR_CANT_ACCESS_FILE, and it is this table
    // that turns the code into Loop; without its row callers would see Other.
    static const std::vector<std::pair<int, ErrorKind>> kinds = {
        {ERROR_FILE_NOT_FOUND, ErrorKind::NotFound},  {ERROR_PATH_NOT_FOUND, ErrorKind::NotFound},
        {ERROR_INVALID_NAME, ErrorKind::NotFound},    {ERROR_FILE_EXISTS, ErrorKind::Exists},
        {ERROR_ALREADY_EXISTS, ErrorKind::Exists},    {ERROR_ACCESS_DENIED, ErrorKind::AccessDenied},
        {ERROR_WRITE_PROTECT, ErrorKind::ReadOnly},   {ERROR_DISK_FULL, ErrorKind::NoSpace},
        {ERROR_HANDLE_DISK_FULL, ErrorKind::NoSpace}, {ERROR_SHARING_VIOLATION, ErrorKind::Busy},
        {ERROR_LOCK_VIOLATION, ErrorKind::Busy},      {ERROR_NOT_SAME_DEVICE, ErrorKind::CrossDevice},
        {ERROR_CANT_ACCESS_FILE, ErrorKind::Loop},    {ERROR_CANT_RESOLVE_FILENAME, ErrorKind::Loop},
    };
    return kinds;
}

QString error_text(int code)
{
    QString out;
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in `text`, hence the cast of a
    // pointer to the pointer. Inserts are ignored because some messages hold placeholders such as
    // %1, for which there are no arguments here.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // A code without a message leaves the pointer null, and the description stays empty.
    if (text) {
        // System messages end in a line break, which trimmed takes off.
        out = QString::fromWCharArray(text).trimmed();
        LocalFree(text);
    }
    return out;
}

void close_handle(qintptr handle)
{
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

Error write_once(File& file, qint64 offset, const char* data, qint64 size, qint64& done)
{
    // The handle was not opened for overlapped use, so the call still waits and the structure only
    // supplies the offset. Unlike pwrite on Linux it also moves the file position, which a later
    // read() would start from.
    OVERLAPPED at = at_offset(offset);
    DWORD n = 0;
    // More than 1 GiB goes out in several rounds of write_at, which adds up `done`.
    if (!WriteFile(handle_of(file), data, static_cast<DWORD>(std::min<qint64>(size, 1 << 30)), &n, &at))
        return last_error();
    if (n == 0)
        return from_code(ERROR_DISK_FULL);
    done = n;
    return Error::none();
}

Error read_once(File& file, qint64 offset, char* buffer, qint64 max, qint64& done)
{
    OVERLAPPED at = at_offset(offset);
    DWORD n = 0;
    if (!ReadFile(handle_of(file), buffer, static_cast<DWORD>(std::min<qint64>(max, 1 << 30)), &n, &at)) {
        // With an offset given, reading at the end fails with this code instead of succeeding with
        // 0 bytes. It is turned into 0 so that read_at stops there without an error.
        if (GetLastError() != ERROR_HANDLE_EOF)
            return last_error();
        n = 0;
    }
    done = n;
    return Error::none();
}

}

void start_writeback(File&, qint64, qint64)
{
    // The system writes back on its own; the closing flush waits for it.
}

Error set_size(File& file, qint64 size)
{
    FILE_END_OF_FILE_INFO end;
    // The size is set through the handle's information, so the file position stays where it was.
    end.EndOfFile.QuadPart = size;
    if (!SetFileInformationByHandle(handle_of(file), FileEndOfFileInfo, &end, sizeof end))
        return last_error();
    return Error::none();
}

Error sync(File& file)
{
    return FlushFileBuffers(handle_of(file)) ? Error::none() : last_error();
}

Error sync_folder(const NativePath& folder)
{
    // NTFS journals its folder entries; a folder handle may be flushed where
    // the system allows it, and nothing is lost where it does not.
    const HANDLE h = CreateFileW(wide(folder).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(h);
        CloseHandle(h);
    }
    return Error::none();
}

Error rename_no_replace(const NativePath& from, const NativePath& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return last_error();
    return Error::none();
}

Error rename_replace(const NativePath& from, const NativePath& to)
{
    // Neither rename allows a copy: to another volume the move fails with ERROR_NOT_SAME_DEVICE,
    // which callers see as CrossDevice. The write-through flag holds the return back until the
    // move is on the disk.
    if (!MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return Error::none();
}

Error remove_file(const NativePath& path)
{
    const std::wstring w = wide(path);
    if (DeleteFileW(w.c_str()))
        return Error::none();
    // A read-only file is removed as its folder allows: the flag goes first.
    if (GetLastError() == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(w.c_str());
        // Access is denied for other reasons too, so the second attempt is made only when the
        // read-only flag is really set. Links are left out.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)
            && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            && SetFileAttributesW(w.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
            if (DeleteFileW(w.c_str()))
                return Error::none();
            // Saved before the attributes are put back, as that call may change the last error.
            // Restoring them leaves a file that could not be removed as it was.
            const Error e = last_error();
            SetFileAttributesW(w.c_str(), attributes);
            return e;
        }
        // The attribute calls may have replaced the last error, so the code of the first attempt
        // is named outright.
        return from_code(ERROR_ACCESS_DENIED);
    }
    return last_error();
}

Error set_mode(File& file, quint32 mode)
{
    FILE_BASIC_INFO basic{};
    // The present values are read first because the whole structure is written back; the other
    // attributes and the times go back as they were.
    if (!GetFileInformationByHandleEx(handle_of(file), FileBasicInfo, &basic, sizeof basic))
        return last_error();
    // Only the owner's write bit counts: 0644 clears the read-only flag and 0444 sets it.
    if (mode & 0200)
        basic.FileAttributes &= ~FILE_ATTRIBUTE_READONLY;
    else
        basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    // Attributes of 0 mean "leave unchanged" to the system, so clearing the only flag would have
    // no effect without this.
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle_of(file), FileBasicInfo, &basic, sizeof basic))
        return last_error();
    return Error::none();
}

Error set_owner(File&, quint32, quint32)
{
    return Error::none(); // a file's owner is its creator's account
}

Error set_times(File& file, qint64 atime_ns, qint64 mtime_ns)
{
    const FILETIME access = filetime_of(atime_ns);
    const FILETIME write = filetime_of(mtime_ns);
    // The null leaves the creation time as it is.
    return SetFileTime(handle_of(file), nullptr, &access, &write) ? Error::none() : last_error();
}

Error make_private_folder(const NativePath& folder)
{
    // The folder lies in the user profile, which only its user may enter.
    if (!QDir().mkpath(folder.to_qstring()))
        return last_error();
    Info info;
    if (const Error e = info_of(folder, info); !e.ok())
        return e;
    // mkpath is also content with a link that leads to a folder, so the entry itself is looked at
    // afterwards.
    if (info.kind == Kind::Symlink)
        return from_code(ERROR_CANT_ACCESS_FILE);
    if (info.kind != Kind::Directory)
        return from_code(ERROR_PATH_NOT_FOUND);
    return Error::none();
}

Error may_change_folder(const NativePath& folder)
{
    const DWORD attributes = GetFileAttributesW(wide(folder).c_str());
    // A missing folder is reported with its own error before anything is tried in it.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return last_error();
    // Whether a file may be created there, tried with one that goes at once.
    const NativePath probe = folder.join(QStringLiteral(".talvik-probe-%1.tmp").arg(GetCurrentProcessId()));
    // The process id in the name keeps two processes from meeting on one probe, and CREATE_NEW
    // never touches a file already there. Delete-on-close removes the probe even if the process
    // ends before CloseHandle.
    const HANDLE h = CreateFileW(wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    CloseHandle(h);
    return Error::none();
}

bool removal_kept_for_owner(const NativePath&, const Info&)
{
    return false;
}

Error list_folder(const NativePath& folder, QList<NativePath>& names)
{
    names.clear();
    WIN32_FIND_DATAW found;
    const HANDLE h = FindFirstFileW(wide(folder.join(QStringLiteral("*"))).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    // FindFirstFileW has already delivered an entry, so it is handled before the next one is asked
    // for.
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << NativePath::from_raw(raw_of(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return Error::none();
}

qint64 file_clock_now_ns()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return ns_of(now);
}

FolderLock::FolderLock(const NativePath& lock_file)
{
    // Sharing for reading and writing lets other processes open the file and then wait for the
    // lock; without it they would fail with a sharing violation. Deletion is not shared, so the
    // file cannot be replaced while held and all of them lock the same one.
    const HANDLE h = CreateFileW(wide(lock_file).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = last_error();
        return;
    }
    file_.reset(reinterpret_cast<qintptr>(h));
    OVERLAPPED whole{};
    // Waits for the holder, as the flag to fail at once is not given. One byte at offset 0 stands
    // for the whole lock; it may lie past the end, so an empty file will do.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole))
        error_ = last_error();
}

int open_append_descriptor(const QString& path)
{
    // Binary mode keeps line ends as written, since text mode would turn "\n" into "\r\n".
    // _O_NOINHERIT keeps the descriptor from child processes.
    return ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                    _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

bool sync_descriptor(int descriptor)
{
    return ::_commit(descriptor) == 0;
}

void close_descriptor(int descriptor)
{
    ::_close(descriptor);
}

bool open_shared_read(const QString& path, QFile& file)
{
    // Shared for deletion, so that a compaction may rename its new file over
    // this one while it is read.
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // From here the descriptor owns the handle, and closing it closes both. Ownership goes on to
    // `file` below, so each failure closes only what currently holds the rest.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    // No descriptor took the handle over, so it is still closed directly.
    if (fd < 0) {
        ::CloseHandle(handle);
        return false;
    }
    // AutoCloseHandle makes `file` close the descriptor; with Qt's default it would stay open
    // after the file is closed.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return false;
    }
    return true;
}

}
