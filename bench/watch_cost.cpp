// The watch of folders with the resident engine loaded: the time from a
// file's close to its detection (one file at a time), the watch's own CPU
// and memory idle on a large tree, and a burst of new files against a
// folder scan of the same files on the same daemon.
//
//   bench_watch_cost [--latency N] [--tree-files N] [--tree-folders N] [--burst N] [--idle-s N]
#include "bench_support.h"
#include "config/settings.h"
#include "scanner/clamav_runner.h"
#include "scanner/clamd_engine.h"
#include "watch/folder_watch.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <mutex>
#include <random>
#include <set>
#include <sys/resource.h>
#include <thread>

namespace {

// User and system time of all threads of this process. Child processes are left out, so a separate
// scanning daemon's work does not show here. Callers use the difference of two readings.
double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int latency_files = 1000, tree_files = 100'000, tree_folders = 10'000, burst = 10'000, idle_s = 10;
    const QStringList args = app.arguments();
    // Options are read in pairs of name and value; a last name without a value is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const int v = args[i + 1].toInt();
        if (args[i] == QLatin1String("--latency"))
            latency_files = v;
        else if (args[i] == QLatin1String("--tree-files"))
            tree_files = v;
        else if (args[i] == QLatin1String("--tree-folders"))
            tree_folders = v;
        else if (args[i] == QLatin1String("--burst"))
            burst = v;
        else if (args[i] == QLatin1String("--idle-s"))
            idle_s = v;
    }
    QTemporaryDir home;
    // Has to come before Settings is asked for any folder, so that a path derived from HOME lands
    // in the temporary one.
    qputenv("HOME", QFile::encodeName(home.path()));
    std::mt19937_64 random(33);
    const QString db = Settings::default_database_dir();
    bench::make_signatures(db, 1000, 1000, random);
    const auto tools = ClamdEngine::locate(QStringLiteral("/usr/bin/clamscan"));
    if (!tools)
        qFatal("clamd is not installed");
    auto engine = std::make_shared<ClamdEngine>(Settings::user_dir());
    const QString root = home.path() + QStringLiteral("/watched");
    QDir().mkpath(root);

    // The tree, before the watch starts.
    const int per_folder = std::max(1, tree_files / std::max(1, tree_folders));
    // With the defaults, 100 000 files in 10 000 folders make 10 per folder: file 25 goes into d2,
    // and a folder is created at files 0, 10, 20 and so on. The two max() calls above keep the
    // divisor from being 0 when no folders are asked for or there are fewer files than folders.
    for (int i = 0; i < tree_files; ++i) {
        const QString folder = root + QStringLiteral("/tree/d%1").arg(i / per_folder);
        if (i % per_folder == 0)
            QDir().mkpath(folder);
        bench::write_file(folder + QStringLiteral("/f%1").arg(i), bench::random_bytes(256, random));
    }

    // Guards told, which the result handler may fill from another thread while this one looks
    // results up.
    std::mutex mutex;
    std::map<QString, long long> told; // path -> when its result came
    FolderWatch::Options options;
    options.folders = {root};
    options.engine = engine;
    options.tools = *tools;
    options.database_dir = db;
    // Room for the whole burst to wait at once, four times over: 40 000 entries for the default 10
    // 000 files.
    options.queue_limit = 4 * burst;
    FolderWatch watch(options);
    // The direct connection runs the handler in the emitting thread, so the time stamp is that of
    // the result and not of this thread's next look at its events. emplace() keeps the first time
    // if a path is told twice.
    QObject::connect(&watch, &FolderWatch::result, &watch, [&](const WatchResult& r) {
        std::lock_guard lock(mutex);
        told.emplace(r.path, bench::now_ns());
    }, Qt::DirectConnection);
    const double rss_before = bench::rss_mb();
    const long long start_began = bench::now_ns();
    watch.start();
    std::printf("watch started on %lld folders in %.0f ms\n", watch.watched_folders(),
                bench::ms(bench::now_ns() - start_began));
    // 0 means no result yet. It takes the mutex itself, which is not recursive, so it must not be
    // called with the lock held.
    const auto result_of = [&](const QString& path) {
        std::lock_guard lock(mutex);
        const auto it = told.find(path);
        return it == told.end() ? 0LL : it->second;
    };

    // Close to detection, one file at a time (the engine loads at the first).
    std::vector<double> latencies;
    const QString fresh = root + QStringLiteral("/latency");
    QDir().mkpath(fresh);
    // Round -1 writes hit0.bin and is not counted, because its time includes the loading of the
    // engine. The counted files are hit1.bin onwards, each written only after waiting for the one
    // before, so that none queues behind another.
    for (int i = -1; i < latency_files; ++i) {
        const QString path = fresh + QStringLiteral("/hit%1.bin").arg(i + 1);
        bench::write_file(path, bench::planted(4096, random)); // closed when this returns
        const long long closed = bench::now_ns();
        bench::run_until([&] { return result_of(path) != 0; }, 300'000'000'000LL);
        if (i >= 0)
            latencies.push_back(bench::ms(result_of(path) - closed));
    }
    std::printf("close to detection, %d files: median %.1f ms, worst %.1f ms\n", latency_files,
                bench::median(latencies), bench::maximum(latencies));

    // Idle on the tree.
    const double cpu_idle_before = cpu_seconds();
    // Asleep, so that only the watch's own threads count.
    std::this_thread::sleep_for(std::chrono::seconds(idle_s));
    const double idle_cpu = cpu_seconds() - cpu_idle_before;
    std::printf("idle %d s on %d files in %lld folders: CPU %.3f s (%.3f %%), RSS %.1f MB (%.1f MB before the watch)\n",
                idle_s, tree_files, watch.watched_folders(), idle_cpu, 100.0 * idle_cpu / idle_s, bench::rss_mb(),
                rss_before);

    // A burst of new files, then a folder scan of the same files.
    const QString burst_root = root + QStringLiteral("/burst");
    QDir().mkpath(burst_root);
    std::vector<QString> paths;
    const double cpu_burst_before = cpu_seconds();
    const long long burst_began = bench::now_ns();
    // A hundred files to a folder: file 250 goes into d2. Only the middle file of the burst
    // carries a planted signature; the others are random bytes.
    for (int i = 0; i < burst; ++i) {
        const QString folder = burst_root + QStringLiteral("/d%1").arg(i / 100);
        if (i % 100 == 0)
            QDir().mkpath(folder);
        paths.push_back(folder + QStringLiteral("/f%1.bin").arg(i));
        bench::write_file(paths.back(), i == burst / 2 ? bench::planted(2048, random) : bench::random_bytes(2048, random));
    }
    const long long written = bench::now_ns();
    // Searches from the last path written, the likeliest to be missing, so that an unfinished
    // burst is usually noticed after a few lookups. The lock is taken once for the whole pass
    // instead of once per path through result_of().
    bench::run_until([&] {
        std::lock_guard lock(mutex);
        for (auto it = paths.rbegin(); it != paths.rend(); ++it)
            if (!told.count(*it))
                return false;
        return true;
    }, 600'000'000'000LL);
    const long long burst_done = bench::now_ns();
    const double burst_cpu = cpu_seconds() - cpu_burst_before;
    const double burst_rss = bench::rss_mb();
    // Stopped before the folder scan, so that the two do not compete for the same engine.
    watch.stop();

    auto queue = std::make_shared<MessageQueue>();
    auto runner = std::make_shared<ClamAVRunner>(QStringLiteral("/usr/bin/clamscan"), queue);
    runner->database_dir = db;
    runner->scan_engine = ScanEngine::Clamd;
    // The engine object the watch has used, so the scan need not begin with a fresh one.
    runner->clamd_engine = engine;
    const long long scan_began = bench::now_ns();
    runner->scan_directory(burst_root);
    const long long scan_done = bench::now_ns();
    // Empties the queue of what the scan posted, after its time has been taken.
    while (queue->get_nowait()) {
    }
    const double watch_s = bench::ms(burst_done - burst_began) / 1000.0;
    const double scan_s = bench::ms(scan_done - scan_began) / 1000.0;
    // The first ratio includes the writing of the files, the second does not. If all results are
    // in after 12 s, the writing took 2 s and the scan 8 s, they are 12 / 8 = 1.50 and 10 / 8 =
    // 1.25.
    std::printf("burst of %d new files: written in %.2f s, all told %.2f s after the first write "
                "(watch CPU %.2f s, RSS %.1f MB); folder scan of the same files %.2f s; ratio %.2f "
                "(%.2f counted from the last write)\n",
                burst, bench::ms(written - burst_began) / 1000.0, watch_s, burst_cpu, burst_rss, scan_s,
                watch_s / scan_s, bench::ms(burst_done - written) / 1000.0 / scan_s);
    return 0;
}
