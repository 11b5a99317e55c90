// The file operations of the quarantine: what both systems share.
#include "platform/file_ops.h"
#include "platform/file_ops_os.h"

namespace file_ops {

// A code that the system's table lacks stays Other, and code 0 stays None, so ok() holds for it.
Error error_of(int code)
{
    Error e;
    e.code = code;
    e.text = os::error_text(code);
    e.kind = code == 0 ? ErrorKind::None : ErrorKind::Other;
    for (const auto& [known, kind] : os::error_kinds())
        if (known == code)
            e.kind = kind;
    return e;
}

NativePath NativePath::from_raw(QByteArray raw)
{
    NativePath p;
    p.raw_ = std::move(raw);
    return p;
}

bool same_file(const Info& a, const Info& b)
{
    // The access time is left out because merely reading the file may change it.
    return a.kind == b.kind && a.device == b.device && a.inode == b.inode && a.size == b.size
        && a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns;
}

// File

File::~File()
{
    close();
}

File::File(File&& other) noexcept
    : handle_(other.handle_)
{
    // Ownership moves: without this both destructors would close the same handle.
    other.handle_ = INVALID;
}

File& File::operator=(File&& other) noexcept
{
    // Moving a file onto itself would otherwise close the handle it is to keep.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = INVALID;
    }
    return *this;
}

void File::close()
{
    if (handle_ != INVALID)
        os::close_handle(handle_);
    handle_ = INVALID;
}

void File::reset(qintptr handle)
{
    close();
    handle_ = handle;
}

Error write_at(File& file, qint64 offset, const char* data, qint64 size)
{
    qint64 done = 0;
    // A short write is continued: 10 bytes of which 4 went out leave 6 at offset + 4. write_once
    // reports no progress as an error, so the loop ends.
    while (done < size) {
        qint64 n = 0;
        if (const Error e = os::write_once(file, offset + done, data + done, size - done, n); !e.ok())
            return e;
        done += n;
    }
    return Error::none();
}

Error read_at(File& file, qint64 offset, char* buffer, qint64 max, qint64& got)
{
    got = 0;
    while (got < max) {
        qint64 n = 0;
        if (const Error e = os::read_once(file, offset + got, buffer + got, max - got, n); !e.ok())
            return e;
        // On an error `got` still counts the bytes read before it.
        if (n == 0)
            break;
        got += n;
    }
    return Error::none();
}

FolderLock::~FolderLock() = default;

}
