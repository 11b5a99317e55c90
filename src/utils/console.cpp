#include "utils/console.h"
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_mutex;
std::function<void(const QString&)> g_sink;
// Set while this thread runs the sink: a line the sink itself prints (its
// log file failing, say) goes straight to standard output instead of
// waiting for the lock this thread holds.
thread_local bool t_in_sink = false;

void write_stdout(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}
}

namespace console {

void print(const QString& line)
{
    if (t_in_sink) {
        write_stdout(line);
        return;
    }
    std::lock_guard lock(g_mutex);
    if (g_sink) {
        struct InSink {
            InSink() { t_in_sink = true; }
            ~InSink() { t_in_sink = false; }
        } in_sink;
        g_sink(line);
        return;
    }
    write_stdout(line);
}

void set_sink(std::function<void(const QString&)> sink)
{
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

}
