// The history with a long record: N generated runs (a year of them, a few
// with detections and with files that could not be scanned) in the per-user
// folder of a temporary home.
//   bench_history_window [--runs N] [--repeats R] [--appends A] [--torn-mb M]
// Reports, in this order:
//   compact_at_start    the start-up compaction when nothing is old enough to drop
//   last_scan           the look at the last scan (read from the file's end)
//   window_open         from the command that opens the window to its list
//                       first painted, with the program's main window up (R times)
//   rss_growth          the program's resident size after the first opening,
//                       settled, less before it
//   page_fetch          the next older page, as scrolling to the list's end asks
//   filter_*            a filter: to its first rows, to the whole file read
//                       between events, the longest pause of the event loop meanwhile
//   append              one record appended and synced, to the long file (A times)
//   compact_half        a compaction that drops the older half
// With --torn-mb M the file ends in a line of M MB without its end (a record
// a crash cut short): the start's look at the last scan and the window over it.
#include "bench_support.h"
#include "generated_history.h"
#include "gui/app.h"
#include "gui/history_dialog.h"
#include "history/history_model.h"
#include "history/history_record.h"
#include "history/history_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QEvent>
#include <QFile>
#include <QRandomGenerator>
#include <QTableView>
#include <QTimer>
#include <cstring>
#include <functional>
#include <string>
#include <malloc.h>

using namespace bench_history;

namespace {

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && painted_ns == 0)
            painted_ns = bench::now_ns();
        return false;
    }
    long long painted_ns = 0;
};

void settle(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    while (timer.isActive())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}

