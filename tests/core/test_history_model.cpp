// The list of runs behind the history window, headless under Qt's model
// tester: read from the file's end a page at a time, the rest on demand or
// between events while a filter shows too little; in the end the same list,
// states and counts as a read of the whole file gives.
#include "history/history_model.h"
#include "history/history_store.h"
#include "support/test_support.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>

using namespace history;
using file_ops::NativePath;

namespace {

const QDateTime T0 = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

struct Fixture {
    TempEnvironment env;
    std::shared_ptr<HistoryStore> store =
        std::make_shared<HistoryStore>(NativePath::from_qstring(env.home() + QStringLiteral("/TALVIK_Antivirus")));
    QByteArray pending;

    Fixture() { QDir().mkpath(store->folder().to_qstring()); }
    // Lines written in one go, as a long history is generated.
    void add(const QByteArray& line) { pending += line + '\n'; }
    void flush()
    {
        QFile f(store->file().to_qstring());
        QVERIFY(f.open(QIODevice::Append));
        QCOMPARE(f.write(pending), pending.size());
        pending.clear();
    }
};

QString id_of(int i)
{
    return QStringLiteral("%1").arg(quint64(i) + 1, 16, 16, QLatin1Char('0'));
}

RunRecord run(int i, const QDateTime& started, qint64 seconds = 30)
{
    RunRecord r;
    r.id = id_of(i);
    r.started = started;
    r.ended = started.addSecs(seconds);
    r.kind = i % 5 == 0 ? RunKind::Update : RunKind::FolderScan;
    r.targets = r.kind == RunKind::Update ? QStringList() : QStringList{QStringLiteral("/home/eva/mapp_%1").arg(i)};
    r.engine = QStringLiteral("clamd");
    r.outcome = i % 7 == 0 ? Outcome::Stopped : Outcome::Done;
    r.status = QStringLiteral("Skanning klar %1").arg(i);
    return r;
}

NativePath found_path(int i)
{
    return NativePath::from_raw("/home/eva/mapp_" + QByteArray::number(i) + "/hot.exe");
}

// What a read of the whole file lists, in the window's order.
QStringList ids_in_order(const HistoryStore& store)
{
    QList<RunRecord> runs = store.read().runs;
    std::reverse(runs.begin(), runs.end());
    std::stable_sort(runs.begin(), runs.end(), [](const RunRecord& a, const RunRecord& b) { return a.started > b.started; });
    QStringList ids;
    for (const RunRecord& r : runs)
        ids << r.id;
    return ids;
}

QStringList listed(const HistoryModel& model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.run_id(row);
    return ids;
}

void fetch_all(HistoryModel& model)
{
    while (model.canFetchMore({}))
        model.fetchMore({});
}

}

class TestHistoryModel : public QObject {
    Q_OBJECT

private slots:
    // Many runs, one of them long (begun early, written last), detections
    // in old runs acted on at the file's end: the newest page first, then
    // page by page what the view scrolls to; every row inserted where it
    // belongs; in the end the whole file's list and states.
    void pages_from_the_end()
    {
        Fixture f;
        const int total = 3 * HistoryModel::PAGE + 37;
        for (int i = 0; i < total - 1; ++i) {
            RunRecord r = run(i, T0.addSecs(60 * i));
            if (i == 3 || i == total - 10)
                r.detections << Detection{found_path(i), QStringLiteral("Eicar-Signature"), {}, {}};
            f.add(to_line(r));
        }
        // Begun before nearly all of them, ended after them all.
        f.add(to_line(run(total - 1, T0.addSecs(60 * 5 + 1), 60 * total)));
        f.add(to_line(ActionRecord{T0.addSecs(60 * total + 5), ActionKind::Quarantined, found_path(3),
                                   QStringLiteral("Eicar-Signature"), QStringLiteral("item3"), id_of(3)}));
        f.add(to_line(ActionRecord{T0.addSecs(60 * total + 6), ActionKind::Deleted, found_path(total - 10),
                                   QStringLiteral("Eicar-Signature"), {}, {}}));
        f.flush();

        HistoryModel model(f.store);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy progress(&model, &HistoryModel::read_progress);
        model.reload();
        QVERIFY(model.rowCount() >= HistoryModel::PAGE);
        QVERIFY2(model.rowCount() < total, qPrintable(QString::number(model.rowCount())));
        QVERIFY(!model.read_whole());
        QVERIFY(model.canFetchMore({}));
        QCOMPARE(model.total_runs(), model.rowCount());
        const QStringList whole = ids_in_order(*f.store);
        QCOMPARE(whole.size(), total);
        QCOMPARE(model.run_id(0), whole.first());
        // The long run, read first, sorts below the rest of the page; older pages go above it.
        QCOMPARE(model.run_id(model.rowCount() - 1), id_of(total - 1));
        // A detection found early is deleted at the end: its state is known from the start.
        const int recent = model.row_of(id_of(total - 10));
        QVERIFY(recent >= 0);
        QCOMPARE(model.run(recent)->detections.first().state, DetectionState::Deleted);

        fetch_all(model);
        QVERIFY(model.read_whole());
        QCOMPARE(listed(model), whole);
        QCOMPARE(model.total_runs(), total);
        QVERIFY(progress.size() >= 2);
        QCOMPARE(model.run(model.row_of(id_of(3)))->detections.first().state, DetectionState::Quarantined);
        QCOMPARE(model.run(model.row_of(id_of(4)))->detections.size(), 0);
        QCOMPARE(model.index(model.row_of(id_of(3)), HistoryModel::Threats).data().toInt(), 1);
    }

