// Moving a large file into the quarantine and back, against `cp` followed by
// `sync` of the same file, on the store's own file system and from another
// (a tmpfs mounted here when this user may).
//
//   bench_quarantine_move [--size-mb N] [--runs N]
#include "quarantine/quarantine_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

using file_ops::NativePath;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A file of random bytes (nothing sparse), synced so that no dirty page of it
// is left for the timed part.
bool make_file(const QString& path, qint64 size)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    std::vector<quint32> block(1 << 18);
    qint64 left = size;
    while (left > 0) {
        QRandomGenerator::global()->fillRange(block.data(), block.size());
        const qint64 n = std::min<qint64>(left, qint64(block.size() * 4));
        if (::write(fd, block.data(), static_cast<size_t>(n)) != n)
            return false;
        left -= n;
    }
    ::fsync(fd);
    ::close(fd);
    return true;
}

double shell_ms(const QString& command)
{
    QElapsedTimer t;
    t.start();
    QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    return t.nsecsElapsed() / 1e6;
}

QString quoted(const QString& path)
{
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

struct Figures {
    std::vector<double> in, out, cp_in, cp_out;
    // The removal that goes on after each operation has returned.
    std::vector<double> in_after, out_after;
};

// One round: the program's move in and restore, then cp + sync both ways.
bool round(QuarantineStore& store, const QString& source_dir, qint64 size, Figures& f)
{
    const QString source = source_dir + QStringLiteral("/big.bin");
    if (!make_file(source, size))
        return false;
    // Every timed step finds memory just freed, as cp's find that of the file
    // removed before them: this machine hands free memory back to its host
    // and pays to take it again (some 1.6 ms a MiB), which would otherwise
    // fall on the move in alone.
    const QString spare = store.folder().parent().to_qstring() + QStringLiteral("/spare.bin");
    if (!make_file(spare, size))
        return false;
    QFile::remove(spare);
    QElapsedTimer t;
    t.start();
    const auto moved = store.move_in({NativePath::from_qstring(source), QStringLiteral("Bench.Test"), std::nullopt, {}});
    f.in.push_back(t.nsecsElapsed() / 1e6);
    t.restart();
    store.wait_for_removals();
    f.in_after.push_back(t.nsecsElapsed() / 1e6);
    if (!moved.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(moved.message));
        return false;
    }
    t.restart();
    const auto back = store.restore(moved.item_id);
    f.out.push_back(t.nsecsElapsed() / 1e6);
    t.restart();
    store.wait_for_removals();
    f.out_after.push_back(t.nsecsElapsed() / 1e6);
    if (!back.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(back.message));
        return false;
    }
    const QString copy = store.folder().to_qstring() + QStringLiteral("/cp-copy.bin");
    f.cp_in.push_back(shell_ms(QStringLiteral("cp %1 %2 && sync %2").arg(quoted(source), quoted(copy))));
    QFile::remove(source);
    f.cp_out.push_back(shell_ms(QStringLiteral("cp %1 %2 && sync %2").arg(quoted(copy), quoted(source))));
    QFile::remove(copy);
    QFile::remove(source);
    return true;
}

void report(const char* where, const Figures& f)
{
    const double in = median(f.in), out = median(f.out), cp_in = median(f.cp_in), cp_out = median(f.cp_out);
    std::printf("%-26s move in %8.0f ms   cp+sync %8.0f ms   ratio %.2f\n", where, in, cp_in, in / cp_in);
    std::printf("%-26s restore %8.0f ms   cp+sync %8.0f ms   ratio %.2f\n", "", out, cp_out, out / cp_out);
    std::printf("%-26s removal after the return: move in %.0f ms, restore %.0f ms\n", "", median(f.in_after),
                median(f.out_after));
    std::printf("%-26s (runs: in", "");
    for (double v : f.in)
        std::printf(" %.0f", v);
    std::printf("; cp");
    for (double v : f.cp_in)
        std::printf(" %.0f", v);
    std::printf("; out");
    for (double v : f.out)
        std::printf(" %.0f", v);
    std::printf("; cp");
    for (double v : f.cp_out)
        std::printf(" %.0f", v);
    std::printf(")\n");
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 size_mb = 1024;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size-mb") == 0)
            size_mb = std::atoll(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
    }
    const qint64 size = size_mb * 1024 * 1024;
    // On the disk, not in a tmpfs /tmp: the build folder's file system.
    QTemporaryDir work(QDir::currentPath() + QStringLiteral("/bench-quarantine-XXXXXX"));
    QuarantineStore store(NativePath::from_qstring(work.path() + QStringLiteral("/quarantine")));
    const QString same = work.path() + QStringLiteral("/files");
    QDir().mkpath(same);
    std::printf("%lld MiB, %d runs, load average at start: ", size_mb, runs);
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("%s", load.readAll().constData());

    Figures same_fs;
    for (int r = 0; r < runs; ++r)
        if (!round(store, same, size, same_fs))
            return 1;
    report("same file system", same_fs);

    const QString other = work.path() + QStringLiteral("/tmpfs");
    QDir().mkpath(other);
    const QByteArray options = "size=" + QByteArray::number(size_mb + 64) + "m";
    if (::mount("tmpfs", QFile::encodeName(other).constData(), "tmpfs", 0, options.constData()) != 0) {
        std::printf("another file system: skipped, cannot mount a tmpfs: %s\n", std::strerror(errno));
        return 0;
    }
    Figures other_fs;
    bool ok = true;
    for (int r = 0; r < runs && ok; ++r)
        ok = round(store, other, size, other_fs);
    ::umount2(QFile::encodeName(other).constData(), MNT_DETACH);
    if (!ok)
        return 1;
    report("another file system (tmpfs)", other_fs);
    return 0;
}
