// Engine speed: the resident daemon against the classic scanner, both driven
// through the program's runner on a signature set made at bench time.
// Per round, alternating engine by engine: a quick scan of six small areas
// (the daemon started afresh, so its load counts), the quick scan again, a
// folder of many files, and the same folder again. Then the stop latency of
// a daemon folder scan that is busy decompressing large archives. Then the
// program on its daemon against bare `clamdscan --multiscan` on a daemon of
// ClamAV's default configuration (same signatures) on three trees, the time
// until a detection is posted on the daemon and on the classic scanner, and
// the program's peak memory during the largest tree.
//
//   bench_engine_speed [--rounds N] [--stops N] [--hashes N] [--bodies N]
//                      [--files N] [--file-kb N] [--area-files N] [--clamscan PATH]
//                      [--compare N] [--latency N] [--small-a N] [--small-b N]
#include "bench_support.h"
#include "account/run_account.h"
#include "scanner/clamav_runner.h"
#include "scanner/clamd_engine.h"
#include "utils/logger.h"
#include "utils/message_queue.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace {

// Compares ways of scanning the same generated files and checks the outcome of the runs it times.
// main makes signatures and trees, then goes through up to four parts: classic scanner against
// daemon, stop latency, the program against bare clamdscan, and the time to a detection. A Bench
// carries the options, the shared daemon engine and the count of failed checks; its run() times a
// scan, then drains the queue to verify it. Results depend on whether the daemon is loaded and
// what it has cached, so shut-downs and warm-up scans sit at fixed places between timed steps.
struct Options {
    int rounds = 5;
    int stops = 5;
    long hashes = 1'500'000;
    long bodies = 150'000;
    int files = 1000;
    int file_kb = 50;
    int area_files = 30;
    QString clamscan = QStringLiteral("/usr/bin/clamscan");
    int compare = 3;       // rounds against bare clamdscan
    int latency = 3;       // rounds of the time to a detection
    // small_a also sets the number of files in the flat folder of the time-to-detection part.
    int small_a = 10'000;  // the two trees of small files
    int small_b = 50'000;
};

// Reads the arguments as pairs of name and value. A number that does not parse becomes 0, as
// QString's conversions return it, and 0 for rounds, stops, compare or latency leaves that part
// out.
Options parse(const QStringList& args)
{
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == QLatin1String("--rounds"))
            o.rounds = value.toInt();
        else if (key == QLatin1String("--stops"))
            o.stops = value.toInt();
        else if (key == QLatin1String("--hashes"))
            o.hashes = value.toLong();
        else if (key == QLatin1String("--bodies"))
            o.bodies = value.toLong();
        else if (key == QLatin1String("--files"))
            o.files = value.toInt();
        else if (key == QLatin1String("--file-kb"))
            o.file_kb = value.toInt();
        else if (key == QLatin1String("--area-files"))
            o.area_files = value.toInt();
        else if (key == QLatin1String("--clamscan"))
            o.clamscan = value;
        else if (key == QLatin1String("--compare"))
            o.compare = value.toInt();
        else if (key == QLatin1String("--latency"))
            o.latency = value.toInt();
        else if (key == QLatin1String("--small-a"))
            o.small_a = value.toInt();
        else if (key == QLatin1String("--small-b"))
            o.small_b = value.toInt();
        else
            qFatal("unknown option %s", qPrintable(key));
    }
    // The program's name plus whole pairs is an odd count. "--rounds 3" gives 3 arguments and
    // passes; "--rounds" alone gives 2, which the loop above would have skipped without a word.
    if (args.size() % 2 == 0)
        qFatal("option %s lacks its value", qPrintable(args.back()));
    return o;
}

using bench::MARKER;
using bench::PLANTED_NAME;
using bench::load_average;
using bench::make_small_tree;
using bench::planted;
using bench::random_bytes;
using bench::reset_peak_memory;
using bench::write_file;

// Six areas of `area_files` files of 1 to 64 KB each; the fourth holds the
// planted file.
QStringList make_areas(const QString& root, const Options& o, std::mt19937_64& random, QString& planted_path)
{
    QStringList areas;
    for (int a = 1; a <= 6; ++a) {
        const QString area = root + QStringLiteral("/area-%1").arg(a);
        QDir().mkpath(area);
        // The size is 1024 plus 0 to 64511, so 1024 to 65535 bytes.
        for (int i = 0; i < o.area_files; ++i)
            write_file(area + QStringLiteral("/file_%1.bin").arg(i),
                       random_bytes(1024 + static_cast<qsizetype>(random() % (63 * 1024)), random));
        areas.append(area);
    }
    // The planted file comes on top of the area's own files, so it is there even with --area-files
    // 0. Index 3 is area-4.
    planted_path = areas[3] + QStringLiteral("/planted.txt");
    write_file(planted_path, planted(8192, random));
    return areas;
}

// `files` files of `file_kb` KB; one in the middle carries the marker.
QString make_folder(const QString& root, const Options& o, std::mt19937_64& random, QString& planted_path)
{
    const QString folder = root + QStringLiteral("/folder");
    QDir().mkpath(folder);
    const qsizetype size = static_cast<qsizetype>(o.file_kb) * 1024;
    for (int i = 0; i < o.files; ++i) {
        const QString path = folder + QStringLiteral("/file_%1.bin").arg(i, 4, 10, QLatin1Char('0'));
        // With 1000 files the marker goes into file_0500.bin. With none, planted_path stays empty
        // and there is nothing for a run to find.
        if (i == o.files / 2) {
            planted_path = path;
            write_file(path, planted(size, random));
        } else {
            write_file(path, random_bytes(size, random));
        }
    }
    return folder;
}

// An empty gzip member whose header names `name`: put in front of the same
// large member, it gives every file its own hash (no cached verdict) and the
// same work.
QByteArray empty_gzip_member(const QByteArray& name)
{
    // QByteArrayLiteral takes its length from the literal, which matters for the parts with zero
    // bytes below: a plain C string would end at the first of them.
    QByteArray member = QByteArrayLiteral("\x1f\x8b\x08\x08");  // magic, deflate, FNAME
    member += QByteArray(4, '\0');                                // mtime
    member += QByteArrayLiteral("\x00\x03");                      // flags, Unix
    // The header's name field ends at a zero byte, so the terminator has to be appended
    // explicitly.
    member += name + '\0';
    member += QByteArrayLiteral("\x03\x00");                      // an empty final block
    member += QByteArray(8, '\0');                                // CRC-32 and size of nothing
    return member;
}