int main(int argc, char** argv)
{
    const int runs = arg_value(argc, argv, "--runs", 100'000);
    const int repeats = arg_value(argc, argv, "--repeats", 5);
    const int appends = arg_value(argc, argv, "--appends", 200);
    const int torn_mb = arg_value(argc, argv, "--torn-mb", 0);
    bench::Environment env;
    QApplication qt(argc, argv);
    HistoryStore store(HistoryStore::default_folder());
    generate(store, runs);
    if (torn_mb > 0) {
        QFile file(store.file().to_qstring());
        if (!file.open(QIODevice::Append))
            qFatal("cannot write the history");
        file.write("{\"type\":\"run\",\"id\":\"00000000000000ff\",\"status\":\"" + QByteArray(qsizetype(torn_mb) << 20, 'x'));
        std::printf("torn last line: %d MB\n", torn_mb);
    }

    {
        const long long t0 = bench::now_ns();
        const auto result = store.compact(365);
        bench::report("compact_at_start", bench::ms(bench::now_ns() - t0), "ms (nothing to drop)");
        if (result.dropped != 0)
            qFatal("the generated runs should all be kept");
        const long long t1 = bench::now_ns();
        const auto last = store.last_scan();
        bench::report("last_scan", bench::ms(bench::now_ns() - t1), last ? "ms" : "ms (none found!)");
    }

    auto* root = new MainWindow;
    ClamAVScannerApp::Options options;
    options.standard_paths = Settings::StandardPaths{QStringLiteral("/usr/bin/clamscan"), QStringLiteral("/usr/bin/freshclam")};
    const long long a0 = bench::now_ns();
    auto app = std::make_unique<ClamAVScannerApp>(root, options);
    bench::report("app_start", bench::ms(bench::now_ns() - a0), "ms (the main window's start: compaction, the last scan)");
    root->show();
    settle(1500);
    malloc_trim(0);
    const double rss_before = bench::rss_mb();
    bench::report("rss_before", rss_before, "MB (main window up)");

    std::vector<double> open_ms;
    std::vector<double> rows_ms;
    for (int i = 0; i < repeats; ++i) {
        FirstPaint paint;
        const long long t0 = bench::now_ns();
        app->open_history();
        auto* dialog = qobject_cast<HistoryDialog*>(app->history_dialog());
        dialog->table()->viewport()->installEventFilter(&paint);
        while (paint.painted_ns == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        open_ms.push_back(bench::ms(paint.painted_ns - t0));
        HistoryModel* model = dialog->model();
        // Behind a long torn last line the first rows come a few slices later.
        while (model->rowCount() == 0 && !model->read_whole())
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        rows_ms.push_back(bench::ms(bench::now_ns() - t0));
        if (model->rowCount() == 0 || model->run_id(0) != QStringLiteral("%1").arg(quint64(runs), 16, 16, QLatin1Char('0')))
            qFatal("the window does not list the newest run first");
        if (i == 0) {
            settle(1500);
            malloc_trim(0);
            bench::report("rows_listed_at_open", model->rowCount(), "rows");
            bench::report("rss_with_window", bench::rss_mb(), "MB");
            bench::report("rss_growth", bench::rss_mb() - rss_before, "MB (target < 50)");
            // Scrolling to the end of the list, ten times.
            std::vector<double> fetch_ms;
            for (int page = 0; page < 10 && model->canFetchMore({}); ++page) {
                const long long p0 = bench::now_ns();
                model->fetchMore({});
                fetch_ms.push_back(bench::ms(bench::now_ns() - p0));
            }
            if (!fetch_ms.empty())
                bench::report("page_fetch_median", bench::median(fetch_ms), "ms");
            // A filter as typed: the call itself, its first page (read on
            // between events), then every page as far as the file's start as
            // scrolling asks for them; the longest the event loop waited.
            const auto filtered = [&](const char* name, const std::function<void()>& set) {
                const long long f0 = bench::now_ns();
                set();
                const double call = bench::ms(bench::now_ns() - f0);
                double longest = call;
                long long last = bench::now_ns();
                const auto step = [&] {
                    QCoreApplication::processEvents(QEventLoop::AllEvents);
                    const long long now = bench::now_ns();
                    longest = std::max(longest, bench::ms(now - last));
                    last = now;
                };
                while (!model->read_whole() && model->rowCount() < HistoryModel::PAGE)
                    step();
                const double first_page = bench::ms(bench::now_ns() - f0);
                while (model->canFetchMore({})) {
                    model->fetchMore({});
                    step();
                }
                const std::string n(name);
                bench::report((n + "_call").c_str(), call, "ms");
                bench::report((n + "_first_page").c_str(), first_page, "ms");
                bench::report((n + "_whole_file").c_str(), bench::ms(bench::now_ns() - f0), "ms");
                bench::report((n + "_longest_pause").c_str(), longest, "ms");
                bench::report((n + "_rows").c_str(), model->rowCount(), "rows");
            };
            filtered("filter_threats", [&] { dialog->only_threats_box()->setChecked(true); });
            filtered("filter_text", [&] { dialog->filter_field()->setText(QStringLiteral("hot_99")); });
            if (model->total_runs() != runs)
                qFatal("the filter did not read every run");
            malloc_trim(0);
            bench::report("rss_growth_after_filters", bench::rss_mb() - rss_before, "MB");
            dialog->filter_field()->clear();
            dialog->only_threats_box()->setChecked(false);
        }
        dialog->table()->viewport()->removeEventFilter(&paint);
        dialog->close();
        settle(300);
    }
    bench::report("window_open_median", bench::median(open_ms), "ms (target < 1000)");
    bench::report("window_open_max", bench::maximum(open_ms), "ms");
    bench::report("window_open_first", open_ms.front(), "ms");
    bench::report("first_rows_median", bench::median(rows_ms), "ms (from the command to rows listed)");

    std::vector<double> append_ms;
    QRandomGenerator random(17);
    for (int i = 0; i < appends; ++i) {
        RunRecord r = generated_run(runs + i, runs + appends, random);
        r.started = QDateTime::currentDateTimeUtc();
        r.ended = r.started;
        const long long t0 = bench::now_ns();
        if (!store.append(r))
            qFatal("append failed");
        append_ms.push_back(bench::ms(bench::now_ns() - t0));
    }
    bench::report("append_median", bench::median(append_ms), "ms (target < 5)");
    bench::report("append_p95", bench::quantile(append_ms, 0.95), "ms");
    bench::report("append_max", bench::maximum(append_ms), "ms");
    {
        // Half the year is old: the oldest half read and dropped, the rest copied.
        const long long t0 = bench::now_ns();
        const auto result = store.compact(180);
        bench::report("compact_half", bench::ms(bench::now_ns() - t0), "ms");
        bench::report("compact_half_dropped", result.dropped, "records");
    }
    bench::report("rss_peak", static_cast<double>(bench::status_kb("VmHWM")) / 1024.0, "MB");
    app.reset();
    delete root;
    return 0;
}
