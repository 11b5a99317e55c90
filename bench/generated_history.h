/*
 * Writes a store's history file from scratch with made-up runs, one line each, oldest first.
 * generate hands one fixed-seed generator to generated_run, which builds a run from its index and
 * the draws, so the mix repeats between calls while the start times follow the current clock. The
 * text is gathered in a buffer and goes to the file directly, not through the store's append.
 * generated_run can also be called alone with another generator, to make further records in the
 * same style.
 */
#pragma once
// A history of generated runs for the benchmarks that read one: a spread of
// kinds, origins, outcomes and detections over the last 360 days.
#include "history/history_record.h"
#include "history/history_store.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench_history {

using namespace history;

inline int arg_value(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

// i counts from 0 and total must not be 0. The number of draws differs by kind, since an update
// skips the file counts, so a change in one run shifts the values of those after it.
inline RunRecord generated_run(int i, int total, QRandomGenerator& random)
{
    RunRecord r;
    // The index plus one as 16 hex digits: i = 254 gives 00000000000000ff.
    r.id = QStringLiteral("%1").arg(quint64(i) + 1, 16, 16, QLatin1Char('0'));
    // Spread over the last 360 days, in order.
    const qint64 span_ms = 360LL * 24 * 3600 * 1000;
    // Run 0 starts 360 days ago and run total / 2 starts 180 days ago; the last falls one step
    // short of now.
    r.started = QDateTime::currentDateTimeUtc().addMSecs(-span_ms + span_ms * i / total);
    r.ended = r.started.addMSecs(qint64(random.bounded(1000, 900'000)));
    // One draw decides the kind, the origin and the rarer extras, so these are linked: 43 is a
    // file scan from the window with detections.
    const int pick = int(random.bounded(100));
    r.kind = pick < 40 ? RunKind::FolderScan : pick < 60 ? RunKind::FileScan : pick < 75 ? RunKind::QuickScan
             : pick < 80 ? RunKind::TargetsScan : RunKind::Update;
    r.origin = pick % 7 == 0 ? Origin::Schedule : Origin::Window;
    if (r.kind == RunKind::FileScan)
        r.targets = {QStringLiteral("/home/anna/Hämtningar/fil_%1.zip").arg(i)};
    else if (r.kind == RunKind::FolderScan)
        r.targets = {QStringLiteral("/home/anna/Projekt/mapp_%1").arg(i % 500)};
    else if (r.kind == RunKind::TargetsScan)
        r.targets = {QStringLiteral("/srv/a_%1").arg(i), QStringLiteral("/srv/b_%1").arg(i)};
    r.engine = r.kind == RunKind::Update ? QStringLiteral("freshclam") : QStringLiteral("clamd");
    r.signature_versions = {QStringLiteral("bytecode 335"), QStringLiteral("daily %1").arg(27000 + i / 300),
                            QStringLiteral("main 62")};
    if (r.kind != RunKind::Update) {
        r.files_scanned = random.bounded(1, 20000);
        r.bytes_scanned = r.files_scanned * qint64(random.bounded(1000, 400000));
    }
    const int outcome = int(random.bounded(100));
    r.outcome = outcome < 90 ? Outcome::Done : outcome < 95 ? Outcome::Stopped : Outcome::Failed;
    r.status = r.outcome == Outcome::Done ? QStringLiteral("Skanning klar") : r.outcome == Outcome::Stopped
                                                                                 ? QStringLiteral("Skanning avbruten")
                                                                                 : QStringLiteral("Skanning misslyckades: /srv");
    if (pick % 50 == 1)
        r.not_scanned = {QStringLiteral("2 filer eller mappar kunde inte läsas och skannades inte (åtkomst nekad eller läsfel): /srv")};
    // Picks 3, 43 and 83 pass the modulo test, but 83 is an update, so about 2% of runs have
    // detections, one to three each: i = 5 gives three.
    if (r.kind != RunKind::Update && pick % 40 == 3)
        for (int d = 0; d < 1 + i % 3; ++d)
            r.detections << Detection{file_ops::NativePath::from_raw(QByteArrayLiteral("/home/anna/Hämtningar/hot_")
                                                                     + QByteArray::number(i) + "_" + QByteArray::number(d)
                                                                     + ".exe"),
                                      QStringLiteral("Win.Trojan.Agent-%1").arg(d), DetectionState::InPlace, {}};
    return r;
}

// Written in one go: appending each with a sync would only measure the disk.
// With `with_actions`, half of what was found went into the quarantine a
// minute after its run.
inline void generate(const HistoryStore& store, int runs, bool with_actions = false)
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
        // Only the first detection of a run with an even i gets an action; for i = 2 that is one
        // of three.
        if (with_actions && !r.detections.isEmpty() && i % 2 == 0)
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