// Makes the large member once, through a shell pipe, and returns it in memory so that each slow
// folder can reuse it. The exit code checked is that of gzip, the last command of the pipe.
QByteArray gzip_of_zeros()
{
    QProcess gzip;
    gzip.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("head -c 100M /dev/zero | gzip -1")});
    if (!gzip.waitForFinished(120'000) || gzip.exitCode() != 0)
        qFatal("gzip failed");
    return gzip.readAllStandardOutput();
}

// Fills a folder with 16 archives, each a small member of its own followed by the shared large
// one; gzip members placed one after the other form one valid file. The name holds both run and
// part, such as run2-part7, so neither another file nor an earlier run has the same content.
QString make_slow_folder(const QString& root, int run, const QByteArray& zeros)
{
    const QString folder = root + QStringLiteral("/slow-%1").arg(run);
    QDir().mkpath(folder);
    for (int i = 0; i < 16; ++i)
        write_file(folder + QStringLiteral("/zeros_%1.gz").arg(i, 2, 10, QLatin1Char('0')),
                   empty_gzip_member(QStringLiteral("run%1-part%2").arg(run).arg(i).toLatin1()) + zeros);
    return folder;
}

// /proc/<pid>/stat: the parent and the CPU time (utime + stime, in ticks).
struct ProcStat {
    pid_t ppid = 0;
    QByteArray comm;
    // Stays -1 when a caller falls back to a default ProcStat because the process could not be
    // read. A real count is 0 or more.
    long long cpu_ticks = -1;
};

// Returns nothing when the process is gone or the line is not in the expected form, so callers
// must handle a process that ends between two looks.
std::optional<ProcStat> proc_stat(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    // The name stands in parentheses and may itself hold spaces and parentheses, so it runs from
    // the first opening to the last closing one. For "12 (a) b) S 1" the name is "a) b", and the
    // fields start at S.
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    // After the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // The count starts at the state as index 0, which puts the parent at 1, utime at 11 and stime
    // at 12; hence at least 13 fields.
    if (fields.size() < 13)
        return std::nullopt;
    ProcStat stat;
    stat.comm = text.mid(open + 1, close - open - 1);
    stat.ppid = fields[1].toInt();
    stat.cpu_ticks = fields[11].toLongLong() + fields[12].toLongLong();
    return stat;
}

// Watches this program's classic-scanner children and keeps each one's peak
// resident size (VmHWM); the version probes are left out.
class ScannerMemory {
public:
    ScannerMemory()
        : thread_([this] { loop(); })
    {
    }
    ~ScannerMemory()
    {
        // The flag must be set before the join, or the loop would not end. The join can take one
        // sleep of the loop, about 100 ms.
        quit_ = true;
        thread_.join();
    }
    ScannerMemory(const ScannerMemory&) = delete;
    ScannerMemory& operator=(const ScannerMemory&) = delete;

    // Only switches the sampling on or off; the thread itself lives as long as the object. Peaks
    // gathered so far are kept until take().
    void watch(bool on) { watching_ = on; }
    // Peaks in MB of the loads seen since the last call.
    std::vector<double> take()
    {
        // Probes (-1) and children whose size was never read (0) fail the test below and are left
        // out. Clearing the map also keeps a process number that the system uses again later from
        // being taken for an earlier child.
        std::lock_guard lock(mutex_);
        std::vector<double> peaks;
        for (const auto& [pid, kb] : peak_kb_)
            if (kb > 0)
                peaks.push_back(static_cast<double>(kb) / 1024.0);
        peak_kb_.clear();
        return peaks;
    }

private:
    void loop()
    {
        const pid_t self = getpid();
        while (!quit_) {
            if (watching_) {
                const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
                for (const QString& entry : entries) {
                    bool number = false;
                    const pid_t pid = entry.toInt(&number);
                    if (!number)
                        continue;
                    const auto stat = proc_stat(pid);
                    // Between fork and exec a child still has this program's name, so it is picked
                    // up only once it runs the scanner.
                    if (!stat || stat->ppid != self || stat->comm != "clamscan")
                        continue;
                    const long kb = bench::status_kb("VmHWM", pid);
                    // Held for one entry at a time and not during the walk of /proc, so take()
                    // waits only briefly.
                    std::lock_guard lock(mutex_);
                    auto it = peak_kb_.find(pid);
                    // The command line is read once, when a process is first seen. A probe is
                    // stored as -1, and the test below then keeps it from ever getting a size.
                    if (it == peak_kb_.end()) {
                        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
                        const bool probe = cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("--version");
                        it = peak_kb_.emplace(pid, probe ? -1 : 0).first;
                    }
                    // A child may end between the two reads, and status_kb then gives -1. Taking
                    // the maximum keeps the earlier peak: 900000 followed by -1 stays 900000.
                    if (it->second >= 0)
                        it->second = std::max(it->second, kb);
                }
            }
            // The kernel keeps the peak itself, so a look every 100 ms loses only what a child
            // grew by after the last look before its end.
            QThread::msleep(100);
        }
    }
    std::atomic<bool> quit_{false};
    std::atomic<bool> watching_{false};
    std::mutex mutex_;
    std::map<pid_t, long> peak_kb_; // -1: a version probe
    // Declared last so that the flags, the mutex and the map exist before the thread starts to use
    // them.
    std::thread thread_;
};

// The benchmark's own two kinds of run. check_messages maps Quick to the account's QuickScan, and
// Folder to its Folder.
enum class Kind { Quick, Folder };

// What a run must show. main fills it by position, as in {Kind::Quick, ScanEngine::Clamd, true,
// path}, so the order of the fields is part of its use.
struct Expect {
    Kind kind = Kind::Quick;
    ScanEngine engine = ScanEngine::Clamscan;
    bool daemon_loads = false; // the daemon must (re)load during this run
    QString planted;           // the file that must be reported
};

// What the runner posted, checked against what the run must show.
QStringList check_messages(MessageQueue& queue, const Expect& e)
{
    // Drains the queue without waiting, so it may be called only after the scan has returned and
    // its messages are in. Returns one text per broken expectation; an empty list means the run
    // passed.
    QStringList problems;
    int loading = 0;
    int ready = 0;
    int fallback = 0;
    int infected = 0;
    bool planted_found = false;
    bool done = false;
    while (auto m = queue.get_nowait()) {
        const MessageKind type = m->type_or_default();
        const QString text = m->message_or_default();
        // The engine's steps are known only by the program's own Swedish texts. A change of
        // wording there must be made here too, or the counts stay 0.
        loading += text.startsWith(QLatin1String("ClamAV-motorn (clamd) startar")) ? 1 : 0;
        ready += text.startsWith(QStringLiteral("ClamAV-motorn är redo")) ? 1 : 0;
        fallback += text.startsWith(QLatin1String("Skannar med clamscan: ")) ? 1 : 0;
        if (type == MessageKind::Infected) {
            ++infected;
            // The path and the signature's name must stand in the same message; a detection of
            // another file with the planted signature does not count.
            planted_found |= text.contains(e.planted) && text.contains(PLANTED_NAME);
        }
        // The run's own account: complete, the planted file its one threat.
        if (type == MessageKind::RunEnd && m->account)
            done |= m->account->outcome() == account::Outcome::Threats
                    && m->account->kind() == (e.kind == Kind::Quick ? account::Kind::QuickScan : account::Kind::Folder);
        if (type == MessageKind::Error)
            problems.append(QStringLiteral("error: ") + text);
        // The Swedish words for "cancelled" and "failed"; neither may occur in a run that is meant
        // to go through.
        if (text.contains(QLatin1String("avbruten")) || text.contains(QLatin1String("misslyckades")))
            problems.append(QStringLiteral("unexpected: ") + text);
    }
    if (e.engine == ScanEngine::Clamd) {
        if (fallback)
            problems.append(QStringLiteral("fell back to the classic scanner"));
        // Just one start and one ready message are wanted. Two starts would mean that the timed
        // run holds more than one load, and none that the daemon was already up and the figure
        // lacks the load.
        if (e.daemon_loads && (loading != 1 || ready != 1))
            problems.append(QStringLiteral("the daemon did not load once (%1 starts, %2 ready)").arg(loading).arg(ready));
        if (!e.daemon_loads && loading)
            problems.append(QStringLiteral("the daemon loaded again"));
    } else if (loading || ready || fallback) {
        // A classic run must leave the daemon alone, or the daemon's work would be counted in the
        // classic scanner's time.
        problems.append(QStringLiteral("the classic-scanner run touched the daemon"));
    }
    if (!done)
        problems.append(QStringLiteral("the scan did not end as done"));
    // The generated files are random and only one carries the marker, so more than one detection
    // is as wrong as none.
    if (infected != 1 || !planted_found)
        problems.append(QStringLiteral("%1 detections; planted file found: %2").arg(infected).arg(planted_found));
    return problems;
}

struct Timing {
    double wall_s = 0;
    double cpu_s = 0;
    std::vector<double> thread_cpu_s; // the daemon's threads that worked, busiest first
};

// CPU ticks of each thread of a process.
std::map<pid_t, long long> thread_ticks(pid_t pid)
{
    // Keyed by thread number, so that a reading before a run can be set against one after it. A
    // thread that ends between the listing and the read is left out.
    std::map<pid_t, long long> ticks;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& entry : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + QLatin1Char('/') + entry + QStringLiteral("/stat"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        // The same layout as in proc_stat: skip past the name's last parenthesis, then utime and
        // stime are at 11 and 12.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() >= 13)
            ticks[entry.toInt()] = fields[11].toLongLong() + fields[12].toLongLong();
    }
    return ticks;
}

// CPU time of this program's children that were reaped so far.
double children_cpu_s()
{
    // The kernel adds a child only once it has been waited for. run() therefore takes the
    // difference across a whole scan; a child still running would not be in it.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Bench {
    Options o;
    QString db;
    std::shared_ptr<ClamdEngine> engine;
    ScannerMemory memory;
    // Raised once for a run with problems, however many it has. It decides the program's exit
    // status.
    int failed_checks = 0;

    // Each runner is new but shares the one engine, so a daemon loaded by one run, with its cache,
    // serves the next until shut_down is called.
    std::shared_ptr<ClamAVRunner> runner(ScanEngine kind, const MessageQueuePtr& queue) const
    {
        auto r = std::make_shared<ClamAVRunner>(o.clamscan, queue);
        r->database_dir = db;
        r->scan_engine = kind;
        r->clamd_engine = engine;
        return r;
    }

    // One scan, timed from the call to its return; the messages are checked.
    // The CPU time is the engine's own: the reaped scanner children, or the daemon.
    Timing run(const Expect& e, const std::function<void(ClamAVRunner&)>& scan)
    {
        // A queue of its own for each run, so that the checks cannot count messages of an earlier
        // one.
        auto queue = std::make_shared<MessageQueue>();
        auto r = runner(e.engine, queue);
        memory.watch(e.engine == ScanEngine::Clamscan);
        // 0 means that no daemon runs yet. The readings before the scan are then zero or empty,
        // and what the daemon uses in its whole life so far belongs to this run.
        const pid_t daemon_before = static_cast<pid_t>(engine->daemon_pid());
        const long long daemon_cpu_before = daemon_before ? proc_stat(daemon_before).value_or(ProcStat{}).cpu_ticks : 0;
        const auto threads_before = daemon_before ? thread_ticks(daemon_before) : std::map<pid_t, long long>{};
        const double children_before = children_cpu_s();
        const long long start = bench::now_ns();
        scan(*r);
        const long long end = bench::now_ns();
        memory.watch(false);
        Timing t;
        t.wall_s = static_cast<double>(end - start) / 1e9;
        if (e.engine == ScanEngine::Clamscan) {
            t.cpu_s = children_cpu_s() - children_before;
        } else {
            const pid_t daemon = static_cast<pid_t>(engine->daemon_pid());
            // The earlier ticks are taken off only if the same daemon is still there. If it goes
            // from 500 to 800 ticks, the run used 300, or 3 s at 100 ticks a second; a new daemon
            // at 800 counts with all 800, its load included.
            const long long ticks = proc_stat(daemon).value_or(ProcStat{}).cpu_ticks
                - (daemon == daemon_before ? daemon_cpu_before : 0);
            const auto tick_s = static_cast<double>(sysconf(_SC_CLK_TCK));
            t.cpu_s = static_cast<double>(ticks) / tick_s;
            for (const auto& [tid, after] : thread_ticks(daemon)) {
                const auto before = threads_before.find(tid);
                // A thread born during the run has no earlier reading and counts from 0. The
                // daemon's number is compared as well, because a thread number of an earlier
                // daemon may come back in a new one.
                const long long used = after - (before != threads_before.end() && daemon == daemon_before ? before->second : 0);
                if (used > 0)
                    t.thread_cpu_s.push_back(static_cast<double>(used) / tick_s);
            }
            std::sort(t.thread_cpu_s.begin(), t.thread_cpu_s.end(), std::greater<>());
        }
        // Done after the clock and the CPU readings, so that draining the queue costs the run
        // nothing. The timing is returned even when a check failed; the failure shows in the
        // printed line and in the count.
        const QStringList problems = check_messages(*queue, e);
        for (const QString& p : problems)
            std::printf("  CHECK FAILED (%s, %s): %s\n", e.engine == ScanEngine::Clamd ? "clamd" : "clamscan",
                        e.kind == Kind::Quick ? "quick" : "folder", qPrintable(p));
        failed_checks += problems.isEmpty() ? 0 : 1;
        return t;
    }
    // A folder scan on a worker thread, timed from the call until the planted
    // file's detection is posted (the queue read every millisecond); the scan
    // is stopped then. Negative when no detection came.
    double time_to_detection(ScanEngine kind, const QString& folder, const QString& planted_path)
    {
        // Needs a planted file in the folder. The worker scans while this thread polls, because
        // the figure wanted is the moment the message arrives and not the end of the scan.
        auto queue = std::make_shared<MessageQueue>();
        auto r = runner(kind, queue);
        std::atomic<bool> finished{false};
        const long long start = bench::now_ns();
        // The runner and the folder are copied into the thread, but finished is used by reference.
        // The join further down must therefore come before each return.
        std::thread worker([r, folder, &finished] {
            r->scan_directory(folder);
            finished = true;
        });
        long long found = 0;
        int others = 0;
        // The scan may post its detection and end just after the queue was drained. So when
        // finished is seen, the queue is read once more before the loop gives up.
        for (bool last_look = false; !found;) {
            while (auto m = queue->get_nowait()) {
                if (m->type_or_default() != MessageKind::Infected)
                    continue;
                if (m->message_or_default().contains(planted_path) && m->message_or_default().contains(PLANTED_NAME))
                    found = bench::now_ns();
                else
                    ++others;
            }
            if (found || last_look)
                break;
            last_look = finished.load();
            QThread::msleep(1);
        }
        // Harmless to the figure, as the time is already taken. It spares the wait for the rest of
        // the folder before the join.
        r->stop();
        worker.join();
        if (others) {
            std::printf("  CHECK FAILED (detection): %d other detections\n", others);
            ++failed_checks;
        }
        if (!found) {
            std::printf("  CHECK FAILED (detection): %s not reported\n", qPrintable(planted_path));
            ++failed_checks;
            return -1;
        }
        return static_cast<double>(found - start) / 1e9;
    }
};

// One row of the main table: a kind of scan with its figures from the rounds. The target is the
// least ratio wanted of classic time to daemon time.
struct Case {
    Case(const char* case_name, double wanted)
        : name(case_name)
        , target(wanted)
    {
    }
    const char* name;
    double target;
    std::vector<double> clamscan_s;
    std::vector<double> clamd_s;
    std::vector<double> ratio;
    std::vector<double> clamscan_cpu_s;
    std::vector<double> clamd_cpu_s;
    void add(const Timing& classic, const Timing& daemon)
    {
        clamscan_s.push_back(classic.wall_s);
        clamd_s.push_back(daemon.wall_s);
        // How many times faster the daemon was in this round: 12 s against 4 s gives 3. Both sides
        // ran right after each other, so a change of the machine's load between rounds disturbs it
        // less.
        ratio.push_back(classic.wall_s / daemon.wall_s);
        clamscan_cpu_s.push_back(classic.cpu_s);
        clamd_cpu_s.push_back(daemon.cpu_s);
    }
};

// The daemon's CPU time stops rising: it has stood still for `quiet_ms`, or
// the daemon is gone (then the moment it was seen gone, after its last tick).
// Returns when it last rose, or 0 when it did not settle within `limit_ms`.
long long wait_until_idle(pid_t pid, int quiet_ms, int limit_ms)
{
    // Two cases share these start values: if the time never rises, the start of the wait is
    // returned, not an earlier moment. Callers that measure from an earlier event thus get an
    // upper bound.
    const long long start = bench::now_ns();
    long long last_rise = start;
    long long last = proc_stat(pid).value_or(ProcStat{}).cpu_ticks;
    while (bench::now_ns() - start < limit_ms * 1'000'000LL) {
        QThread::usleep(5000);
        const long long now = bench::now_ns();
        const auto stat = proc_stat(pid);
        // Signal 0 sends nothing and only asks whether the process exists.
        if (!stat || ::kill(pid, 0) != 0)
            return now;
        const long long cpu = stat->cpu_ticks;
        if (cpu != last) {
            last = cpu;
            last_rise = now;
        } else if (now - last_rise >= quiet_ms * 1'000'000LL) {
            // The moment of the last rise, not the end of the quiet time. If the ticks last rose
            // 400 ms into the wait and quiet_ms is 2000, the function returns after about 2400 ms
            // with the mark at 400 ms.
            return last_rise;
        }
    }
    return 0;
}

// The folder's regular files in the order the system lists them, which is
// the order both scanners walk them in.
QStringList listing_order(const QString& folder)
{
    // readdir gives the entries unsorted, which is the point here: QDir's lists come sorted by
    // name by default and would name another first and last file.
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        qFatal("cannot list %s", qPrintable(folder));
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_REG)
            names.append(folder + QLatin1Char('/') + QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    return names;
}

// The daemon answers PING on `socket_path`.
bool ping(const QString& socket_path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket_path);
    // The copy stops one byte short of the field and the address was zeroed, so the path always
    // ends in a zero byte.
    std::memcpy(address.sun_path, path.constData(), std::min<std::size_t>(path.size(), sizeof address.sun_path - 1));
    bool pong = false;
    // A command that begins with z ends in a zero byte in clamd's protocol. The literal's own
    // terminator serves for it, which makes 6 bytes with the 5 letters.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::write(fd, "zPING", 6) == 6) {
        char answer[16] = {};
        // At most 15 of the 16 zeroed bytes are filled, so the answer stays a terminated string.
        // Fewer than 4 bytes cannot be PONG, and an error gives -1.
        const ssize_t n = ::read(fd, answer, sizeof answer - 1);
        pong = n >= 4 && std::strncmp(answer, "PONG", 4) == 0;
    }
    ::close(fd);
    return pong;
}

