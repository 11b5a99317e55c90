#pragma once
// Small helpers shared by the benchmark programs: a clock that every process
// on the machine shares, order statistics, and what the kernel says about a
// process (resident size, CPU time).
#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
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

}
