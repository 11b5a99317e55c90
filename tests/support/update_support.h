#pragma once
// Helpers for the update tests: the fake updater, a loopback HTTP server that
// serves a signature file, and denials that hold for root.
#include "config/settings.h"
#include "utils/logger.h"
#include "support/scan_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace update_support {

using scan_support::ScopedEnv;

// A copy of tests/fixtures/fake_freshclam named like the updater, in a folder
// of its own (so "beside the executable" is the test's to arrange), steered by
// FAKE_FRESHCLAM_* variables.
class FakeUpdater {
public:
    FakeUpdater()
    {
        path_ = dir_.filePath(QStringLiteral("freshclam"));
        write_script(dir_.path(), QStringLiteral("freshclam"),
                     QString::fromUtf8(read_file(fixture(QStringLiteral("fake_freshclam")))));
        // A fake never inherits steering from an earlier test.
        for (const char* name : {"FAKE_FRESHCLAM_LOG", "FAKE_FRESHCLAM_VERSION_OUT", "FAKE_FRESHCLAM_VERSION_ERR",
                                 "FAKE_FRESHCLAM_VERSION_EXIT", "FAKE_FRESHCLAM_VERSION_SLEEP",
                                 "FAKE_FRESHCLAM_VERSION_HANG", "FAKE_FRESHCLAM_AFTER_PROBE", "FAKE_FRESHCLAM_PID_FILE",
                                 "FAKE_FRESHCLAM_OUT", "FAKE_FRESHCLAM_ERR", "FAKE_FRESHCLAM_OUT_AFTER",
                                 "FAKE_FRESHCLAM_SLEEP", "FAKE_FRESHCLAM_EXIT"})
            env_.unset(name);
        env_.set("FAKE_FRESHCLAM_LOG", calls_file().toUtf8());
    }
    QString path() const { return path_; }
    QString dir() const { return dir_.path(); }
    // The folder "beside the updater": on Linux the per-user folder of the
    // home in use, made here so that a test may write into it.
    static QString beside_dir()
    {
        QDir().mkpath(Settings::user_dir());
        return Settings::user_dir();
    }
    // "freshclam.conf" beside the updater.
    QString conf_beside() const { return beside_dir() + QStringLiteral("/freshclam.conf"); }
    void set(const char* name, const QByteArray& value) { env_.set(name, value); }
    void set_all(const QStringList& settings)
    {
        for (const QString& s : settings) {
            const qsizetype eq = s.indexOf(QLatin1Char('='));
            set(s.left(eq).toUtf8().constData(), s.mid(eq + 1).toUtf8());
        }
    }
    // The argument lists the fake was called with, one per call.
    QString calls_file() const { return dir_.filePath(QStringLiteral("calls.log")); }
    QStringList calls() const
    {
        return QString::fromUtf8(read_file(calls_file())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir dir_;
    QString path_;
    ScopedEnv env_;
};

// python3's http.server on 127.0.0.1, on a port the system picks, serving a
// folder of the test's own; or another server script that prints its port the
// same way. Stopped with the object.
class LoopbackServer {
public:
    explicit LoopbackServer(const QString& folder, const QString& script = QString())
    {
        process_.setWorkingDirectory(folder);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        if (script.isEmpty())
            process_.start(QStringLiteral("python3"),
                           {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"),
                            QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("0")});
        else
            process_.start(QStringLiteral("python3"), {QStringLiteral("-u"), script});
        if (!process_.waitForStarted(10'000))
            return;
        static const QRegularExpression serving(QStringLiteral("port (\\d+)"));
        QByteArray seen;
        while (port_ == 0 && process_.waitForReadyRead(10'000)) {
            seen += process_.readAll();
            const auto m = serving.match(QString::fromUtf8(seen));
            if (m.hasMatch())
                port_ = m.captured(1).toInt();
        }
    }
    ~LoopbackServer()
    {
        process_.kill();
        process_.waitForFinished(5'000);
    }
    int port() const { return port_; } // 0 when the server did not come up
    QString url(const QString& name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(port_).arg(name);
    }

private:
    QProcess process_;
    int port_ = 0;
};

// Directives that keep the real updater on the loopback interface: no DNS
// query, and every download through a proxy port where nothing listens. A
// test that lets the updater try the official mirror appends them.
inline const QByteArray LOOPBACK_ONLY("DNSDatabaseInfo no\nHTTPProxyServer 127.0.0.1\nHTTPProxyPort 1\n");

inline void append_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::Append))
        f.write(bytes);
}

// An updater configuration that fetches only the custom database at `url`
// into `database_dir`, as root, without the official databases. The mirror
// line stays: the updater refuses a file that names only a custom address.
inline QString loopback_config(const QString& database_dir, const QString& log_dir, const QString& url)
{
    return QStringLiteral("DatabaseDirectory %1\n"
                          "UpdateLogFile %2/freshclam.log\n"
                          "DatabaseOwner root\n"
                          "DatabaseMirror 127.0.0.1\n"
                          "DatabaseCustomURL %3\n"
                          "ExcludeDatabase daily\n"
                          "ExcludeDatabase main\n"
                          "ExcludeDatabase bytecode\n")
        .arg(database_dir, log_dir, url);
}

// "type|text" as scan_support::normalized gives it; an internal message shows
// its fields instead, "type|name=value;name=value" in name order.
inline QStringList described(const QList<QueueMessage>& messages)
{
    QStringList out;
    for (const QueueMessage& m : messages) {
        if (m.fields.empty()) {
            out << scan_support::normalized({m});
            continue;
        }
        QStringList fields;
        for (const auto& [name, value] : m.fields)
            fields << name + QLatin1Char('=') + value;
        out << Logger::kind_name(m.type_or_default()) + QLatin1Char('|') + fields.join(QLatin1Char(';'));
    }
    return out;
}

inline int chattr(const char* flag, const QString& path)
{
    return QProcess::execute(QStringLiteral("chattr"), {QString::fromLatin1(flag), path});
}

// Makes a file or folder immutable (chattr +i), which denies every change to
// it, also for root; undone with the object. Not every file system has it.
class Immutable {
public:
    explicit Immutable(QString path) : path_(std::move(path))
    {
        if (chattr("+i", path_) != 0)
            return;
        // Proof that the flag holds here: a change must be refused.
        QFileInfo info(path_);
        if (info.isDir()) {
            const QByteArray probe = QFile::encodeName(path_ + QStringLiteral("/.probe"));
            errno = 0;
            const bool made = ::mkdir(probe.constData(), 0755) == 0;
            if (made)
                ::rmdir(probe.constData());
            active_ = !made && (errno == EPERM || errno == EACCES);
        } else {
            const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_APPEND);
            active_ = fd < 0 && (errno == EPERM || errno == EACCES);
            if (fd >= 0)
                ::close(fd);
        }
        if (!active_)
            chattr("-i", path_);
    }
    ~Immutable()
    {
        if (active_)
            chattr("-i", path_);
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool active() const { return active_; }

private:
    QString path_;
    bool active_ = false;
};

// True when creating a folder inside `parent` is refused for lack of
// permission (EACCES or EPERM), also for root.
inline bool mkdir_denied_in(const QString& parent)
{
    const QByteArray probe = QFile::encodeName(parent + QStringLiteral("/talvik_probe"));
    errno = 0;
    if (::mkdir(probe.constData(), 0755) == 0) {
        ::rmdir(probe.constData());
        return false;
    }
    return errno == EPERM || errno == EACCES;
}

// A folder in which root may not create a folder: an immutable temporary
// folder where the file system allows it, else sysfs, whose folders refuse
// new entries with EPERM. Empty when neither is available.
class DeniedFolder {
public:
    DeniedFolder()
    {
        immutable_ = std::make_unique<Immutable>(dir_.path());
        if (immutable_->active()) {
            path_ = dir_.path();
        } else if (mkdir_denied_in(QStringLiteral("/sys"))) {
            path_ = QStringLiteral("/sys");
        }
    }
    QString path() const { return path_; }

private:
    QTemporaryDir dir_;
    std::unique_ptr<Immutable> immutable_; // goes before the folder
    QString path_;
};

}
