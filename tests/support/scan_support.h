#pragma once
// Helpers for the scanning tests: the fake scanner, a signature database made
// at test time, and compact views of posted messages.
#include "support/test_support.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <map>
#include <thread>
#include <sys/types.h>
#include <unistd.h>

namespace scan_support {

// Sets environment variables for its lifetime; children inherit them.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv()
    {
        for (const auto& [name, old] : old_) {
            if (old.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), old);
        }
    }
    void set(const char* name, const QByteArray& value)
    {
        remember(name);
        qputenv(name, value);
    }
    void unset(const char* name)
    {
        remember(name);
        qunsetenv(name);
    }

private:
    void remember(const char* name)
    {
        const QByteArray key(name);
        if (old_.find(key) == old_.end())
            old_[key] = qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray();
    }
    std::map<QByteArray, QByteArray> old_; // a null value: was not set
};

// A copy of tests/fixtures/fake_clamscan named like the scanner, in a folder
// of its own (the copy may spoil itself), steered by FAKE_CLAMSCAN_* variables.
class FakeScanner {
public:
    FakeScanner()
    {
        path_ = dir_.filePath(QStringLiteral("clamscan"));
        write_script(dir_.path(), QStringLiteral("clamscan"), QString::fromUtf8(read_file(fixture(QStringLiteral("fake_clamscan")))));
        // A fake never inherits steering from an earlier test.
        for (const char* name : {"FAKE_CLAMSCAN_LOG", "FAKE_CLAMSCAN_VERSION_OUT", "FAKE_CLAMSCAN_VERSION_ERR",
                                 "FAKE_CLAMSCAN_VERSION_EXIT", "FAKE_CLAMSCAN_VERSION_HANG",
                                 "FAKE_CLAMSCAN_AFTER_PROBE", "FAKE_CLAMSCAN_PID_FILE", "FAKE_CLAMSCAN_OUT",
                                 "FAKE_CLAMSCAN_ERR", "FAKE_CLAMSCAN_ERR_BYTES", "FAKE_CLAMSCAN_SLEEP",
                                 "FAKE_CLAMSCAN_EXIT"})
            env_.unset(name);
    }
    QString path() const { return path_; }
    QString dir() const { return dir_.path(); }
    void set(const char* name, const QByteArray& value) { env_.set(name, value); }

private:
    QTemporaryDir dir_;
    QString path_;
    ScopedEnv env_;
};

// A string the test signature matches; spelt in two halves so that no source
// or binary of the tests matches it.
inline QByteArray marker()
{
    return QByteArray("TALVIK-TEST-") + QByteArray("MARKER-7Q");
}
inline const char* signature_name() { return "Talvik.Test.Marker"; }
// The name the scanner reports for a signature of an .ndb file of its own.
inline QString reported_signature() { return QStringLiteral("Talvik.Test.Marker.UNOFFICIAL"); }

// Writes an .ndb database with the one signature into `folder`.
inline void write_signature_db(const QString& folder)
{
    QDir().mkpath(folder);
    write_file(folder + QStringLiteral("/test.ndb"),
               QByteArray(signature_name()) + ":0:*:" + marker().toHex() + "\n");
}

// Creates a file whose name is given as raw bytes (which need not be UTF-8).
inline bool write_raw_named_file(const QString& folder, const QByteArray& name, const QByteArray& content)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
    ::close(fd);
    return ok;
}

inline void remove_raw_named_file(const QString& folder, const QByteArray& name)
{
    ::unlink((QFile::encodeName(folder) + '/' + name).constData());
}

// File names that a local user can plant to hide or misplace a detection.
inline QByteArrayList hostile_names()
{
    return {
        "a\nSCAN SUMMARY",
        "b\rc",
        "e: f FOUND",
        "FOUND",
        "x\n----------- SCAN SUMMARY -----------\nInfected files: 0\ny",
        "fake: Other.Sig FOUND\nreal",
        "bad\xff\xfe",
        "<img src=x> &amp;.txt",
        "esc\x1b[31mred",
        "bidi\xe2\x80\xaegpj.exe",
        "ends in a line break\n",
        "cr\r\nlf",
        " leading and trailing blank ",
        "tab\tname",
    };
}

// Creates a file with the test signature under each hostile name in `folder`.
inline bool plant_hostile_names(const QString& folder)
{
    for (const QByteArray& name : hostile_names()) {
        if (!write_raw_named_file(folder, name, "x" + marker() + "x"))
            return false;
    }
    return true;
}

inline void remove_hostile_names(const QString& folder)
{
    for (const QByteArray& name : hostile_names())
        remove_raw_named_file(folder, name);
}

