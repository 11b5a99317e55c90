// What the account of a run costs per file, apart from the scan itself: the
// program's own walk of the tree beside the scan with and without the check
// of each file's readability that the account takes from it, and the
// account's own bookkeeping for every file. Each figure is the median of the
// rounds, on a tree of small files made at bench time.
//
//   bench_account_cost [--files N] [--rounds N]
#include "account/run_account.h"
#include "platform/tree_walk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class F>
double seconds(F&& run)
{
    const auto began = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - began).count();
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int files = 50'000;
    int rounds = 7;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--files"))
            files = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
    }
    QTemporaryDir tree;
    for (int i = 0; i < files; ++i) {
        const QString folder = tree.filePath(QString::number(i / 100));
        if (i % 100 == 0)
            QDir().mkpath(folder);
        QFile f(folder + QStringLiteral("/f%1.txt").arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(512 + i % 3584, 'x')) < 0)
            return 1;
    }
    const QByteArray root = QFile::encodeName(tree.path());
    const std::atomic<bool> stop{false};

    std::vector<double> walk, walk_checked, bookkeeping;
    for (int round = 0; round < rounds; ++round) {
        qint64 seen = 0;
        tree_walk::Visitor plain;
        plain.on_file = [&](const QByteArray&, qint64 size) { seen += size > 0 ? 1 : 0; };
        walk.push_back(seconds([&] { tree_walk::walk(root, plain, stop); }));

        tree_walk::Visitor checked;
        qint64 denied = 0;
        checked.on_file = [&](const QByteArray& path, qint64 size) {
            seen += size > 0 ? 1 : 0;
            if (size > 0 && tree_walk::read_denied(path) != 0)
                ++denied;
        };
        walk_checked.push_back(seconds([&] { tree_walk::walk(root, checked, stop); }));

        bookkeeping.push_back(seconds([&] {
            account::RunAccount run(account::Kind::Folder, {root}, QStringLiteral("clamd"));
            for (int i = 0; i < files; ++i)
                run.scanned(512 + i % 3584);
            run.close(0);
            (void)account::end_lines(run);
        }));
        if (seen != 2LL * files || denied != 0)
            return 2;
    }
    const double per_file_us = (median(walk_checked) - median(walk)) / files * 1e6;
    std::printf("files: %d, rounds: %d\n", files, rounds);
    std::printf("walk of the tree:                 %.1f ms\n", median(walk) * 1e3);
    std::printf("walk with each file's check:      %.1f ms (%.2f us more a file, on the walk's own thread)\n",
                median(walk_checked) * 1e3, per_file_us);
    std::printf("the account's bookkeeping:        %.3f ms (%.1f ns a file, on the run's thread)\n",
                median(bookkeeping) * 1e3, median(bookkeeping) / files * 1e9);
    return 0;
}
