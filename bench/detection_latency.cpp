// Detection latency: from the scanner writing a detection line to its entry
// in the log view. The whole path runs: a fake scanner that prints detection
// lines at random gaps, the runner's reading loop on its worker, the queue,
// the dispatcher's poll and the main window's log view. Each line names its
// own write time (CLOCK_MONOTONIC), read back when the entry is inserted.
//
//   bench_detection_latency [--runs N] [--lines N]
#include "bench_support.h"
#include "gui/app.h"
#include "gui/main_window.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <set>

// Times how long a detection line takes from the fake scanner's write to its entry in the log
// document, and reports percentiles. Each run builds a fresh temporary environment, main window
// and app, and starts a scan through the app. A handler on the document's change signal reads the
// write times out of the inserted text and stores how long ago they were. Meanwhile run_until
// keeps the event loop turning, so that the program's own polling can go on. The BENCH_FAKE
// variables carry the settings and are set before the scan starts.
int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin when it is constructed. A
    // value set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    int runs = 5;
    int lines = 50;
    const QStringList args = qapp.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--lines"))
            lines = args[i + 1].toInt();
    }
    qputenv("BENCH_FAKE_MODE", "detections");
    qputenv("BENCH_FAKE_COUNT", QByteArray::number(lines));
    qputenv("BENCH_FAKE_MIN_MS", "150");
    qputenv("BENCH_FAKE_MAX_MS", "450");

    std::vector<double> all, run_p50, run_p95, run_max;
    for (int run = 0; run < runs; ++run) {
        qputenv("BENCH_FAKE_SEED", QByteArray::number(run + 1));
        bench::Environment env;
        auto* root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{QStringLiteral(BENCH_FAKE_SCANNER),
                                                         QStringLiteral("/usr/bin/freshclam")};
        auto app = std::make_unique<ClamAVScannerApp>(root, options);
        root->show();

        static const QRegularExpression stamp(QStringLiteral("/t_(\\d+)\\.bin - "));
        // A change signal can cover text that was already in the document, so a write time counts
        // only the first time it is seen.
        std::set<long long> seen;
        std::vector<double> latencies;
        QTextDocument* doc = app->root()->log_view()->document();
        QObject::connect(doc, &QTextDocument::contentsChange, doc, [&](int position, int, int added) {
            if (added <= 0)
                return;
            // Taken before the text search, so that the search is not part of the latency.
            const long long at = bench::now_ns();
            QTextCursor cursor(doc);
            cursor.setPosition(position);
            // characterCount includes the closing paragraph separator, so the last position a
            // cursor can take is one less.
            cursor.setPosition(std::min(position + added, doc->characterCount() - 1), QTextCursor::KeepAnchor);
            auto it = stamp.globalMatch(cursor.selectedText());
            while (it.hasNext()) {
                const long long written = it.next().captured(1).toLongLong();
                if (seen.insert(written).second)
                    latencies.push_back(bench::ms(at - written));
            }
        });

        const QString target = env.work();
        app->set_current_target(target);
        app->start_scan();
        bench::run_until(
            [&] {
                // The runner can be done while lines still wait in the queue or the view, so all
                // three must hold. The limit is 600 ms a line plus 20 s: 50 lines give 50 s.
                return !app->clamav_runner()->is_active() && static_cast<int>(seen.size()) >= lines
                       && app->thread_handler()->get_queue()->empty();
            },
            (lines * 600LL + 20'000) * 1'000'000LL);
        if (static_cast<int>(seen.size()) != lines)
            qWarning("run %d: saw %zu of %d detections", run + 1, seen.size(), lines);
        all.insert(all.end(), latencies.begin(), latencies.end());
        run_p50.push_back(bench::median(latencies));
        run_p95.push_back(bench::quantile(latencies, 0.95));
        run_max.push_back(bench::maximum(latencies));
        std::printf("run %d: %zu detections, p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", run + 1, latencies.size(),
                    run_p50.back(), run_p95.back(), run_max.back());
        std::fflush(stdout);
        // The app was given the window's pointer, so it goes first. The window and its document
        // follow while the containers the handler refers to still exist.
        app.reset();
        delete root;
    }
    bench::report("latency_p50_median_of_runs", bench::median(run_p50), "ms");
    bench::report("latency_p95_median_of_runs", bench::median(run_p95), "ms (target <= 250)");
    bench::report("latency_p95_all_lines", bench::quantile(all, 0.95), "ms");
    bench::report("latency_max_all_lines", bench::maximum(all), "ms");
    return 0;
}