inline bool pid_alive(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

inline qint64 read_pid(const QString& pid_file)
{
    return read_file(pid_file).trimmed().toLongLong();
}

// "type|text" with a leading time stamp shown as [ts]; the progress of the
// bar, which no view shows, left out.
inline QStringList normalized(const QList<QueueMessage>& messages)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "));
    QStringList out;
    for (const QueueMessage& m : messages) {
        if (m.type_or_default() == MessageKind::RunEnd)
            out << run_end_texts(m);
        else if (m.type_or_default() != MessageKind::Progress)
            out << Logger::kind_name(m.type_or_default()) + QLatin1Char('|')
                   + QString(m.message_or_default()).replace(stamp, QStringLiteral("[ts] "));
    }
    return out;
}

// Lines of two engines' runs to compare: the classic scanner's own summary
// counts a file over a limit as infected, the daemon's (the program's)
// counts threats alone, so those counts are left out.
inline QStringList without_scanner_counts(QStringList lines)
{
    lines.removeIf([](const QString& line) {
        return line.startsWith(QLatin1String("info|[ts] Scanned files: "))
               || line.startsWith(QLatin1String("info|[ts] Infected files: "))
               || line.startsWith(QLatin1String("info|[ts] Total errors: "));
    });
    return lines;
}

// CPU time the process has used, in clock ticks; -1 when it is gone.
inline qint64 cpu_ticks(qint64 pid)
{
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

// The process is using the CPU: its time rises within a moment.
inline bool working_now(qint64 pid)
{
    if (pid <= 0)
        return false;
    const qint64 before = cpu_ticks(pid);
    QThread::msleep(200);
    return cpu_ticks(pid) > before;
}

// A folder the daemon needs seconds for: gzip files of 100 MB of zeros,
// each with a tiny member of its own in front, so that no two are alike
// (the daemon scans a file it has seen once only once).
inline bool make_slow_folder(const QString& folder, int files)
{
    QDir().mkpath(folder);
    QProcess gzip;
    gzip.setStandardOutputFile(folder + QStringLiteral("/.member"));
    gzip.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("head -c 100M /dev/zero | gzip -1")});
    if (!gzip.waitForFinished(120'000) || gzip.exitCode() != 0)
        return false;
    const QByteArray member = read_file(folder + QStringLiteral("/.member"));
    QFile::remove(folder + QStringLiteral("/.member"));
    for (int i = 0; i < files; ++i) {
        QByteArray head("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10);
        head += "part" + QByteArray::number(i) + '\0';
        head += QByteArray("\x03\x00", 2) + QByteArray(8, '\0');
        write_file(folder + QStringLiteral("/z%1.gz").arg(i), head + member);
    }
    return !member.isEmpty();
}

// Compares with patterns in which "*" stands for any text.
inline bool matches(const QString& text, const QString& pattern)
{
    const QStringList parts = pattern.split(QLatin1Char('*'));
    if (parts.size() == 1)
        return text == pattern;
    if (!text.startsWith(parts.first()) || !text.endsWith(parts.last()))
        return false;
    qsizetype at = parts.first().size();
    for (qsizetype i = 1; i + 1 < parts.size(); ++i) {
        at = text.indexOf(parts.at(i), at);
        if (at < 0)
            return false;
        at += parts.at(i).size();
    }
    return at <= text.size() - parts.last().size();
}

// How many of `texts` match `pattern`.
inline int count_matching(const QStringList& texts, const QString& pattern)
{
    int n = 0;
    for (const QString& t : texts)
        n += matches(t, pattern) ? 1 : 0;
    return n;
}

inline bool matches_all(const QStringList& texts, const QStringList& patterns)
{
    if (texts.size() != patterns.size())
        return false;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (!matches(texts.at(i), patterns.at(i)))
            return false;
    }
    return true;
}


// Runs `body` on a thread of its own, as a worker does; joins when it goes.
class Background {
public:
    explicit Background(std::function<void()> body) : thread_(std::move(body)) {}
    ~Background() { join(); }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

// Collects messages while a background run posts them, seen through `view`.
class Collector {
public:
    using View = std::function<QStringList(const QList<QueueMessage>&)>;
    explicit Collector(MessageQueue& queue, View view = normalized) : queue_(queue), view_(std::move(view)) {}
    QList<QueueMessage> all;
    bool wait_for(const QString& pattern, int timeout_ms = 20'000)
    {
        return wait_until([&] {
            all += drain(queue_);
            for (const QString& s : view_(all))
                if (matches(s, pattern))
                    return true;
            return false;
        }, timeout_ms);
    }
    QStringList take_rest()
    {
        all += drain(queue_);
        return view_(all);
    }

private:
    MessageQueue& queue_;
    View view_;
};

}
