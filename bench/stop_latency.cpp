// Stop latency: from the runner's stop() to the scanner's process reaped,
// while the scanner prints nothing. The stop comes at a random moment of the
// reading loop's pass.
//
//   bench_stop_latency [--runs N]
#include "bench_support.h"
#include "scanner/clamav_runner.h"
#include "utils/message_queue.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <random>
#include <thread>

namespace {

// Signal 0 delivers nothing; kill() only checks that the process exists. Any error other than
// ESRCH, such as EPERM, therefore counts as alive.
bool alive(pid_t pid)
{
    // A zombie still answers; only a reaped process is gone.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Polls every 200 µs until the file holds a positive number. A file that is absent, empty or not
// numeric gives no pid and polling goes on; 0 means the time ran out, which main() treats as
// fatal.
pid_t wait_for_pid(const QString& pid_file, int timeout_ms)
{
    const long long deadline = bench::now_ns() + timeout_ms * 1'000'000LL;
    while (bench::now_ns() < deadline) {
        QFile file(pid_file);
        if (file.open(QIODevice::ReadOnly)) {
            const pid_t pid = file.readAll().trimmed().toInt();
            if (pid > 0)
                return pid;
        }
        QThread::usleep(200);
    }
    return 0;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 25;
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--runs"))
        runs = args[2].toInt();

    QTemporaryDir dir;
    const QString pid_file = dir.filePath(QStringLiteral("scanner.pid"));
    qputenv("BENCH_FAKE_MODE", "silent");
    qputenv("BENCH_FAKE_PID_FILE", pid_file.toUtf8());

    // A fixed seed gives the same series of delays each time the bench is started, from 0 to 400
    // ms inclusive.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> settle_ms(0, 400);
    std::vector<double> to_reaped, to_idle;
    std::printf("%4s %14s %14s\n", "run", "reaped ms", "idle ms");
    for (int i = 0; i < runs; ++i) {
        // The previous round's file would hand wait_for_pid() a dead process's pid at once.
        QFile::remove(pid_file);
        auto queue = std::make_shared<MessageQueue>();
        auto runner = std::make_shared<ClamAVRunner>(QStringLiteral(BENCH_FAKE_SCANNER), queue);
        // The scan has a thread of its own so that this one can call stop() meanwhile. The runner
        // is shared by value; dir is only referenced and must outlive the join below.
        std::thread worker([runner, &dir] { runner->scan_directory(dir.path()); });
        const pid_t pid = wait_for_pid(pid_file, 10'000);
        if (pid == 0)
            qFatal("the scanner did not start");
        QThread::msleep(settle_ms(random)); // any moment of a pass

        // Taken before stop(), so the time spent inside that call counts too.
        const long long stop_at = bench::now_ns();
        runner->stop();
        long long idle_at = 0;
        while (alive(pid)) {
            if (!idle_at && !runner->is_active())
                idle_at = bench::now_ns();
            QThread::usleep(50);
        }
        const long long reaped_at = bench::now_ns();
        worker.join();
        // If the runner was still active when the process vanished, the end of the worker's thread
        // stands in for the idle moment.
        if (!idle_at)
            idle_at = bench::now_ns();

        // Read after the join, when the worker can post nothing more. A missing warning is
        // reported, but the round's figures are kept.
        bool warned = false;
        while (auto m = queue->get_nowait())
            warned |= m->message_or_default() == QLatin1String("Skanning avbruten");
        if (!warned)
            qWarning("run %d: no stop warning", i + 1);
        to_reaped.push_back(bench::ms(reaped_at - stop_at));
        to_idle.push_back(bench::ms(idle_at - stop_at));
        std::printf("%4d %14.2f %14.2f\n", i + 1, to_reaped.back(), to_idle.back());
    }
    bench::report("stop_to_reaped_median", bench::median(to_reaped), "ms");
    bench::report("stop_to_reaped_p95", bench::quantile(to_reaped, 0.95), "ms");
    bench::report("stop_to_reaped_max", bench::maximum(to_reaped), "ms (target <= 300)");
    bench::report("stop_to_idle_median", bench::median(to_idle), "ms");
    return 0;
}
