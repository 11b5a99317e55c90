#pragma once
// Small helpers shared by the benchmark programs: a clock that every process
// on the machine shares, order statistics, what the kernel says about a
// process (resident size, CPU time, load), and signatures and trees of
// random files made at bench time.
#include <QByteArray>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <QFile>
#include <QLatin1Char>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <ctime>
#include <random>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace bench {

// CLOCK_MONOTONIC in nanoseconds: one clock for every process on this machine.
inline long long now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

inline double ms(long long ns) { return static_cast<double>(ns) / 1e6; }

// Runs an event loop as the program's own, which sleeps while no event
// waits, until `condition` holds (looked at every 5 ms) or the limit. A loop
// of timed processEvents calls would keep the thread busy instead: that
// overload never waits for events.
inline void run_until(const std::function<bool()>& condition, long long limit_ns)
{
    if (condition())
        return;
    const long long deadline = now_ns() + limit_ns;
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition() || now_ns() >= deadline)
            loop.quit();
    });
    check.start();
    loop.exec();
}

// The q-th quantile (0..1) by the nearest-rank method.
inline double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(q * static_cast<double>(values.size()));
    const auto index = static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size()))) - 1;
    return values[index];
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

inline double maximum(const std::vector<double>& values)
{
    return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when absent.
inline long status_kb(const char* field, pid_t pid = 0)
{
    const QString path = pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// A temporary home folder and working directory for the life of the object,
// so that a benchmark never touches the real ones.
class Environment {
public:
    Environment()
    {
        if (!home_.isValid() || !work_.isValid())
            qFatal("cannot create temporary folders");
        old_home_ = qgetenv("HOME");
        old_cwd_ = QDir::currentPath();
        qputenv("HOME", home_.path().toUtf8());
        QDir::setCurrent(work_.path());
    }
    ~Environment()
    {
        QDir::setCurrent(old_cwd_);
        qputenv("HOME", old_home_);
    }
    QString home() const { return home_.path(); }
    QString work() const { return work_.path(); }

private:
    QTemporaryDir home_;
    QTemporaryDir work_;
    QByteArray old_home_;
    QString old_cwd_;
};

inline double rss_mb(pid_t pid = 0) { return static_cast<double>(status_kb("VmRSS", pid)) / 1024.0; }

// One result line: "name value unit", easy to read and to grep.
inline void report(const char* name, double value, const char* unit)
{
    std::printf("%-34s %12.3f %s\n", name, value, unit);
    std::fflush(stdout);
}

// The peak resident size of this process (VmHWM) is set back to its size now.
inline void reset_peak_memory()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (!file.open(QIODevice::WriteOnly) || file.write("5") != 1)
        qWarning("cannot reset the peak resident size");
}

// Writes to `bytes` of fresh memory and gives it back at once, so that the
// pages a timed step takes next are ones the machine has just had in use. In
// a virtual machine, memory that has lain free long enough to go back to the
// host costs several times more at its first write than memory freed a
// moment ago; warmed the same way before each side, two timed steps that
// write as much start in the same state.
inline void warm_free_memory(long long bytes)
{
    if (bytes <= 0)
        return;
    void* p = ::mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        qWarning("cannot map %lld bytes to warm", bytes);
        return;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    for (long long at = 0; at < bytes; at += page)
        static_cast<volatile char*>(p)[at] = 1;
    ::munmap(p, static_cast<size_t>(bytes));
}

// The 1, 5 and 15 minute load averages, as `uptime` prints them.
inline QByteArray load_average()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

// The planted detection: a body signature of our own and files that carry it.
inline const QByteArray MARKER = QByteArrayLiteral("TALVIK-BENCH-PLANTED-5e1c9a07d2");
inline const QString PLANTED_NAME = QStringLiteral("Bench.Planted");

// A file written through a buffer of a few MB.
class Writer {
public:
    explicit Writer(const QString& path)
        : file_(path)
    {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(path));
    }
    ~Writer()
    {
        flush();
        file_.close();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    void add(const char* data, qsizetype size)
    {
        buffer_.append(data, size);
        if (buffer_.size() > (4 << 20))
            flush();
    }
    void add(const QByteArray& data) { add(data.constData(), data.size()); }

private:
    void flush()
    {
        if (!buffer_.isEmpty() && file_.write(buffer_) != buffer_.size())
            qFatal("cannot write %s", qPrintable(file_.fileName()));
        buffer_.clear();
    }
    QFile file_;
    QByteArray buffer_;
};

// A signature folder: `hashes` MD5 signatures (md5:size:name) in bench.hdb
// and `bodies` body signatures of 16 to 32 random bytes in bench.ndb, plus
// the planted one.
inline void make_signatures(const QString& db, long hashes, long bodies, std::mt19937_64& random)
{
    QDir().mkpath(db);
    {
        Writer hdb(db + QStringLiteral("/bench.hdb"));
        char line[96];
        for (long i = 0; i < hashes; ++i) {
            const auto a = random();
            const auto b = random();
            const int n = std::snprintf(line, sizeof line, "%016llx%016llx:%d:Bench.Hash-%ld\n",
                                        static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                                        static_cast<int>(1000 + random() % 100000), i);
            hdb.add(line, n);
        }
    }
    Writer ndb(db + QStringLiteral("/bench.ndb"));
    static const char digits[] = "0123456789abcdef";
    char line[160];
    for (long i = 0; i < bodies; ++i) {
        int n = std::snprintf(line, sizeof line, "Bench.Body-%ld:0:*:", i);
        const int bytes = 16 + static_cast<int>(random() % 17);
        for (int k = 0; k < bytes; ++k) {
            const auto v = static_cast<unsigned>(random());
            line[n++] = digits[(v >> 4) & 15];
            line[n++] = digits[v & 15];
        }
        line[n++] = '\n';
        ndb.add(line, n);
    }
    ndb.add(PLANTED_NAME.toLatin1() + ":0:*:" + MARKER.toHex() + '\n');
}

inline QByteArray random_bytes(qsizetype size, std::mt19937_64& random)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

inline void write_file(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Random content with the marker in the middle.
inline QByteArray planted(qsizetype size, std::mt19937_64& random)
{
    QByteArray bytes = random_bytes(size, random);
    bytes.replace(size / 2, MARKER.size(), MARKER);
    return bytes;
}

// A tree of `count` small files (512 B to 4 KB), `per_folder` to a folder;
// the middle file carries the marker.
inline QString make_small_tree(const QString& root, int count, int per_folder, std::mt19937_64& random,
                               QString& planted_path)
{
    QDir().mkpath(root);
    for (int i = 0; i < count; ++i) {
        const QString folder = root + QStringLiteral("/d%1").arg(i / per_folder, 4, 10, QLatin1Char('0'));
        if (i % per_folder == 0)
            QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/f%1.bin").arg(i, 5, 10, QLatin1Char('0'));
        const qsizetype size = 512 + static_cast<qsizetype>(random() % (3584 + 1));
        if (i == count / 2) {
            planted_path = path;
            write_file(path, planted(size, random));
        } else {
            write_file(path, random_bytes(size, random));
        }
    }
    return root;
}

}
