// Message throughput: 100 000 one-line messages posted by a worker thread go
// through the queue, the dispatcher's polls, the main window's log view and
// the log file. Reports messages per second from the first post to the last
// entry in the view, and the longest stall of the event loop meanwhile (the
// largest gap between two firings of a 1 ms timer).
//
//   bench_throughput [--runs N] [--messages N]
#include "bench_support.h"
#include "gui/app.h"
#include "gui/main_window.h"

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <thread>

namespace {

// A realistic one-line text: a runner's time stamp, a verdict and a path.
QString text_of(int i)
{
    return QStringLiteral("[2025-05-14 10:31:08] CLEAN: /home/user/Downloads/archive/folder_%1/file_%2.bin")
        .arg(i / 100)
        .arg(i);
}

long count_lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().count('\n');
}

}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    int runs = 5;
    int messages = 100'000;
    const QStringList args = qapp.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--messages"))
            messages = args[i + 1].toInt();
    }

    std::vector<double> rates, stalls, elapsed_ms;
    for (int run = 0; run < runs; ++run) {
        bench::Environment env;
        auto* root = new MainWindow;
        auto app = std::make_unique<ClamAVScannerApp>(root);
        root->show();
        qapp.processEvents(); // the first paint, before the clock starts
        for (int i = 0; i < 5; ++i)
            qapp.processEvents(QEventLoop::AllEvents, 20);

        // Done when the last message is the view's last entry.
        long long done_at = 0;
        QTextDocument* doc = app->root()->log_view()->document();
        const QString last_text = text_of(messages - 1);
        QObject::connect(doc, &QTextDocument::contentsChange, doc, [&](int, int, int added) {
            if (added > 0 && !done_at && doc->lastBlock().previous().text() == last_text)
                done_at = bench::now_ns();
        });

        long long last_tick = 0;
        long long longest_gap = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const long long now = bench::now_ns();
            if (last_tick)
                longest_gap = std::max(longest_gap, now - last_tick);
            last_tick = now;
        });

        const MessageQueuePtr queue = app->thread_handler()->get_queue();
        ticker.start();
        last_tick = bench::now_ns();
        const long long start = bench::now_ns();
        std::thread producer([queue, messages] {
            for (int i = 0; i < messages; ++i)
                queue->post(i % 100 == 99 ? MessageKind::Infected : MessageKind::Clean, text_of(i));
        });
        bench::run_until([&] { return done_at != 0; }, 600'000'000'000LL);
        producer.join();
        // One more tick measures a stall that ended with the last entry.
        const long long settle = bench::now_ns() + 20'000'000LL;
        bench::run_until([&] { return bench::now_ns() >= settle; }, 1'000'000'000LL);
        ticker.stop();

        const double seconds = static_cast<double>(done_at - start) / 1e9;
        const QString last_shown = doc->lastBlock().previous().text();
        const long logged = count_lines(app->thread_handler()->logger->get_log_file_path());
        if (last_shown != text_of(messages - 1) || logged != messages)
            qWarning("run %d: last entry '%s', %ld log file lines", run + 1, qPrintable(last_shown), logged);
        rates.push_back(messages / seconds);
        stalls.push_back(bench::ms(longest_gap));
        elapsed_ms.push_back(seconds * 1000.0);
        std::printf("run %d: %d messages in %.0f ms = %.0f messages/s, longest stall %.1f ms, view %d lines\n",
                    run + 1, messages, seconds * 1000.0, rates.back(), stalls.back(), doc->blockCount() - 1);
        std::fflush(stdout);
        app.reset();
        delete root;
    }
    bench::report("throughput_median", bench::median(rates), "messages/s (target >= 20000)");
    bench::report("elapsed_median", bench::median(elapsed_ms), "ms");
    bench::report("longest_stall_median", bench::median(stalls), "ms");
    bench::report("longest_stall_max", bench::maximum(stalls), "ms");
    return 0;
}
