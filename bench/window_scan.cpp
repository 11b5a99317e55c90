// The window during a large scan: the real main window scans a tree of many
// small files on the resident engine (the program's own daemon, on a
// signature folder made at bench time), started as the user starts it: the
// target chosen, then start_scan. The daemon is loaded by a first scan of a
// small folder before the timed runs, so the timed figures are the scan's;
// each timed run scans a tree of its own, so no verdict comes from the
// daemon's cache of clean files. Per run: the longest stall of the event loop
// (the largest gap between firings of a 1 ms timer) and the 99th percentile
// of the gaps, the wall time from start_scan to the run's end, the peak
// resident size of this process during the scan and its growth after it.
// Every run is checked: the daemon neither reloaded nor was left for the
// classic scanner, the summary in the log view counts every file, the
// planted file was the one detection and reached the log view, and the run
// ended done.
//
//   bench_window_scan [--runs N] [--files N] [--hashes N] [--bodies N]
#include "bench_support.h"
#include "gui/app.h"
#include "gui/main_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <atomic>
#include <thread>
#include <map>
#include <fcntl.h>
#include <tuple>
#include <unistd.h>

namespace {

struct Options {
    int runs = 3;
    int files = 50'000;
    long hashes = 1'500'000;
    long bodies = 150'000;
};

Options parse(const QStringList& args)
{
    Options o;
    if (args.size() % 2 == 0)
        qFatal("option %s lacks its value", qPrintable(args.back()));
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        bool number = false;
        const long value = args[i + 1].toLong(&number);
        if (!number || value < 0)
            qFatal("%s needs a number, not %s", qPrintable(key), qPrintable(args[i + 1]));
        if (key == QLatin1String("--runs"))
            o.runs = static_cast<int>(value);
        else if (key == QLatin1String("--files"))
            o.files = static_cast<int>(value);
        else if (key == QLatin1String("--hashes"))
            o.hashes = value;
        else if (key == QLatin1String("--bodies"))
            o.bodies = value;
        else
            qFatal("unknown option %s", qPrintable(key));
    }
    if (o.files < 1)
        qFatal("--files must be at least 1");
    return o;
}

const QString LOADING = QStringLiteral("ClamAV-motorn (clamd) startar");
const QString READY = QStringLiteral("ClamAV-motorn är redo");
const QString FALLBACK = QStringLiteral("Skannar med clamscan: ");
const QString FOLDER_DONE = QStringLiteral("Skanning av mapp klar: ");
// A summary line behind its time stamp.
const QRegularExpression SCANNED_FILES(QStringLiteral("^\\[[^]]*\\] Scanned files: (\\d+)$"));

