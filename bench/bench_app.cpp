// The program as its entry point builds it, with a measuring hook:
//   talvik_bench_app startup   prints "shown <ns>" when the main window has been
//                              shown and "first-paint <ns>" (CLOCK_MONOTONIC) when
//                              it is painted the first time, then closes it
//   talvik_bench_app memory    resident size idle, then after 100 000 one-line
//                              messages through the queue, the dispatcher, the
//                              log view and the log file
// Everything else is the program's own start-up (talvik_main).
#include "bench_support.h"
#include "gui/app.h"
#include "gui/run_app.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>
#include <cstdlib>
#include <malloc.h>
#include <thread>

namespace {

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            std::printf("first-paint %lld\n", bench::now_ns());
            std::fflush(stdout);
            auto* window = static_cast<QWidget*>(watched);
            QTimer::singleShot(0, window, [window] { window->close(); });
        }
        return false;
    }

private:
    bool seen_ = false;
};

// What the allocator holds: bytes in use, and bytes freed but kept.
void report_heap(const char* when)
{
    const struct mallinfo2 info = mallinfo2();
    std::printf("%s: heap in use %.1f MB, heap free %.1f MB, mmapped %.1f MB\n", when,
                static_cast<double>(info.uordblks) / 1048576.0, static_cast<double>(info.fordblks) / 1048576.0,
                static_cast<double>(info.hblkhd) / 1048576.0);
}

void measure_memory(ClamAVScannerApp& app, int settle_ms, int messages)
{
    QTimer::singleShot(settle_ms, app.root(), [&app, messages] {
        bench::report("rss_idle", bench::rss_mb(), "MB (target <= 80)");
        report_heap("idle");
        const MessageQueuePtr queue = app.thread_handler()->get_queue();
        const QString last = QStringLiteral("[2025-05-14 10:31:08] CLEAN: /home/user/Downloads/file_%1.bin");
        std::thread([queue, messages, last] {
            for (int i = 0; i < messages; ++i)
                queue->post(MessageKind::Clean, last.arg(i));
        }).detach();
        auto* check = new QTimer(app.root());
        check->setInterval(50);
        QObject::connect(check, &QTimer::timeout, app.root(), [&app, check, messages, last] {
            const QTextBlock shown = app.root()->log_view()->document()->lastBlock().previous();
            if (shown.text() != last.arg(messages - 1))
                return;
            check->stop();
            // Let the view settle (layout, paint) before the figure is taken.
            QTimer::singleShot(2000, app.root(), [&app] {
                bench::report("rss_after_messages", bench::rss_mb(), "MB");
                report_heap("after");
                bench::report("rss_peak", static_cast<double>(bench::status_kb("VmHWM")) / 1024.0, "MB");
                app.root()->close();
            });
        });
        check->start();
    });
}

}

int main(int argc, char** argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("startup");
    TalvikApplication qapp(argc, argv);
    FirstPaint first_paint;
    const int status = talvik_main(qapp, {}, [&](ClamAVScannerApp& app) {
        if (mode == "startup") {
            std::printf("shown %lld\n", bench::now_ns());
            app.root()->installEventFilter(&first_paint);
        } else if (mode == "memory") {
            measure_memory(app, 3000, 100'000);
        }
    });
    std::fflush(stdout);
    std::_Exit(status);
}
