// A scanner that prints without end: peak memory of the program while the
// tool writes a given amount, and how soon a stop takes effect meanwhile.
//   bench_flood_memory CASE [GIB]
// CASE: scan-stdout | scan-stderr | probe-stdout | probe-stderr | stop-stdout | stop-stderr
// Each case runs in a process of its own (peak memory is per process).
#include "bench_support.h"
#include "utils/logger.h"
#include "scanner/clamav_runner.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// A stand-in scanner: answers the probe, then floods as the case says.
QString write_flood_scanner(const QString& dir, const QString& which, qint64 bytes)
{
    // A negative size leaves out head, so yes writes until it is stopped. Otherwise head cuts at
    // an exact byte count without regard to line ends: 2 GiB gives head -c 2147483648, which is
    // 153391689 whole noise lines of 14 bytes and 2 bytes over.
    const QString count = bytes < 0 ? QString() : QStringLiteral(" | head -c %1").arg(bytes);
    // Just one of the two commands is replaced below, so a scan case still gets a normal version
    // answer and a probe case has a scan that prints nothing.
    QString probe = QStringLiteral("echo 'ClamAV 1.4.6/flood'");
    QString scan = QStringLiteral("true");
    // The probe cases are matched by full name first, because probe-stdout ends in stdout too. The
    // suffix test below then takes scan-stdout and stop-stdout.
    if (which == QLatin1String("probe-stdout"))
        probe = QStringLiteral("yes 'ClamAV 1.4.6'") + count;
    else if (which == QLatin1String("probe-stderr"))
        probe = QStringLiteral("echo 'ClamAV 1.4.6'; yes 'LibClamAV Warning: noise'") + count + QStringLiteral(" >&2");
    else if (which.endsWith(QLatin1String("stdout")))
        scan = QStringLiteral("echo '/d/first: Flood.Sig FOUND'; yes '/d/noise line'") + count
               + QStringLiteral("; echo '/d/last: Flood.Sig FOUND'");
    else
        scan = QStringLiteral("yes 'LibClamAV Warning: noise'") + count + QStringLiteral(" >&2; echo '/d/last: Flood.Sig FOUND'");
    const QString path = dir + QStringLiteral("/clamscan");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("#!/bin/sh\nif [ \"$1\" = --version ]; then %1; exit 0; fi\n%2\nexit 1\n")
                   .arg(probe, scan)
                   .toUtf8());
    // Linux refuses to execute a file that is still open for writing, and the buffered text must
    // be out before the script runs.
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CASE [GIB]\n", argv[0]);
        return 2;
    }
    const QString which = QString::fromUtf8(argv[1]);
    const double gib = argc > 2 ? std::atof(argv[2]) : 2.0;
    const bool stop_case = which.startsWith(QLatin1String("stop"));
    const qint64 bytes = stop_case ? -1 : static_cast<qint64>(gib * 1024 * 1024 * 1024);

    QTemporaryDir dir;
    auto queue = std::make_shared<MessageQueue>();
    auto runner = std::make_shared<ClamAVRunner>(write_flood_scanner(dir.path(), which, bytes), queue);
    runner->probe_timeout_ms = 600'000;

    // Drains the queue as the window does, counting what it sees.
    std::atomic<bool> done{false};
    std::atomic<long long> messages{0}, detections{0}, stop_seen_ns{0};
    std::thread drain([&] {
        while (!done.load()) {
            while (auto m = queue->get_nowait()) {
                ++messages;
                if (Logger::kind_name(m->type_or_default()) == QLatin1String("infected"))
                    ++detections;
                if (m->message_or_default() == QLatin1String("Skanning avbruten"))
                    stop_seen_ns = bench::now_ns();
            }
            // The poll interval limits the precision of stop_seen_ns: a warning can be noticed
            // about 100 ms after it was queued.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    const long long start = bench::now_ns();
    long long stop_ns = 0;
    std::thread worker([&] { runner->scan_directory(dir.path()); });
    if (stop_case) {
        // Gives the flood three seconds to get going, so the stop, sent from this thread, meets a
        // scan in progress on the worker.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        stop_ns = bench::now_ns();
        runner->stop();
    }
    worker.join();
    const long long end = bench::now_ns();
    // Longer than the drain's 100 ms pause, so it normally makes one more pass over the queue
    // after the run has ended. Setting done at once could leave the last messages uncounted, since
    // the loop tests it right after sleeping.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    done = true;
    drain.join();

    std::printf("%-14s written %s, %.1f s, peak resident %.1f MB, %lld messages, %lld detections",
                qPrintable(which), stop_case ? "until stopped" : qPrintable(QStringLiteral("%1 GiB").arg(gib)),
                bench::ms(end - start) / 1000.0, bench::status_kb("VmHWM") / 1024.0, messages.load(), detections.load());
    if (stop_case)
        std::printf(", stop to warning %.0f ms, stop to run's end %.0f ms", bench::ms(stop_seen_ns - stop_ns),
                    bench::ms(end - stop_ns));
    std::printf("\n");
    return 0;
}