// What the window showed during one run, from the dispatcher's signals.
// CPU seconds a process has used (utime + stime of /proc/<pid>/stat; 0: this one).
double cpu_seconds(qint64 pid = 0)
{
    QFile file(pid ? QStringLiteral("/proc/%1/stat").arg(pid) : QStringLiteral("/proc/self/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return NAN;
    const QByteArray text = file.readAll();
    // After the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return NAN;
    return static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of each thread of this process, by thread id, with its name.
std::map<int, std::pair<QByteArray, double>> thread_cpu()
{
    std::map<int, std::pair<QByteArray, double>> threads;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const QString& entry : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(QStringLiteral("/proc/self/task/%1/stat").arg(entry));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (open < 0 || close < open || fields.size() < 13)
            continue;
        threads[entry.toInt()] = {text.mid(open + 1, close - open - 1),
                                  static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong()) / tick};
    }
    return threads;
}

struct Observed {
    long scanned = -1; // the summary's "Scanned files"
    int progress = 0;  // updates of the progress bar
    int infected = 0;
    int loading = 0;
    int ready = 0;
    bool planted_in_view = false;
    bool done = false;
    long long ended_at = 0;
    QList<QuarantineStore::Detection> detections; // as the run's end gave them
    QStringList problems;
};

// One gap between two firings of the 1 ms timer, and how the GUI thread
// spent it: running (its CPU clock), or runnable and waiting for a core
// (the run delay of /proc/thread-self/schedstat). The rest of a gap it
// slept, waiting for events.
struct Gap {
    double ms = 0;
    double cpu_ms = 0;
    double runqueue_ms = 0;
    double at_s = 0; // when it ended, from the start of the recording
};

// The name of a system call the GUI thread may be found in (x86-64 numbers).
QByteArray syscall_name(const QByteArray& number)
{
    static const std::map<QByteArray, const char*> names{
        {"0", "read"},      {"1", "write"},      {"3", "close"},     {"7", "poll"},      {"8", "lseek"},
        {"17", "pread64"},  {"74", "fsync"},     {"75", "fdatasync"}, {"77", "ftruncate"}, {"82", "rename"},
        {"87", "unlink"},   {"202", "futex"},    {"257", "openat"},  {"262", "newfstatat"}, {"271", "ppoll"},
        {"332", "statx"},   {"running", "running or runnable"}};
    const auto it = names.find(number);
    return it != names.end() ? QByteArray(it->second) : QByteArrayLiteral("syscall ") + number;
}

// The gaps between firings of a 1 ms timer while recording, and where the
// GUI thread is found each millisecond by a thread of its own (the system
// call it is in, from /proc/<tid>/syscall, or running). Made on the GUI
// thread, whose scheduler figures it reads.
class StallMeter {
public:
    StallMeter()
        : schedstat_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
        , syscall_(::open("/proc/thread-self/syscall", O_RDONLY | O_CLOEXEC))
    {
        if (schedstat_ < 0 || syscall_ < 0)
            qFatal("cannot read /proc/thread-self/schedstat and syscall");
        ticker_.setTimerType(Qt::PreciseTimer);
        ticker_.setInterval(1);
        QObject::connect(&ticker_, &QTimer::timeout, &ticker_, [this] {
            const long long now = bench::now_ns();
            const auto [cpu, runqueue] = scheduled();
            gaps_.push_back({bench::ms(now - last_tick_), bench::ms(cpu - last_cpu_), bench::ms(runqueue - last_runqueue_),
                             static_cast<double>(now - started_) / 1e9});
            last_tick_ = now;
            last_cpu_ = cpu;
            last_runqueue_ = runqueue;
        });
    }
    ~StallMeter()
    {
        stop();
        ::close(schedstat_);
        ::close(syscall_);
    }
    StallMeter(const StallMeter&) = delete;
    StallMeter& operator=(const StallMeter&) = delete;

    void start()
    {
        gaps_.clear();
        std::tie(last_cpu_, last_runqueue_) = scheduled();
        started_ = last_tick_ = bench::now_ns();
        ticker_.start();
        seen_in_.clear();
        sampling_ = true;
        sampler_ = std::thread([this] { sample(); });
    }
    void stop()
    {
        ticker_.stop();
        sampling_ = false;
        if (sampler_.joinable())
            sampler_.join();
    }
    const std::vector<Gap>& gaps() const { return gaps_; }
    // Where the GUI thread was found, busiest first: "poll 25000, running 900, ...".
    QString seen_in() const
    {
        std::vector<std::pair<int, QByteArray>> counts;
        for (const auto& [name, count] : seen_in_)
            counts.emplace_back(count, name);
        std::sort(counts.begin(), counts.end(), std::greater<>());
        QStringList parts;
        for (const auto& [count, name] : counts)
            parts << QStringLiteral("%1 %2").arg(QString::fromLatin1(name)).arg(count);
        return parts.join(QStringLiteral(", "));
    }

private:
    // Nanoseconds this thread ran, and waited to run, so far.
    std::pair<long long, long long> scheduled() const
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        const long long cpu = static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
        // schedstat: time on a core, time runnable but waiting, time slices.
        char text[128];
        const ssize_t n = ::pread(schedstat_, text, sizeof text - 1, 0);
        long long on_core = 0;
        long long runqueue = 0;
        if (n > 0) {
            text[n] = '\0';
            std::sscanf(text, "%lld %lld", &on_core, &runqueue);
        }
        return {cpu, runqueue};
    }
    void sample()
    {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (sampling_) {
            char text[256];
            const ssize_t n = ::pread(syscall_, text, sizeof text - 1, 0);
            if (n > 0) {
                text[n] = '\0';
                const QByteArray first = QByteArray(text).split(' ').value(0).trimmed();
                ++seen_in_[syscall_name(first)];
            }
            next.tv_nsec += 1'000'000;
            if (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }

    int schedstat_;
    int syscall_;
    std::atomic<bool> sampling_{false};
    std::thread sampler_;
    std::map<QByteArray, int> seen_in_; // written by the sampler alone, read after it ended
    QTimer ticker_;
    long long started_ = 0;
    long long last_tick_ = 0;
    long long last_cpu_ = 0;
    long long last_runqueue_ = 0;
    std::vector<Gap> gaps_;
};

struct RunFigures {
    double wall_s = 0;
    double longest_stall_ms = 0;
    double p99_gap_ms = 0;
    long long gaps_over_100 = 0;
    int progress_updates = 0;
    double daemon_cpu_s = 0; // the daemon's CPU time during the scan
    double own_cpu_s = 0;    // this process's, every thread
    QString threads;         // its threads' shares, busiest first
    Gap longest;           // the longest gap, with its share running and waiting for a core
    double most_cpu_ms = 0; // the most that the GUI thread ran within one gap
    double rss_before_mb = 0;
    double peak_mb = 0;
    double rss_after_mb = 0;
    std::vector<double> gaps_ms;
    std::vector<Gap> gaps;
    QString seen_in; // where the GUI thread was found, each millisecond
};

struct Bench {
    QApplication& qapp;
    ClamAVScannerApp& app;
    Observed seen;
    QString planted_path; // the file whose detection the running scan must show
    int failed_checks = 0;

    void watch()
    {
        ThreadHandler* handler = app.thread_handler();
        QPlainTextEdit* view = app.root()->log_view();
        QObject::connect(handler, &ThreadHandler::message_shown, view, [this, view](MessageKind kind, const QString& text) {
            if (text.startsWith(LOADING))
                ++seen.loading;
            if (text.startsWith(READY))
                ++seen.ready;
            if (text.startsWith(FALLBACK))
                seen.problems << QStringLiteral("fell back to the classic scanner: ") + text;
            if (const QRegularExpressionMatch m = SCANNED_FILES.match(text); m.hasMatch())
                seen.scanned = m.captured(1).toLong();
            switch (kind) {
            case MessageKind::Infected: {
                ++seen.infected;
                // Shown now: the view's last entry carries the detection.
                const QTextBlock entry = view->document()->lastBlock().previous();
                const auto detection = ThreadHandler::detection_at(entry);
                if (detection && detection->path.to_qstring() == planted_path && entry.text().contains(text)
                    && text.contains(bench::PLANTED_NAME))
                    seen.planted_in_view = true;
                else
                    seen.problems << QStringLiteral("a detection other than the planted one, or not the view's last entry: ") + text;
                break;
            }
            case MessageKind::Error:
                seen.problems << QStringLiteral("error: ") + text;
                break;
            case MessageKind::Status:
                if (text.startsWith(FOLDER_DONE))
                    seen.done = true;
                break;
            default:
                break;
            }
        });
        QObject::connect(handler, &ThreadHandler::progress_changed, view, [this] { ++seen.progress; });
        QObject::connect(handler, &ThreadHandler::run_ended, view, [this](const QList<QuarantineStore::Detection>& found) {
            seen.ended_at = bench::now_ns();
            seen.detections = found;
        });
    }


    // One scan of `target` as the user starts it, the event loop running
    // until the run ends; checked as the header says.
    RunFigures scan(const QString& target, const QString& planted, int files, bool daemon_loads, StallMeter* meter)
    {
        seen = Observed{};
        planted_path = planted;
        if (!app.select_target(target))
            qFatal("the window did not take %s as its target", qPrintable(target));
        const qint64 daemon_before = app.clamd_engine()->daemon_pid();

        RunFigures f;
        bench::reset_peak_memory();
        f.rss_before_mb = bench::rss_mb();
        if (meter)
            meter->start();
        const double own_before = cpu_seconds();
        const auto threads_before = thread_cpu();
        const double daemon_cpu_before = daemon_before ? cpu_seconds(daemon_before) : 0.0;
        const long long start = bench::now_ns();
        app.start_scan();
        if (!app.thread_handler()->run_open())
            seen.problems << QStringLiteral("start_scan opened no run");
        bench::run_until([this] { return seen.ended_at && !app.thread_handler()->run_open(); }, 1800'000'000'000LL);
        f.peak_mb = static_cast<double>(bench::status_kb("VmHWM")) / 1024.0;
        f.own_cpu_s = cpu_seconds() - own_before;
        {
            std::vector<std::pair<double, QByteArray>> used;
            double live = 0;
            for (const auto& [tid, thread] : thread_cpu()) {
                const auto before = threads_before.find(tid);
                const double spent = thread.second - (before != threads_before.end() ? before->second.second : 0.0);
                live += spent;
                if (spent > 0)
                    used.emplace_back(spent, (tid == getpid() ? QByteArray("GUI ") : QByteArray()) + thread.first);
            }
            std::sort(used.begin(), used.end(), std::greater<>());
            for (const auto& [spent, name] : used)
                f.threads += QStringLiteral(" %1 %2 s,").arg(QString::fromUtf8(name)).arg(spent, 0, 'f', 1);
            f.threads += QStringLiteral(" threads that ended %1 s").arg(std::max(0.0, f.own_cpu_s - live), 0, 'f', 1);
        }
        f.daemon_cpu_s = cpu_seconds(app.clamd_engine()->daemon_pid()) - daemon_cpu_before;
        // One more tick measures a stall that ended with the run's end.
        const long long settle = bench::now_ns() + 20'000'000LL;
        bench::run_until([settle] { return bench::now_ns() >= settle; }, 1'000'000'000LL);
        if (meter) {
            meter->stop();
            f.gaps = meter->gaps();
            f.seen_in = meter->seen_in();
            for (const Gap& g : f.gaps) {
                f.gaps_ms.push_back(g.ms);
                if (g.ms > f.longest.ms)
                    f.longest = g;
                f.most_cpu_ms = std::max(f.most_cpu_ms, g.cpu_ms);
            }
        }
        f.wall_s = seen.ended_at ? static_cast<double>(seen.ended_at - start) / 1e9 : NAN;

        // At rest: the worker gone; then the memory that the run left behind.
        bench::run_until([this] { return !app.clamav_runner()->is_active() && app.scan_thread() && app.scan_thread()->finished(); },
                 60'000'000'000LL);
        const long long rest = bench::now_ns() + 2'000'000'000LL;
        bench::run_until([rest] { return bench::now_ns() >= rest; }, 3'000'000'000LL);
        f.rss_after_mb = bench::rss_mb();
        f.longest_stall_ms = bench::maximum(f.gaps_ms);
        f.p99_gap_ms = bench::quantile(f.gaps_ms, 0.99);
        f.progress_updates = seen.progress;
        f.gaps_over_100 = std::count_if(f.gaps_ms.begin(), f.gaps_ms.end(), [](double g) { return g >= 100.0; });

        QStringList& problems = seen.problems;
        if (!seen.ended_at)
            problems << QStringLiteral("the run did not end within 30 minutes");
        const QString status = app.root()->status_line()->text();
        if (!seen.done || !status.startsWith(QStringLiteral("Status: ") + FOLDER_DONE + target + QStringLiteral(" — ")))
            problems << QStringLiteral("the run did not end done; the status line says: ") + status;
        if (seen.infected != 1 || !seen.planted_in_view)
            problems << QStringLiteral("%1 detections shown; the planted one in the view: %2").arg(seen.infected).arg(seen.planted_in_view);
        if (seen.detections.size() != 1 || seen.detections.first().path.to_qstring() != planted)
            problems << QStringLiteral("the run's end gave %1 detections, not the planted file").arg(seen.detections.size());
        if (seen.scanned != files)
            problems << QStringLiteral("the summary counts %1 scanned files of %2").arg(seen.scanned).arg(files);
        if (daemon_loads && (seen.loading != 1 || seen.ready != 1))
            problems << QStringLiteral("the daemon did not load once (%1 starts, %2 ready)").arg(seen.loading).arg(seen.ready);
        if (!daemon_loads && (seen.loading || daemon_before != app.clamd_engine()->daemon_pid()))
            problems << QStringLiteral("the daemon loaded again");
        for (const QString& p : problems)
            std::printf("  CHECK FAILED: %s\n", qPrintable(p));
        if (!problems.isEmpty()) {
            const QStringList shown = app.root()->log_view()->toPlainText().split(QLatin1Char('\n'));
            std::printf("  the log view ends with:\n");
            for (const QString& line : shown.mid(std::max<qsizetype>(0, shown.size() - 15)))
                std::printf("    %s\n", qPrintable(line));
        }
        failed_checks += problems.isEmpty() ? 0 : 1;
        return f;
    }
};


}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const Options o = parse(qapp.arguments());
    if (!ClamdEngine::locate(QStringLiteral("/usr/bin/clamscan")))
        qFatal("no clamd beside /usr/bin/clamscan");
    std::printf("load average at start: %s\n", bench::load_average().constData());

    bench::Environment env;
    QTemporaryDir data;
    if (!data.isValid())
        qFatal("cannot create a temporary folder");
    std::mt19937_64 random(20261217);
    const QString db = data.filePath(QStringLiteral("db"));
    long long made_at = bench::now_ns();
    bench::make_signatures(db, o.hashes, o.bodies, random);
    std::printf("made %ld hash and %ld body signatures in %.1f s (%s)\n", o.hashes, o.bodies + 1,
                static_cast<double>(bench::now_ns() - made_at) / 1e9, qPrintable(db));

    // The program on its daemon and on this signature folder, as its
    // settings file says.
    QJsonObject config;
    config.insert(QStringLiteral("scan_engine"), QStringLiteral("clamd"));
    config.insert(QStringLiteral("database_dir"), db);
    bench::write_file(env.work() + QStringLiteral("/config.json"), QJsonDocument(config).toJson());

    auto* root = new MainWindow;
    auto app = std::make_unique<ClamAVScannerApp>(root);
    if (!app->clamav_runner())
        qFatal("the program found no scanner at /usr/bin/clamscan and /usr/bin/freshclam");
    root->show();
    qapp.processEvents(); // the first paint
    for (int i = 0; i < 5; ++i)
        qapp.processEvents(QEventLoop::AllEvents, 20);
    Bench b{qapp, *app, {}, {}, 0};
    b.watch();

    // The daemon's load, on a small folder.
    const QString warm = data.filePath(QStringLiteral("warm"));
    QDir().mkpath(warm);
    for (int i = 0; i < 20; ++i)
        bench::write_file(warm + QStringLiteral("/clean_%1.bin").arg(i), bench::random_bytes(2048, random));
    const QString warm_planted = warm + QStringLiteral("/planted.bin");
    bench::write_file(warm_planted, bench::planted(2048, random));
    const RunFigures load = b.scan(warm, warm_planted, 21, true, nullptr);
    std::printf("the daemon loaded by a scan of 21 files: %.2f s (pid %lld)\n", load.wall_s,
                static_cast<long long>(app->clamd_engine()->daemon_pid()));
    std::printf("%4s %8s %10s %12s %10s %9s %9s %12s %10s %10s %10s   %s\n", "run", "files", "wall s", "longest ms",
                "p99 ms", ">=100 ms", "progress", "rss before", "peak MB", "after MB", "growth MB", "load average");
    std::fflush(stdout);

    StallMeter meter;
    std::vector<double> stalls, p99s, walls, peaks, growths, made_s, stall_cpu, stall_runqueue, most_cpu;
    for (int run = 1; run <= o.runs; ++run) {
        made_at = bench::now_ns();
        QString planted;
        const QString tree =
            bench::make_small_tree(data.filePath(QStringLiteral("tree-%1").arg(run)), o.files, 100, random, planted);
        made_s.push_back(static_cast<double>(bench::now_ns() - made_at) / 1e9);
        const RunFigures f = b.scan(tree, planted, o.files, false, &meter);
        stalls.push_back(f.longest_stall_ms);
        p99s.push_back(f.p99_gap_ms);
        walls.push_back(f.wall_s);
        peaks.push_back(f.peak_mb);
        growths.push_back(f.rss_after_mb - f.rss_before_mb);
        std::printf("%4d %8d %10.2f %12.1f %10.2f %9lld %9d %12.1f %10.1f %10.1f %10.1f   %s\n", run, o.files, f.wall_s,
                    f.longest_stall_ms, f.p99_gap_ms, f.gaps_over_100, f.progress_updates, f.rss_before_mb, f.peak_mb,
                    f.rss_after_mb,
                    growths.back(), bench::load_average().constData());
        // The longest gaps of the run, when they came and how the GUI thread
        // spent them, for finding where the time goes.
        std::vector<Gap> longest = f.gaps;
        const std::size_t shown = std::min<std::size_t>(5, longest.size());
        std::partial_sort(longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(shown), longest.end(),
                          [](const Gap& x, const Gap& y) { return x.ms > y.ms; });
        std::printf("     longest gaps (ms: running + waiting for a core + asleep, at s):");
        for (std::size_t i = 0; i < shown; ++i)
            std::printf(" %.1f (%.1f + %.1f + %.1f) @%.1f", longest[i].ms, longest[i].cpu_ms, longest[i].runqueue_ms,
                        std::max(0.0, longest[i].ms - longest[i].cpu_ms - longest[i].runqueue_ms), longest[i].at_s);
        std::printf("\n     the most the GUI thread ran within one gap: %.1f ms; CPU during the scan: the daemon %.1f s"
                    " (%.1f cores), this process %.1f s\n",
                    f.most_cpu_ms, f.daemon_cpu_s, f.daemon_cpu_s / f.wall_s, f.own_cpu_s);
        std::printf("     this process's threads:%s\n", qPrintable(f.threads));
        std::printf("     the GUI thread, looked at each ms: %s\n", qPrintable(f.seen_in));
        stall_cpu.push_back(f.longest.cpu_ms);
        stall_runqueue.push_back(f.longest.runqueue_ms);
        most_cpu.push_back(f.most_cpu_ms);
        std::fflush(stdout);
        QDir(tree).removeRecursively();
    }

    if (o.runs > 0) {
        std::printf("\nmedians of %d runs of %s (100 to a folder, 512 B to 4 KB; each tree made in %.1f s, not timed)\n",
                    o.runs, qPrintable(QStringLiteral("%1 files").arg(o.files)), bench::median(made_s));
        const double stall = bench::median(stalls);
        const double peak = bench::median(peaks);
        bench::report("longest_stall_median", stall, stall < 100.0 ? "ms (the window stays responsive: < 100 ms; met)"
                                                                     : "ms (the window stays responsive: < 100 ms; NOT MET)");
        bench::report("longest_stall_max", bench::maximum(stalls), "ms");
        bench::report("longest_stall_running_median", bench::median(stall_cpu), "ms (of the longest gap, the GUI thread running)");
        bench::report("longest_stall_runqueue_median", bench::median(stall_runqueue), "ms (of the longest gap, waiting for a core)");
        bench::report("most_running_in_a_gap_max", bench::maximum(most_cpu), "ms");
        bench::report("gap_p99_median", bench::median(p99s), "ms");
        bench::report("scan_wall_median", bench::median(walls), "s");
        bench::report("peak_resident_median", peak, peak < 100.0 ? "MB (memory under 100 MB; met)"
                                                                 : "MB (memory under 100 MB; NOT MET)");
        bench::report("peak_resident_max", bench::maximum(peaks), "MB");
        bench::report("growth_after_scan_median", bench::median(growths), "MB (VmRSS 2 s after the end - before)");
    }
    app.reset();
    delete root;
    std::printf("load average at end: %s\n", bench::load_average().constData());
    std::printf("checks failed: %d\n", b.failed_checks);
    return b.failed_checks == 0 ? 0 : 1;
}