    // A filter that only old runs pass: the rest of the file is read in
    // slices between events until it is all read, and the count says how
    // much has been read meanwhile; clearing it lists the newest page again.
    void a_filter_reads_on_between_events()
    {
        Fixture f;
        // More than one slice of the file.
        int total = 0;
        qint64 bytes = 0;
        while (bytes < 3 * HistoryModel::SLICE_BYTES) {
            RunRecord r = run(total, T0.addSecs(60 * total));
            r.status += QStringLiteral(" ") + QString(400, QLatin1Char('x'));
            if (total == 2)
                r.targets = {QStringLiteral("/srv/den äldsta")};
            const QByteArray line = to_line(r);
            bytes += line.size() + 1;
            f.add(line);
            ++total;
        }
        f.flush();

        HistoryModel model(f.store);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.reload();
        model.set_filter_text(QStringLiteral("DEN ÄLDSTA"));
        QCOMPARE(model.rowCount(), 0); // not read that far yet
        QVERIFY(model.total_runs() < total);
        QVERIFY(!model.read_whole());
        QTRY_VERIFY_WITH_TIMEOUT(model.read_whole(), 60'000);
        QCOMPARE(listed(model), QStringList{id_of(2)});
        QCOMPARE(model.total_runs(), total);
        QCOMPARE(model.runs_shown_by_filter().size(), 1);

        model.set_filter_text(QString());
        QVERIFY(!model.read_whole());
        QCOMPARE(model.run_id(0), id_of(total - 1));
        QCOMPARE(model.runs_shown_by_filter().size(), total);
    }

    // What is appended while the window is open comes in at the top; a
    // compaction that replaces the file is read afresh; the torn last line
    // a crash left (a long one) is skipped and costs one pass over it.
    void appended_replaced_and_torn()
    {
        Fixture f;
        for (int i = 0; i < 10; ++i)
            f.add(to_line(run(i, T0.addDays(i))));
        f.flush();
        {
            QFile file(f.store->file().to_qstring());
            QVERIFY(file.open(QIODevice::Append));
            file.write("{\"type\":\"run\",\"id\":\"00000000000000ff\",\"status\":\"" + QByteArray(8 << 20, 'x'));
        }
        HistoryModel model(f.store);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        {
            ConsoleCapture console;
            model.reload(); // the torn line is longer than a slice: read on between events
            QTRY_VERIFY_WITH_TIMEOUT(model.read_whole(), 60'000);
            QCOMPARE(console.lines().size(), 1); // the torn line, said once
        }
        QCOMPARE(model.rowCount(), 10);
        QCOMPARE(model.total_runs(), 10);

        QVERIFY(f.store->append(run(10, T0.addDays(20))));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.refresh();
        QCOMPARE(model.rowCount(), 11);
        QCOMPARE(model.run_id(0), id_of(10));
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(model.run(0)->status, run(10, T0).status);

        ConsoleCapture console;
        const auto compaction = f.store->compact(30, T0.addDays(45));
        QVERIFY2(compaction.error.isEmpty(), qPrintable(compaction.error));
        model.refresh();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(listed(model), (QStringList{id_of(10)}));
        QCOMPARE(model.total_runs(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHistoryModel)
#include "test_history_model.moc"
