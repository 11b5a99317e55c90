#pragma once
// A tmpfs mounted for a test, where this user may mount one (root).
#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>

// A tmpfs of its own, mounted for the test's life when this user may mount.
class Tmpfs {
public:
    Tmpfs(const QString& where, const QByteArray& options) : path_(where)
    {
        QDir().mkpath(where);
        if (::mount("tmpfs", QFile::encodeName(where).constData(), "tmpfs", 0, options.constData()) == 0)
            mounted_ = true;
        else
            reason_ = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~Tmpfs()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    QString reason() const { return QStringLiteral("cannot mount a tmpfs here: ") + reason_; }
    // Mounted again with other options (a size or a count of inodes).
    bool remount(const QByteArray& options)
    {
        return ::mount(nullptr, QFile::encodeName(path_).constData(), nullptr, MS_REMOUNT, options.constData()) == 0;
    }
    // The inodes in use now.
    qint64 inodes_used() const
    {
        struct statvfs fs {};
        if (::statvfs(QFile::encodeName(path_).constData(), &fs) != 0)
            return -1;
        return static_cast<qint64>(fs.f_files - fs.f_ffree);
    }
    bool make_read_only()
    {
        return ::mount(nullptr, QFile::encodeName(path_).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QString path_;
    bool mounted_ = false;
    QString reason_;
};
