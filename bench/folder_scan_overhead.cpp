// Folder-scan overhead: the runner's folder scan (version probe included)
// against the scanner run directly on the same tree and signature database.
// Pairs run alternately (the order flips every pair); each pair gives one
// ratio runner / direct.
//
//   bench_folder_scan [--pairs N] [--signatures N] [--files N] [--infected N] [--clamscan PATH]
#include "bench_support.h"
#include "account/run_account.h"
#include "utils/logger.h"
#include "scanner/clamav_runner.h"
#include "utils/message_queue.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program; run_direct passes it on so the scanner inherits
// the environment.
extern char** environ;

namespace {

struct Options {
    int pairs = 7;
    long signatures = 2'000'000;
    int files = 600;
    int infected = 5;
    QString clamscan = QStringLiteral("/usr/bin/clamscan");
};

Options parse(const QStringList& args)
{
    Options o;
    // Arguments are taken as name and value pairs, so the loop steps by two and stops before a
    // last word that has no partner.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == QLatin1String("--pairs"))
            o.pairs = value.toInt();
        else if (key == QLatin1String("--signatures"))
            o.signatures = value.toLong();
        else if (key == QLatin1String("--files"))
            o.files = value.toInt();
        else if (key == QLatin1String("--infected"))
            o.infected = value.toInt();
        else if (key == QLatin1String("--clamscan"))
            o.clamscan = value;
        else
            qFatal("unknown option %s", qPrintable(key));
    }
    return o;
}

// A tree of random files in nested folders, `infected` of them listed in the
// database by their MD5, and a database of random MD5 signatures besides.
void make_fixture(const QString& root, const Options& o, QString& tree, QString& db)
{
    tree = root + QStringLiteral("/tree");
    db = root + QStringLiteral("/db");
    QDir().mkpath(db);
    // The fixed seed gives the same files and signatures for the same options. The draws below
    // share one generator, so adding or moving one changes the data after it.
    std::mt19937_64 random(20251215);
    QByteArray signatures;
    for (int i = 0; i < o.files; ++i) {
        // 10 and 7 share no factor, so the files spread over up to 70 folders: file 23 goes to
        // d3/e2.
        const QString dir = tree + QStringLiteral("/d%1/e%2").arg(i % 10).arg(i % 7);
        QDir().mkpath(dir);
        // Sizes run from 4096 to 64095 bytes. The bytes can start uninitialized because the loop
        // below sets each one.
        QByteArray content(4096 + static_cast<int>(random() % 60000), Qt::Uninitialized);
        for (char& c : content)
            c = static_cast<char>(random());
        QFile file(dir + QStringLiteral("/file_%1.bin").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write the tree");
        // The first files by number are the listed ones. An entry is hash, size and name, and the
        // size has to be that of the file for the entry to match.
        if (i < o.infected) {
            signatures += QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex() + ':'
                + QByteArray::number(content.size()) + ":Bench.Listed-" + QByteArray::number(i) + '\n';
        }
    }
    QFile hdb(db + QStringLiteral("/bench.hdb"));
    if (!hdb.open(QIODevice::WriteOnly))
        qFatal("cannot write the database");
    hdb.write(signatures);
    QByteArray chunk;
    char line[96];
    for (long i = 0; i < o.signatures; ++i) {
        // Drawn in statements of their own because the order in which function arguments are
        // evaluated is not fixed, and swapping the two would change the signature.
        const auto a = random();
        const auto b = random();
        // With the default count the longest line is 61 characters: 32 hex digits, a six-digit
        // size, a seven-digit number and the fixed text. It fits the buffer, so n is the length
        // really stored.
        const int n = std::snprintf(line, sizeof line, "%016llx%016llx:%d:Bench.Random-%ld\n",
                                    static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                                    static_cast<int>(1000 + random() % 100000), i);
        chunk.append(line, n);
        // Writes out in pieces of about 1 MiB rather than holding two million lines in memory; the
        // write after the loop takes the rest.
        if (chunk.size() > (1 << 20)) {
            hdb.write(chunk);
            chunk.clear();
        }
    }
    hdb.write(chunk);
}

// The scanner started directly, its output read to the end through a pipe.
double run_direct(const Options& o, const QString& tree, const QString& db)
{
    int pipe_fds[2];
    // The close-on-exec flag keeps both original descriptors out of the scanner; the copies that
    // dup2 makes on 1 and 2 do not carry it.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        qFatal("pipe: %s", std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const QByteArray program = o.clamscan.toLocal8Bit();
    const QByteArray db_arg = db.toLocal8Bit();
    const QByteArray tree_arg = tree.toLocal8Bit();
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>("--database"),
                    const_cast<char*>(db_arg.constData()), const_cast<char*>("--recursive"),
                    const_cast<char*>("--infected"), const_cast<char*>(tree_arg.constData()), nullptr};

    const long long start = bench::now_ns();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0)
        qFatal("cannot start %s", program.constData());
    // While this process holds a writing end, read never reports the end of the output, and the
    // loop below would not finish.
    close(pipe_fds[1]);
    char buffer[65536];
    while (true) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    int status = 0;
    // Waiting comes after the pipe is read empty: a scanner blocked on a full pipe would never
    // exit.
    waitpid(pid, &status, 0);
    const long long end = bench::now_ns();
    close(pipe_fds[0]);
    posix_spawn_file_actions_destroy(&actions);
    // clamscan ends with 0 when nothing was found and 1 when something was; above that is an
    // error. Such a run only warns, and its time still counts.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        qWarning("direct run ended with status %d", status);
    return bench::ms(end - start);
}

