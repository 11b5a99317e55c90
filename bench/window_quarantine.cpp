// The quarantine as a user meets it in the real main window: a large file
// moved in from its detection (move_to_quarantine, what the log view's menu
// calls) until the original is gone, and restored with the Karantän
// window's "Återställ" button until the file is back in place; from the
// store's file system and from a tmpfs (/dev/shm). Beside each, `cp` of the
// same file followed by `sync` of the copy, in the same memory state: the file written
// just before, so in the page cache for both. During each move and restore
// the event loop's longest stall: the largest gap between firings of a 1 ms
// timer.
//
// Before each side, as much memory as the copy will take, and as much again,
// is written and given back (bench::warm_free_memory), so that the program
// and `cp` find the machine's memory in the same state.
//
//   bench_window_quarantine [--runs N] [--size-mb N] [--warm 0|1] [--steps 0|1]
//
// With --steps 1, the time at which each step of the store's move and
// restore began, from the click, is printed after each of them.
#include "bench_support.h"
#include "gui/app.h"
#include "gui/main_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <mutex>
#include <random>

namespace {

struct Options {
    int runs = 3;
    long size_mb = 1024;
    bool warm = true;
    bool steps = false;
};

Options parse(const QStringList& args)
{
    Options o;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const long value = args[i + 1].toLong();
        if (args[i] == QLatin1String("--runs"))
            o.runs = static_cast<int>(value);
        else if (args[i] == QLatin1String("--size-mb"))
            o.size_mb = value;
        else if (args[i] == QLatin1String("--warm"))
            o.warm = value != 0;
        else if (args[i] == QLatin1String("--steps"))
            o.steps = value != 0;
        else
            qFatal("unknown option %s", qPrintable(args[i]));
    }
    return o;
}

// A file of random MiB blocks (none of zeros, which the store keeps as holes).
void write_random(const QString& path, long size_mb, std::mt19937_64& random)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (long i = 0; i < size_mb; ++i) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (int w = 0; w < block.size() / 8; ++w)
            words[w] = random();
        if (f.write(block) != block.size())
            qFatal("cannot write %s", qPrintable(path));
    }
    f.close();
}

// `cp from to` and then `sync to` (the copy's data and metadata on disk,
// not the whole system's), in seconds.
double cp_sync(const QString& from, const QString& to)
{
    const long long start = bench::now_ns();
    if (QProcess::execute(QStringLiteral("cp"), {from, to}) != 0 || QProcess::execute(QStringLiteral("sync"), {to}) != 0)
        qFatal("cp or sync failed");
    return static_cast<double>(bench::now_ns() - start) / 1e9;
}

// Runs the event loop until `done`, with a 1 ms timer whose largest gap is
// the longest stall; the time in seconds and that stall in ms.
std::pair<double, double> timed(QApplication& qapp, const std::function<void()>& act, const std::function<bool()>& done)
{
    double longest = 0;
    long long last = bench::now_ns();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        const long long now = bench::now_ns();
        longest = std::max(longest, bench::ms(now - last));
        last = now;
    });
    ticker.start();
    const long long start = bench::now_ns();
    act();
    bench::run_until(done, 600'000'000'000LL);
    const double seconds = static_cast<double>(bench::now_ns() - start) / 1e9;
    ticker.stop();
    qapp.processEvents();
    return {seconds, longest};
}

// The steps of the store's work, each with the time it began; the store's
// thread appends, the GUI thread prints and clears.
struct StepLog {
    std::mutex mutex;
    long long start = 0;
    std::vector<std::pair<QuarantineStore::Step, long long>> steps;

    void begin()
    {
        const std::lock_guard lock(mutex);
        start = bench::now_ns();
        steps.clear();
    }
    bool add(QuarantineStore::Step step)
    {
        const std::lock_guard lock(mutex);
        steps.emplace_back(step, bench::now_ns());
        return true;
    }
    void print(double total_s)
    {
        const std::lock_guard lock(mutex);
        QString line = QStringLiteral("       steps:");
        for (const auto& [step, at] : steps)
            line += QStringLiteral(" %1 %2").arg(QuarantineStore::step_name(step)).arg(bench::ms(at - start) / 1000, 0, 'f', 2);
        line += QStringLiteral(" end %1").arg(total_s, 0, 'f', 2);
        std::printf("%s\n", qPrintable(line));
    }
};

