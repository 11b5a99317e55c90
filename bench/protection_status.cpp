// What judging the protection status costs with a long history: N generated
// runs (a year of them, one in forty with detections, some of them moved
// into the quarantine) in a temporary per-user folder.
//   bench_protection_status [--runs N] [--repeats R]
// Reports, in this order:
//   first_read      the whole file read, as at the program's start (R times)
//   gather          everything the judgement needs, the first read included
//   judge           the judgement itself, from what was read
//   gather_again    everything the judgement needs when nothing changed, as
//                   the ageing timer asks every 30 minutes (R times)
//   appended_read   the next read after one record was appended (R times),
//                   and the bytes it went through
//   digest_rss      the resident size the reader keeps, after a first read
#include "bench_support.h"
#include "generated_history.h"
#include "history/history_record.h"
#include "history/history_store.h"
#include "protection/protection_inputs.h"
#include "protection/protection_status.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <cstring>
#include <malloc.h>

using namespace bench_history;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = arg_value(argc, argv, "--runs", 100'000);
    const int repeats = arg_value(argc, argv, "--repeats", 5);
    QTemporaryDir home;
    HistoryStore store(file_ops::NativePath::from_qstring(home.path() + QStringLiteral("/TALVIK_Antivirus")));
    generate(store, runs, true);

    std::vector<double> first;
    for (int i = 0; i < repeats; ++i) {
        protection::HistoryDigest digest;
        const long long t0 = bench::now_ns();
        digest.read(store);
        first.push_back(bench::ms(bench::now_ns() - t0));
    }
    bench::report("first_read_median", bench::median(first), "ms");
    bench::report("first_read_max", bench::maximum(first), "ms");

    malloc_trim(0);
    const double rss_before = bench::rss_mb();
    protection::HistoryDigest digest;
    protection::Sources sources;
    sources.false_alarms_file = home.path() + QStringLiteral("/false_alarms.json");
    long long t0 = bench::now_ns();
    const protection::Gathered gathered = protection::gather(sources, digest, store);
    bench::report("gather", bench::ms(bench::now_ns() - t0), "ms");
    malloc_trim(0);
    bench::report("digest_rss", bench::rss_mb() - rss_before, "MB");
    t0 = bench::now_ns();
    const protection::Status status = protection::judge(gathered.inputs, QDateTime::currentDateTimeUtc());
    bench::report("judge", bench::ms(bench::now_ns() - t0), "ms");
    std::printf("status: %s (%d threats left of the generated ones)\n", qPrintable(protection::full_line(status)),
                gathered.inputs.threats_left);

    std::vector<double> again;
    for (int i = 0; i < repeats; ++i) {
        t0 = bench::now_ns();
        protection::gather(sources, digest, store);
        again.push_back(bench::ms(bench::now_ns() - t0));
    }
    bench::report("gather_again_median", bench::median(again), "ms");

    std::vector<double> appended;
    qint64 bytes = 0;
    QRandomGenerator random(7);
    for (int i = 0; i < repeats; ++i) {
        store.append(generated_run(runs + i, runs + repeats, random));
        const qint64 before = digest.bytes_read();
        t0 = bench::now_ns();
        digest.read(store);
        appended.push_back(bench::ms(bench::now_ns() - t0));
        bytes = digest.bytes_read() - before;
    }
    bench::report("appended_read_median", bench::median(appended), "ms");
    bench::report("appended_read_bytes", double(bytes), "bytes");
    return 0;
}