// RUSAGE_SELF covers all threads of this process, user and system time, but not its child
// processes.
double cpu_ms_self()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3
        + usage.ru_stime.tv_usec / 1e3;
}

// The runner's folder scan, probe included; checks that it saw every listed
// file. `own_cpu_ms` is the CPU time of this process meanwhile: the runner's
// reading loop and interpretation, without the scanner's own work.
double run_runner(const Options& o, const QString& tree, const QString& db, double& own_cpu_ms)
{
    auto queue = std::make_shared<MessageQueue>();
    ClamAVRunner runner(o.clamscan, queue);
    runner.database_dir = db;
    const double cpu_start = cpu_ms_self();
    const long long start = bench::now_ns();
    runner.scan_directory(tree);
    const long long end = bench::now_ns();
    // Taken before the queue is read below, so the checking is not charged to the runner.
    own_cpu_ms = cpu_ms_self() - cpu_start;
    int detections = 0;
    bool completed = false;
    while (auto m = queue->get_nowait()) {
        const QString type = Logger::kind_name(m->type_or_default());
        detections += type == QLatin1String("infected") ? 1 : 0;
        // A run counts as completed when its RunEnd message carries an account with the expected
        // outcome: Threats if files were listed, Clean for --infected 0.
        completed |= m->type_or_default() == MessageKind::RunEnd && m->account
                     && m->account->outcome() == (o.infected > 0 ? account::Outcome::Threats : account::Outcome::Clean);
        if (type == QLatin1String("error"))
            qWarning("runner error: %s", qPrintable(m->message_or_default()));
    }
    if (detections != o.infected || !completed)
        qWarning("runner run: %d detections of %d, completed: %d", detections, o.infected, completed);
    return bench::ms(end - start);
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Options o = parse(app.arguments());
    QTemporaryDir root;
    QString tree;
    QString db;
    std::printf("making %d files (%d listed) and %ld random signatures in %s\n", o.files, o.infected,
                o.signatures, qPrintable(root.path()));
    make_fixture(root.path(), o, tree, db);

    const double warm = run_direct(o, tree, db); // fills the page cache
    std::printf("warm-up direct run: %.0f ms\n", warm);

    std::vector<double> direct, runner, ratio, own_cpu;
    std::printf("%4s %12s %12s %8s %14s\n", "pair", "direct ms", "runner ms", "ratio", "runner CPU ms");
    for (int i = 0; i < o.pairs; ++i) {
        double d = 0;
        double r = 0;
        double c = 0;
        // Flipping the order keeps a steady drift, such as a warming processor, from favouring one
        // side.
        if (i % 2 == 0) {
            d = run_direct(o, tree, db);
            r = run_runner(o, tree, db, c);
        } else {
            r = run_runner(o, tree, db, c);
            d = run_direct(o, tree, db);
        }
        own_cpu.push_back(c);
        direct.push_back(d);
        runner.push_back(r);
        // Each ratio compares neighbours in time: 4000 ms direct and 4100 ms through the runner
        // give 1.025.
        ratio.push_back(r / d);
        std::printf("%4d %12.1f %12.1f %8.4f %14.1f\n", i + 1, d, r, r / d, c);
    }
    bench::report("direct_median", bench::median(direct), "ms");
    bench::report("runner_median", bench::median(runner), "ms");
    bench::report("ratio_median", bench::median(ratio), "(target <= 1.05)");
    bench::report("ratio_max", bench::maximum(ratio), "");
    bench::report("runner_own_cpu_median", bench::median(own_cpu), "ms (the runner's CPU time per scan)");
    return 0;
}