QPushButton* restore_button(QDialog* dialog)
{
    return dialog ? dialog->findChild<QPushButton*>(QStringLiteral("quarantine_restore")) : nullptr;
}

}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const Options o = parse(qapp.arguments());
    std::printf("load average at start: %s\n", bench::load_average().constData());
    bench::Environment env;
    auto* root = new MainWindow;
    auto app = std::make_unique<ClamAVScannerApp>(root);
    root->show();
    qapp.processEvents();
    std::mt19937_64 random(20261218);
    StepLog step_log;
    if (o.steps)
        app->quarantine_store().fault_hook = [&step_log](QuarantineStore::Step step) { return step_log.add(step); };
    const long long warm_bytes = o.warm ? 2LL * o.size_mb << 20 : 0;
    if (o.warm)
        std::printf("before each side %lld MiB of memory written and given back\n", warm_bytes >> 20);

    QTemporaryDir shm(QStringLiteral("/dev/shm/bench_window_quarantine-XXXXXX"));
    const QString same_fs = env.home() + QStringLiteral("/files");
    QDir().mkpath(same_fs);
    const QString store_side = env.home() + QStringLiteral("/cp-target.bin");
    struct Place {
        const char* name;
        QString folder;
        std::vector<double> move_s, cp_in_s, restore_s, cp_back_s, move_stall, restore_stall;
    };
    std::vector<Place> places{{"the store's file system", same_fs, {}, {}, {}, {}, {}, {}}};
    if (shm.isValid())
        places.push_back({"a tmpfs", shm.path(), {}, {}, {}, {}, {}, {}});

    std::printf("%4s %-24s %9s %9s %7s %10s %9s %9s %7s %10s   %s\n", "run", "from", "move s", "cp+sync", "ratio",
                "stall ms", "restore s", "cp+sync", "ratio", "stall ms", "load average");
    for (int run = 1; run <= o.runs; ++run) {
        for (Place& p : places) {
            const QString file = p.folder + QStringLiteral("/big.bin");
            // cp + sync into the store's file system, the file just written.
            write_random(file, o.size_mb, random);
            bench::warm_free_memory(warm_bytes);
            const double cp_in = cp_sync(file, store_side);
            // The move, the file written afresh just before, as for cp.
            QFile::remove(store_side);
            write_random(file, o.size_mb, random);
            QuarantineStore::Detection detection{file_ops::NativePath::from_tool_output(QFile::encodeName(file)), QString(),
                                                 std::nullopt, {}};
            bench::warm_free_memory(warm_bytes);
            const auto [move_s, move_stall] = timed(
                qapp,
                [&] {
                    step_log.begin();
                    app->move_to_quarantine(detection);
                },
                [&] { return !QFileInfo::exists(file) && !app->file_work_pending(); });
            if (QFileInfo::exists(file))
                qFatal("the move did not take the file");
            if (o.steps)
                step_log.print(move_s);
            // The restore from the window's button, and cp + sync back.
            app->open_quarantine();
            qapp.processEvents();
            QDialog* dialog = app->quarantine_dialog();
            auto* table = dialog ? dialog->findChild<QTableView*>(QStringLiteral("quarantine_table")) : nullptr;
            if (!table || table->model()->rowCount() != 1 || !restore_button(dialog))
                qFatal("the quarantine window does not show the one item");
            table->selectRow(0);
            qapp.processEvents();
            bench::warm_free_memory(warm_bytes);
            const auto [restore_s, restore_stall] = timed(
                qapp,
                [&] {
                    step_log.begin();
                    restore_button(dialog)->click();
                },
                [&] { return QFileInfo(file).size() == o.size_mb * (1 << 20) && !app->file_work_pending(); });
            if (o.steps)
                step_log.print(restore_s);
            dialog->close();
            qapp.processEvents();
            write_random(store_side, o.size_mb, random);
            QFile::remove(file);
            bench::warm_free_memory(warm_bytes);
            const double cp_back = cp_sync(store_side, file);
            QFile::remove(store_side);
            QFile::remove(file);

            p.move_s.push_back(move_s);
            p.cp_in_s.push_back(cp_in);
            p.restore_s.push_back(restore_s);
            p.cp_back_s.push_back(cp_back);
            p.move_stall.push_back(move_stall);
            p.restore_stall.push_back(restore_stall);
            std::printf("%4d %-24s %9.2f %9.2f %7.2f %10.1f %9.2f %9.2f %7.2f %10.1f   %s\n", run, p.name, move_s,
                        cp_in, move_s / cp_in, move_stall, restore_s, cp_back, restore_s / cp_back, restore_stall,
                        bench::load_average().constData());
            std::fflush(stdout);
        }
    }
    std::printf("\nmedians of %d runs\n", o.runs);
    for (const Place& p : places) {
        std::printf("%-24s move %.2f s (cp+sync %.2f s, ratio %.2f), longest stall %.1f ms; "
                    "restore %.2f s (cp+sync %.2f s, ratio %.2f), longest stall %.1f ms\n",
                    p.name, bench::median(p.move_s), bench::median(p.cp_in_s),
                    bench::median(p.move_s) / bench::median(p.cp_in_s), bench::maximum(p.move_stall),
                    bench::median(p.restore_s), bench::median(p.cp_back_s),
                    bench::median(p.restore_s) / bench::median(p.cp_back_s), bench::maximum(p.restore_stall));
    }
    std::printf("load average at end: %s\n", bench::load_average().constData());
    app.reset();
    delete root;
    return 0;
}
