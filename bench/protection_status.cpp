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
#include "history/history_record.h"
#include "history/history_store.h"
#include "protection/protection_inputs.h"
#include "protection/protection_status.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <cstring>
#include <malloc.h>

namespace {

using namespace history;

int arg_value(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

RunRecord generated_run(int i, int total, QRandomGenerator& random)
{
    RunRecord r;
    r.id = QStringLiteral("%1").arg(quint64(i) + 1, 16, 16, QLatin1Char('0'));
    const qint64 span_ms = 360LL * 24 * 3600 * 1000;
    r.started = QDateTime::currentDateTimeUtc().addMSecs(-span_ms + span_ms * i / total);
    r.ended = r.started.addMSecs(qint64(random.bounded(1000, 900'000)));
    const int pick = int(random.bounded(100));
    r.kind = pick < 40 ? RunKind::FolderScan : pick < 60 ? RunKind::FileScan : pick < 75 ? RunKind::QuickScan
             : pick < 80 ? RunKind::TargetsScan : RunKind::Update;
    r.origin = pick % 7 == 0 ? Origin::Schedule : Origin::Window;
    if (r.kind == RunKind::FolderScan)
        r.targets = {QStringLiteral("/home/anna/Projekt/mapp_%1").arg(i % 500)};
    r.engine = r.kind == RunKind::Update ? QStringLiteral("freshclam") : QStringLiteral("clamd");
    r.signature_versions = {QStringLiteral("bytecode 335"), QStringLiteral("daily %1").arg(27000 + i / 300),
                            QStringLiteral("main 62")};
    r.files_scanned = random.bounded(1, 20000);
    r.outcome = random.bounded(100) < 90 ? Outcome::Done : Outcome::Stopped;
    r.status = QStringLiteral("Skanning klar");
    if (r.kind != RunKind::Update && pick % 40 == 3)
        r.detections << Detection{file_ops::NativePath::from_raw("/home/anna/Hämtningar/hot_" + QByteArray::number(i)
                                                                 + ".exe"),
                                  QStringLiteral("Win.Trojan.Agent"), DetectionState::InPlace, {}};
    return r;
}

void generate(const HistoryStore& store, int runs)
{
    QDir().mkpath(store.folder().to_qstring());
    QFile file(store.file().to_qstring());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write the history");
    QRandomGenerator random(4711);
    QByteArray buffer;
    for (int i = 0; i < runs; ++i) {
        const RunRecord r = generated_run(i, runs, random);
        buffer += to_line(r) + '\n';
        // Half of what was found went into the quarantine a minute later.
        if (!r.detections.isEmpty() && i % 2 == 0)
            buffer += to_line(ActionRecord{r.ended.addSecs(60), ActionKind::Quarantined, r.detections.first().path,
                                           r.detections.first().signature, QStringLiteral("item%1").arg(i), r.id, {}})
                      + '\n';
        if (buffer.size() > (1 << 20)) {
            file.write(buffer);
            buffer.clear();
        }
    }
    file.write(buffer);
    std::printf("history file: %d runs, %.1f MB\n", runs, double(file.size()) / 1048576.0);
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = arg_value(argc, argv, "--runs", 100'000);
    const int repeats = arg_value(argc, argv, "--repeats", 5);
    QTemporaryDir home;
    HistoryStore store(file_ops::NativePath::from_qstring(home.path() + QStringLiteral("/TALVIK_Antivirus")));
    generate(store, runs);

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