// ClamAV's daemon with its default configuration: only the socket, the
// foreground, the signatures and the temporary folder are set.
class BareDaemon {
public:
    BareDaemon(const QString& folder, const QString& db)
        : folder_(folder)
    {
        // Only writes the folder and the configuration; the daemon starts with restart(). An
        // existing configuration is overwritten.
        QDir().mkpath(folder + QStringLiteral("/tmp"));
        QFile conf(config());
        if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write %s", qPrintable(config()));
        conf.write(QStringLiteral("LocalSocket %1\nForeground yes\nDatabaseDirectory %2\nTemporaryDirectory %3\n")
                       .arg(socket(), db, folder + QStringLiteral("/tmp"))
                       .toUtf8());
    }
    ~BareDaemon() { stop(); }
    BareDaemon(const BareDaemon&) = delete;
    BareDaemon& operator=(const BareDaemon&) = delete;

    QString config() const { return folder_ + QStringLiteral("/clamd.conf"); }
    QString socket() const { return folder_ + QStringLiteral("/clamd.sock"); }

    // Starts it afresh (an empty cache of clean files) and waits until it answers.
    void restart(const QString& clamd)
    {
        stop();
        // The daemon's errors show up in the benchmark's own error output, while its normal output
        // is dropped and stays out of the tables.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(clamd, {QStringLiteral("--config-file=") + config()});
        if (!process_.waitForStarted(10'000))
            qFatal("cannot start %s", qPrintable(clamd));
        const long long start = bench::now_ns();
        // The daemon has to load the signatures before it can answer, so a started process is not
        // yet a usable one. The wait is limited to 300 s.
        while (!ping(socket())) {
            if (process_.state() == QProcess::NotRunning || bench::now_ns() - start > 300'000'000'000LL)
                qFatal("the bare daemon did not answer");
            QThread::msleep(50);
        }
    }
    void stop()
    {
        // Makes a second call harmless: restart() and the destructor both come here, also after
        // main has already stopped the daemon.
        if (process_.state() == QProcess::NotRunning)
            return;
        // Asks the daemon to end and gives it 30 s; only then is it killed. Waiting for the end
        // matters, since the next step expects the machine to be free of it.
        process_.terminate();
        if (!process_.waitForFinished(30'000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    qint64 pid() const { return process_.processId(); }

private:
    QString folder_;
    QProcess process_;
};

// Every file below `folder` read once. A fresh file's first reading sets its
// access time (a write of its inode); the program's walk leaves access times
// alone and `clamdscan` does not, so the trees are read before the rounds
// and neither side pays for that.
void read_all(const QString& folder)
{
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // The content is thrown away; the read itself is the purpose. It also brings the files
        // into the system's page cache, as far as memory allows, for both sides alike.
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            file.readAll();
    }
}

// `clamdscan --multiscan` of `tree` on the bare daemon, timed from its start
// to its end; the planted file must be its one detection.
double bare_scan(const QString& clamdscan, const BareDaemon& daemon, const QString& tree, const QString& planted_path,
                 QStringList& problems)
{
    QProcess client;
    // Taken before the client starts, so its process start counts, as it would for someone who
    // runs the command. The daemon's load does not: restart() has waited for it.
    const long long start = bench::now_ns();
    client.start(clamdscan, {QStringLiteral("--config-file=") + daemon.config(), QStringLiteral("--multiscan"), tree});
    if (!client.waitForStarted(10'000) || !client.waitForFinished(-1))
        qFatal("clamdscan did not run");
    const long long end = bench::now_ns();
    const QList<QByteArray> lines = client.readAllStandardOutput().split('\n');
    int found = 0;
    bool planted_found = false;
    for (const QByteArray& line : lines) {
        // A detection looks like "/tree/d0050/f05000.bin: Bench.Planted.UNOFFICIAL FOUND". The
        // path is matched with its colon, so that a longer path with the same beginning does not
        // pass.
        if (line.endsWith(" FOUND")) {
            ++found;
            planted_found |= line.startsWith(planted_path.toUtf8() + ':') && line.contains(PLANTED_NAME.toLatin1());
        }
    }
    // clamdscan ends with 1 when it found something, 0 when all was clean and 2 on an error. With
    // a planted file in the tree, only 1 is right.
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 1)
        problems.append(QStringLiteral("clamdscan ended with %1: %2").arg(client.exitCode()).arg(QString::fromUtf8(client.readAllStandardError()).left(300)));
    if (found != 1 || !planted_found)
        problems.append(QStringLiteral("clamdscan: %1 detections; planted file found: %2").arg(found).arg(planted_found));
    return static_cast<double>(end - start) / 1e9;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Made before the engine and destroyed after it, so the temporary home folder that the engine
    // works in outlives it.
    bench::Environment env;
    Bench b;
    b.o = parse(app.arguments());
    const Options& o = b.o;
    QTemporaryDir root;
    if (!root.isValid())
        qFatal("cannot create a temporary folder");
    b.db = root.filePath(QStringLiteral("db"));
    b.engine = std::make_shared<ClamdEngine>(env.home() + QStringLiteral("/TALVIK_Antivirus"));
    // Ends the program at once if there is no daemon to measure. The comparison part relies on
    // this when it uses the result of locate() without a test.
    if (!ClamdEngine::locate(o.clamscan))
        qFatal("no clamd beside %s", qPrintable(o.clamscan));

    std::printf("load average at start: %s\n", load_average().constData());
    const long long made_at = bench::now_ns();
    // A fixed seed, so the same options give the same signatures and files in each run of the
    // benchmark. The steps share one generator, so a changed count or a changed order of the steps
    // alters the content made after it.
    std::mt19937_64 random(20261216);
    bench::make_signatures(b.db, o.hashes, o.bodies, random);
    QString area_planted;
    QString folder_planted;
    const QStringList areas = make_areas(root.filePath(QStringLiteral("areas")), o, random, area_planted);
    const QString folder = make_folder(root.path(), o, random, folder_planted);
    // The planted signature is written besides the wanted ones, hence the 1 added: 150000 give
    // 150001.
    std::printf("made %ld hash and %ld body signatures, 6 areas of %d files, %d files of %d KB in %.1f s (%s)\n",
                o.hashes, o.bodies + 1, o.area_files, o.files, o.file_kb,
                static_cast<double>(bench::now_ns() - made_at) / 1e9, qPrintable(root.path()));
    std::fflush(stdout);

    Case quick_first{"quick scan, first (daemon loads)", 3.0};
    Case quick_later{"quick scan, again", 8.0};
    Case folder_first{"folder of files", 1.8};
    Case folder_again{"same folder again", 5.0};
    std::vector<double> daemon_rss, daemon_hwm, scanner_peaks;

    const auto quick = [&areas](ClamAVRunner& r) { r.scan_multiple_directories(areas); };
    const auto whole = [&folder](ClamAVRunner& r) { r.scan_directory(folder); };
    std::printf("%5s %-34s %12s %12s %8s %14s %14s   %s\n", "round", "case", "clamscan s", "clamd s", "ratio",
                "clamscan CPU s", "clamd CPU s", "load average");
    for (int round = 1; round <= o.rounds; ++round) {
        b.engine->shut_down(); // the first quick scan includes the daemon's load
        const auto row = [round](Case& c, const Timing& classic, const Timing& daemon) {
            c.add(classic, daemon);
            std::printf("%5d %-34s %12.2f %12.2f %8.2f %14.2f %14.2f   %s\n", round, c.name, classic.wall_s,
                        daemon.wall_s, classic.wall_s / daemon.wall_s, classic.cpu_s, daemon.cpu_s,
                        load_average().constData());
            std::fflush(stdout);
        };
        Timing cs = b.run({Kind::Quick, ScanEngine::Clamscan, false, area_planted}, quick);
        // Empties the collected peaks after the first quick scan; those of the round's later
        // classic runs are taken at its end.
        for (double peak : b.memory.take())
            scanner_peaks.push_back(peak);
        Timing cd = b.run({Kind::Quick, ScanEngine::Clamd, true, area_planted}, quick);
        // Remembered for the whole round: the later daemon runs have to be served by this process,
        // and the test at the end of the round compares against it.
        const pid_t daemon = static_cast<pid_t>(b.engine->daemon_pid());
        daemon_rss.push_back(bench::rss_mb(daemon));
        daemon_hwm.push_back(static_cast<double>(bench::status_kb("VmHWM", daemon)) / 1024.0);
        row(quick_first, cs, cd);

        cs = b.run({Kind::Quick, ScanEngine::Clamscan, false, area_planted}, quick);
        // false here and in the folder runs: the daemon from the first quick scan must still be
        // up, and a second load is reported as a failed check.
        cd = b.run({Kind::Quick, ScanEngine::Clamd, false, area_planted}, quick);
        row(quick_later, cs, cd);
        cs = b.run({Kind::Folder, ScanEngine::Clamscan, false, folder_planted}, whole);
        cd = b.run({Kind::Folder, ScanEngine::Clamd, false, folder_planted}, whole);
        row(folder_first, cs, cd);
        std::printf("      the daemon's threads, CPU s:");
        for (double used : cd.thread_cpu_s)
            std::printf(" %.2f", used);
        std::printf("\n");
        // The same files once more. The daemon can now answer for clean files from its cache,
        // while each start of the classic scanner begins with nothing.
        cs = b.run({Kind::Folder, ScanEngine::Clamscan, false, folder_planted}, whole);
        cd = b.run({Kind::Folder, ScanEngine::Clamd, false, folder_planted}, whole);
        row(folder_again, cs, cd);
        for (double peak : b.memory.take())
            scanner_peaks.push_back(peak);
        // A daemon that was replaced has lost its cache and loaded anew, so the round's later
        // figures would not mean what their rows say.
        if (b.engine->daemon_pid() != daemon) {
            std::printf("  CHECK FAILED: the daemon changed during the round\n");
            ++b.failed_checks;
        }
    }

    // Without rounds there are no figures to take a median of, so the tables are left out and the
    // other parts can run alone.
    if (o.rounds > 0) {
    std::printf("\nmedians of %d rounds\n", o.rounds);
    std::printf("%-34s %12s %12s %8s %8s %-8s %14s %14s\n", "case", "clamscan s", "clamd s", "ratio", "target", "",
                "clamscan CPU s", "clamd CPU s");
    for (const Case* c : {&quick_first, &quick_later, &folder_first, &folder_again}) {
        // The median of the rounds' ratios, which need not be the quotient of the two medians
        // beside it. Rounds of 10/2, 12/4 and 20/5 s give ratios 5, 3 and 4, so 4, while the
        // medians 12 and 4 would give 3.
        const double ratio = bench::median(c->ratio);
        std::printf("%-34s %12.2f %12.2f %8.2f %5s%.1f %-8s %14.2f %14.2f\n", c->name, bench::median(c->clamscan_s),
                    bench::median(c->clamd_s), ratio, ">= ", c->target, ratio >= c->target ? "met" : "NOT MET",
                    bench::median(c->clamscan_cpu_s), bench::median(c->clamd_cpu_s));
    }
    bench::report("daemon_rss_after_load_median", bench::median(daemon_rss), "MB (VmRSS)");
    bench::report("daemon_peak_median", bench::median(daemon_hwm), "MB (VmHWM after the first quick scan)");
    bench::report("clamscan_peak_per_load_median", bench::median(scanner_peaks), "MB (VmHWM of each scanner child)");
    bench::report("clamscan_peak_per_load_max", bench::maximum(scanner_peaks), "MB");
    bench::report("clamscan_loads_measured", static_cast<double>(scanner_peaks.size()), "");
    }

    if (o.stops > 0) {
        std::printf("\nstop latency: a daemon folder scan of 16 archives of 100 MB of zeros, stop() after 1 s\n");
        std::printf("%4s %16s %16s %14s\n", "run", "warning ms", "last tick ms", "CPU before s");
        // Made once for all runs, as compressing the zeros has nothing to do with the stop.
        const QByteArray zeros = gzip_of_zeros();
        std::vector<double> to_warning, to_idle;
        for (int run = 1; run <= o.stops; ++run) {
            // Loaded before the stop, not during it: a stop amid requests ends
            // the daemon, and the engine forgets it a moment after it is gone.
            for (const qint64 gone = b.engine->daemon_pid();
                 gone > 0 && ::kill(static_cast<pid_t>(gone), 0) != 0 && b.engine->daemon_pid() == gone;)
                QThread::msleep(5);
            // Brings a daemon up again after a stop that ended it. The quick scan is checked like
            // the timed ones, but its timing is not used.
            if (b.engine->daemon_pid() == 0)
                b.run({Kind::Quick, ScanEngine::Clamd, true, area_planted}, quick);
            const QString slow = make_slow_folder(root.path(), run, zeros);
            auto queue = std::make_shared<MessageQueue>();
            auto r = b.runner(ScanEngine::Clamd, queue);
            const pid_t daemon = static_cast<pid_t>(b.engine->daemon_pid());
            // The CPU time must have stood still for 1 s, or work left over from before would be
            // taken for work of this run.
            if (daemon > 0 && !wait_until_idle(daemon, 1000, 120'000))
                qWarning("the daemon did not settle before the run");
            const long long started = bench::now_ns();
            std::thread worker([r, slow] { r->scan_directory(slow); });
            const pid_t pid = static_cast<pid_t>(b.engine->daemon_pid());
            // The first of two readings around the second before the stop; their difference shows
            // that the daemon was at work.
            const long long cpu_start = proc_stat(pid).value_or(ProcStat{}).cpu_ticks;
            QThread::usleep(static_cast<unsigned long>(1'000'000 - (bench::now_ns() - started) / 1000));
            const long long cpu_stop = proc_stat(pid).value_or(ProcStat{}).cpu_ticks;
            // Taken before the call, so the time stop() itself needs is part of both latencies.
            const long long stop_at = bench::now_ns();
            r->stop();

            long long warned_at = 0;
            QStringList problems;
            while (!warned_at && bench::now_ns() - stop_at < 30'000'000'000LL) {
                while (auto m = queue->get_nowait()) {
                    const QString text = m->message_or_default();
                    // The expected end is this warning, with just this text. A fall-back to the
                    // classic scanner, or an account with another outcome than Stopped, means that
                    // something else was measured.
                    if (m->type_or_default() == MessageKind::Warning && text == QLatin1String("Skanning avbruten"))
                        warned_at = bench::now_ns();
                    else if (text.startsWith(QLatin1String("Skannar med clamscan: ")) || (m->account && m->account->outcome() != account::Outcome::Stopped))
                        problems.append(text);
                }
                QThread::usleep(500);
            }
            // Watching starts only now, after the warning was read, so the daemon's figure is
            // never smaller than the warning's. The 2 s of quiet are not part of it.
            const long long idle_at = wait_until_idle(pid, 2000, 120'000);
            worker.join();
            const double ticks_per_s = static_cast<double>(sysconf(_SC_CLK_TCK));
            if (!warned_at)
                problems.append(QStringLiteral("no stop warning"));
            if (!idle_at)
                problems.append(QStringLiteral("the daemon did not stop working within 120 s"));
            // If the daemon used no CPU time before the stop, there was no work to break off and
            // the latency would say nothing.
            if (cpu_stop <= cpu_start)
                problems.append(QStringLiteral("the daemon was not busy before the stop"));
            const double warn_ms = bench::ms(warned_at - stop_at);
            // A daemon that did not settle has idle_at 0, which would give a large negative
            // number. It is shown as 0, and the run is already marked as failed.
            const double idle_ms = bench::ms(std::max(0LL, idle_at - stop_at));
            std::printf("%4d %16.1f %16.1f %14.2f\n", run, warn_ms, idle_ms,
                        static_cast<double>(cpu_stop - cpu_start) / ticks_per_s);
            for (const QString& p : problems)
                std::printf("  CHECK FAILED (stop): %s\n", qPrintable(p));
            b.failed_checks += problems.isEmpty() ? 0 : 1;
            to_warning.push_back(warn_ms);
            to_idle.push_back(idle_ms);
            QDir(slow).removeRecursively();
        }
        bench::report("stop_to_warning_median", bench::median(to_warning), "ms (target <= 300)");
        bench::report("stop_to_warning_max", bench::maximum(to_warning), "ms");
        bench::report("stop_to_daemon_last_tick_median", bench::median(to_idle), "ms (target <= 1000)");
        bench::report("stop_to_daemon_last_tick_max", bench::maximum(to_idle), "ms");
    }

    if (o.compare > 0 || o.latency > 0) {
        const QString clamd = ClamdEngine::locate(o.clamscan)->clamd;
        const QString clamdscan = QFileInfo(o.clamscan).absolutePath() + QStringLiteral("/clamdscan");
        if (!QFileInfo(clamdscan).isExecutable())
            qFatal("no clamdscan beside %s", qPrintable(o.clamscan));
        BareDaemon bare(root.filePath(QStringLiteral("bare")), b.db);
        // A tiny folder whose only purpose is to make the daemon load. It carries a planted file
        // because run() demands one detection from each scan.
        QString warm_planted;
        const QString warm = root.filePath(QStringLiteral("warm"));
        QDir().mkpath(warm);
        warm_planted = warm + QStringLiteral("/planted.bin");
        write_file(warm_planted, planted(4096, random));
        write_file(warm + QStringLiteral("/clean.bin"), random_bytes(4096, random));
        // The program's daemon started afresh, loaded by a scan of its own: an
        // empty cache and nothing of the load in the timed run.
        const auto fresh_program_daemon = [&] {
            // Shut down first, so that a load is certain. The expectation of one load makes run()
            // report it if the old daemon was still in use.
            b.engine->shut_down();
            b.run({Kind::Folder, ScanEngine::Clamd, true, warm_planted}, [&warm](ClamAVRunner& r) { r.scan_directory(warm); });
        };

        if (o.compare > 0) {
            const long long tree_start = bench::now_ns();
            QString small_a_planted, small_b_planted;
            // With 100 files to a folder, 10000 files make 100 folders and 50000 make 500.
            const QString small_a = make_small_tree(root.filePath(QStringLiteral("small-a")), o.small_a, 100, random, small_a_planted);
            const QString small_b = make_small_tree(root.filePath(QStringLiteral("small-b")), o.small_b, 100, random, small_b_planted);
            for (const QString& tree : {folder, small_a, small_b})
                read_all(tree);
            std::printf("\nmade trees of %d and %d files of 512 B to 4 KB (100 to a folder) and read them once in %.1f s\n",
                        o.small_a, o.small_b, static_cast<double>(bench::now_ns() - tree_start) / 1e9);
            std::printf("the program on its daemon (%d threads) against clamdscan --multiscan on a default daemon\n",
                        ClamdEngine::thread_count());
            struct Tree {
                QString name;
                QString path;
                QString planted;
                std::vector<double> program_s, bare_s, ratio;
            };
            std::vector<Tree> trees{
                {QStringLiteral("%1 x %2 KB").arg(o.files).arg(o.file_kb), folder, folder_planted, {}, {}, {}},
                {QStringLiteral("%1 small").arg(o.small_a), small_a, small_a_planted, {}, {}, {}},
                {QStringLiteral("%1 small").arg(o.small_b), small_b, small_b_planted, {}, {}, {}},
            };
            std::vector<double> peak_mb;
            std::printf("%5s %-18s %12s %12s %8s   %s\n", "round", "tree", "program s", "bare s", "ratio", "load average");
            for (int round = 1; round <= o.compare; ++round) {
                for (Tree& t : trees) {
                    fresh_program_daemon();
                    // Chosen by its place as the last in the list and not by its size, so a tree
                    // added later must keep the largest one at the end.
                    const bool largest = &t == &trees.back();
                    // Set back after the warm-up scan, so that neither it nor the making of the
                    // trees counts in the peak read right after the timed scan.
                    if (largest)
                        reset_peak_memory();
                    const Timing program = b.run({Kind::Folder, ScanEngine::Clamd, false, t.planted},
                                                 [&t](ClamAVRunner& r) { r.scan_directory(t.path); });
                    if (largest)
                        peak_mb.push_back(static_cast<double>(bench::status_kb("VmHWM")) / 1024.0);
                    // The two daemons never run side by side: each holds the signatures in memory,
                    // and they would compete for the processors.
                    b.engine->shut_down();
                    bare.restart(clamd);
                    QStringList problems;
                    const double bare_s = bare_scan(clamdscan, bare, t.path, t.planted, problems);
                    bare.stop();
                    for (const QString& p : problems)
                        std::printf("  CHECK FAILED (bare): %s\n", qPrintable(p));
                    b.failed_checks += problems.isEmpty() ? 0 : 1;
                    t.program_s.push_back(program.wall_s);
                    t.bare_s.push_back(bare_s);
                    // The other way round from the first table: program over bare, so smaller is
                    // better. 9 s against 10 s gives 0.9 and meets the target of at most 1.0.
                    t.ratio.push_back(program.wall_s / bare_s);
                    std::printf("%5d %-18s %12.2f %12.2f %8.3f   %s\n", round, qPrintable(t.name), program.wall_s, bare_s,
                                program.wall_s / bare_s, load_average().constData());
                    std::fflush(stdout);
                }
            }
            std::printf("\nmedians of %d rounds (ratio: the median of the rounds' ratios, program / bare)\n", o.compare);
            std::printf("%-18s %12s %12s %8s %8s %8s %8s\n", "tree", "program s", "bare s", "ratio", "min", "max", "<= 1.0");
            for (const Tree& t : trees) {
                const double ratio = bench::median(t.ratio);
                std::printf("%-18s %12.2f %12.2f %8.3f %8.3f %8.3f %8s\n", qPrintable(t.name), bench::median(t.program_s),
                            bench::median(t.bare_s), ratio, *std::min_element(t.ratio.begin(), t.ratio.end()),
                            bench::maximum(t.ratio), ratio <= 1.0 ? "met" : "NOT MET");
            }
            bench::report("program_peak_largest_tree_median", bench::median(peak_mb), "MB (VmHWM of this process, target < 100)");
            bench::report("program_peak_largest_tree_max", bench::maximum(peak_mb), "MB");
            QDir(small_a).removeRecursively();
            QDir(small_b).removeRecursively();
        }

        if (o.latency > 0) {
            // One flat folder; the planted content goes into the first or the
            // last file the listing gives, the others stay clean.
            const QString flat = root.filePath(QStringLiteral("flat"));
            QDir().mkpath(flat);
            for (int i = 0; i < o.small_a; ++i)
                write_file(flat + QStringLiteral("/f%1.bin").arg(i, 5, 10, QLatin1Char('0')),
                           random_bytes(512 + static_cast<qsizetype>(random() % 3585), random));
            // Read once after the files are made. Later writes replace the content of existing
            // files and add or remove no entry, so the first and the last stay the same.
            const QStringList order = listing_order(flat);
            // The clean content of both ends is kept, so that a pass can put back what the pass
            // before it had planted.
            const QByteArray first_clean = [&] { QFile f(order.front()); f.open(QIODevice::ReadOnly); return f.readAll(); }();
            const QByteArray last_clean = [&] { QFile f(order.back()); f.open(QIODevice::ReadOnly); return f.readAll(); }();
            std::printf("\ntime until the detection is posted, a flat folder of %lld files of 512 B to 4 KB\n"
                        "(the daemon loaded before, an empty cache; the classic scanner's time includes its load)\n",
                        static_cast<long long>(order.size()));
            std::printf("%5s %-6s %16s %12s   %s\n", "round", "where", "program daemon s", "classic s", "load average");
            // For each place, the first list holds the daemon's times and the second the classic
            // scanner's.
            std::map<QString, std::pair<std::vector<double>, std::vector<double>>> times;
            for (int round = 1; round <= o.latency; ++round) {
                for (const bool first : {true, false}) {
                    const QString where = first ? QStringLiteral("first") : QStringLiteral("last");
                    const QString target = first ? order.front() : order.back();
                    // Both ends are written in each pass: one gets the marker, the other its clean
                    // content, so there is one planted file at a time. The planted content has the
                    // old size, which leaves the amount to scan unchanged.
                    write_file(order.front(), first ? planted(first_clean.size(), random) : first_clean);
                    write_file(order.back(), first ? last_clean : planted(last_clean.size(), random));
                    // Comes after the writes and before the clock: the daemon is loaded but has
                    // not yet seen a file of this folder.
                    fresh_program_daemon();
                    const double daemon_s = b.time_to_detection(ScanEngine::Clamd, flat, target);
                    // The classic scanner must not share memory and processors with a daemon that
                    // is still finishing after its stop.
                    b.engine->shut_down();
                    const double classic_s = b.time_to_detection(ScanEngine::Clamscan, flat, target);
                    times[where].first.push_back(daemon_s);
                    times[where].second.push_back(classic_s);
                    std::printf("%5d %-6s %16.3f %12.3f   %s\n", round, qPrintable(where), daemon_s, classic_s,
                                load_average().constData());
                    std::fflush(stdout);
                }
            }
            std::printf("\nmedians of %d rounds\n%-6s %16s %12s %8s\n", o.latency, "where", "program daemon s", "classic s",
                        "no later");
            for (const char* where : {"first", "last"}) {
                const auto& [daemon_s, classic_s] = times[QString::fromLatin1(where)];
                const double d = bench::median(daemon_s);
                const double c = bench::median(classic_s);
                // The target is met when the daemon's median is no later than the classic
                // scanner's; the brackets show the least and the greatest time of the rounds.
                std::printf("%-6s %16.3f %12.3f %8s   (daemon %.3f … %.3f, classic %.3f … %.3f)\n", where, d, c,
                            d <= c ? "met" : "NOT MET", *std::min_element(daemon_s.begin(), daemon_s.end()),
                            bench::maximum(daemon_s), *std::min_element(classic_s.begin(), classic_s.end()),
                            bench::maximum(classic_s));
            }
        }
    }

    b.engine->shut_down();
    std::printf("load average at end: %s\n", load_average().constData());
    std::printf("checks failed: %d\n", b.failed_checks);
    // Only failed checks count here. A target that reads NOT MET is printed but leaves the status
    // at 0.
    return b.failed_checks == 0 ? 0 : 1;
}
