// The history of runs: the record each kind of run leaves from its messages,
// actions folded into the detections, lines a crash or garbage left, the
// cheap look at the last scan, compaction by age, and a kill -9 during a run
// and at each step of appending and compacting.
#include "account/run_account.h"
#include "config/settings.h"
#include "history/history_store.h"
#include "history/run_recorder.h"
#include "quarantine/detection.h"
#include "scanner/scan_output.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace history;
using file_ops::NativePath;

namespace {

const QDateTime T0 = QDateTime(QDate(2026, 6, 1), QTime(10, 0), Qt::UTC);

QueueMessage msg(MessageKind kind, const QString& text)
{
    return QueueMessage::make(kind, text);
}

QueueMessage found(const QByteArray& raw_path, const QString& signature)
{
    return detection::message(QStringLiteral("[10:00:01] INFECTED: x - ") + signature, NativePath::from_raw(raw_path),
                              signature);
}

QList<QueueMessage> summary(int files, const QString& data)
{
    return {msg(MessageKind::Info, QString::fromLatin1(ScanOutputParser::SUMMARY_HEADER)),
            msg(MessageKind::Info, QStringLiteral("[10:00:02] Known viruses: 8700000")),
            msg(MessageKind::Info, QStringLiteral("[10:00:02] Scanned directories: 3")),
            msg(MessageKind::Info, QStringLiteral("[10:00:02] Scanned files: %1").arg(files)),
            msg(MessageKind::Info, QStringLiteral("[10:00:02] Data scanned: %1").arg(data))};
}

// A store in a folder of its own.
struct Fixture {
    TempEnvironment env;
    std::shared_ptr<HistoryStore> store =
        std::make_shared<HistoryStore>(NativePath::from_qstring(env.home() + QStringLiteral("/TALVIK_Antivirus")));
    QString path() const { return store->file().to_qstring(); }
};

RunRecord sample_run(const QString& id, const QDateTime& started, qint64 seconds = 5)
{
    RunRecord r;
    r.id = id;
    r.started = started;
    r.ended = started.addSecs(seconds);
    r.kind = RunKind::FolderScan;
    r.targets = {QStringLiteral("/home/anna/Hämtningar")};
    r.engine = QStringLiteral("clamd");
    r.signature_versions = {QStringLiteral("daily 27500"), QStringLiteral("main 62")};
    r.files_scanned = 12;
    r.bytes_scanned = 4096;
    r.outcome = Outcome::Done;
    r.status = QStringLiteral("Skanning av mapp klar: /home/anna/Hämtningar");
    return r;
}

void append_raw(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::Append));
    QCOMPARE(f.write(bytes), bytes.size());
}

QStringList ids_of(const QList<RunRecord>& runs)
{
    QStringList ids;
    for (const RunRecord& r : runs)
        ids << r.id;
    return ids;
}

}

class TestHistory : public QObject {
    Q_OBJECT

private slots:
    // Each kind of run, each way of ending, from the messages its runner and
    // the application post: what the record read back holds.
    void a_record_for_each_run_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QList<QueueMessage>>("messages");
        QTest::addColumn<bool>("finish_without_end"); // the worker ended without an end text
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("not_scanned");
        QTest::addColumn<int>("detections");
        QTest::addColumn<QString>("engine");

        // A scan ends with its runner's closed account, whatever texts came before.
        const auto closed = [](account::Kind kind, const std::function<void(account::RunAccount&)>& fill,
                               const QString& engine = QStringLiteral("clamd")) {
            auto run = std::make_shared<account::RunAccount>(kind, QList<QByteArray>{"/home/anna"}, engine);
            fill(*run);
            run->close(1500);
            return QueueMessage::run_end(run);
        };
        QTest::newRow("file scan, a detection")
            << int(RunKind::FileScan)
            << QList<QueueMessage>{msg(MessageKind::Status, QStringLiteral("Skannar fil: /home/anna/a.exe")),
                                   found("/home/anna/a.exe", QStringLiteral("Win.Test.EICAR_HDB-1")),
                                   closed(account::Kind::File, [](account::RunAccount& a) {
                                       a.threat(file_ops::NativePath::from_tool_output("/home/anna/a.exe"),
                                                QStringLiteral("Win.Test.EICAR_HDB-1"), 68);
                                   })}
            << false << int(Outcome::Done) << QStringLiteral("Skanning klar: 1 hot hittades") << qint64(1) << qint64(68)
            << 0 << 1 << QStringLiteral("clamd");
        QTest::newRow("folder scan, what could not be scanned")
            << int(RunKind::FolderScan)
            << (QList<QueueMessage>{msg(MessageKind::Status, QStringLiteral("Skannar mapp: /home/anna"))}
                // the scanner's own summary is no count of the run's
                + summary(99, QStringLiteral("9.50 MB"))
                + QList<QueueMessage>{closed(account::Kind::Folder, [](account::RunAccount& a) {
                      for (int i = 0; i < 40; ++i)
                          a.scanned(39321);
                      a.scanned(12);
                      a.not_scanned("/home/anna/locked", account::Reason::NoAccess);
                      a.not_scanned("/home/anna/big.iso", account::Reason::SizeLimit);
                  })})
            << false << int(Outcome::Incomplete)
            << QStringLiteral("Skanning av mapp klar, men 2 filer eller mappar kunde inte skannas: /home/anna")
            << qint64(41) << qint64(40 * 39321 + 12) << 2 << 0 << QStringLiteral("clamd");
        QTest::newRow("quick scan on the classic scanner")
            << int(RunKind::QuickScan)
            << (QList<QueueMessage>{msg(MessageKind::Warning, QStringLiteral("Skannar med clamscan: clamd är inte installerat")),
                                    msg(MessageKind::Status, QStringLiteral("Snabbskanning: 1 kritiska områden"))}
                + QList<QueueMessage>{closed(
                    account::Kind::QuickScan, [](account::RunAccount& a) { a.scanned(7); }, QStringLiteral("clamscan"))})
            << false << int(Outcome::Done) << QStringLiteral("Snabbskanning klar: 1 områden skannade") << qint64(1)
            << qint64(7) << 0 << 0 << QStringLiteral("clamscan");
        QTest::newRow("several targets, one failed")
            << int(RunKind::TargetsScan)
            << QList<QueueMessage>{msg(MessageKind::Status, QStringLiteral("Skannar 1 mål")),
                                   msg(MessageKind::Error, QStringLiteral("[1/1] ClamAV kunde inte skanna: /home/anna (Permission denied)")),
                                   closed(account::Kind::Targets, [](account::RunAccount& a) {
                                       a.item_failed(QStringLiteral("Permission denied"));
                                   })}
            << false << int(Outcome::Failed) << QStringLiteral("Skanning misslyckades: 1 av 1 mål kunde inte skannas")
            << qint64(0) << qint64(0) << 0 << 0 << QStringLiteral("clamd");
        QTest::newRow("folder scan stopped")
            << int(RunKind::FolderScan)
            << QList<QueueMessage>{msg(MessageKind::Status, QStringLiteral("Skannar mapp: /home/anna")),
                                   found("/home/anna/b", QStringLiteral("Eicar")),
                                   msg(MessageKind::Warning, QStringLiteral("Skanning avbruten")),
                                   closed(account::Kind::Folder, [](account::RunAccount& a) {
                                       a.threat(file_ops::NativePath::from_tool_output("/home/anna/b"),
                                                QStringLiteral("Eicar"), 10);
                                       a.stop();
                                   })}
            << false << int(Outcome::Stopped) << QStringLiteral("Skanning avbruten") << qint64(1) << qint64(10) << 0 << 1
            << QStringLiteral("clamd");
        QTest::newRow("file scan of a missing file: no end text, an error")
            << int(RunKind::FileScan)
            << QList<QueueMessage>{msg(MessageKind::Error, QStringLiteral("Filen finns inte: /home/anna/gone"))}
            << true << int(Outcome::Failed) << QStringLiteral("Filen finns inte: /home/anna/gone") << qint64(0) << qint64(0)
            << 0 << 0 << QStringLiteral("clamd");
        QTest::newRow("update done")
            << int(RunKind::Update)
            << QList<QueueMessage>{msg(MessageKind::Status, QStringLiteral("Uppdaterar virusdefinitioner...")),
                                   msg(MessageKind::Success, QStringLiteral("Database updated")),
                                   // a scan's end, text or account, does not end an update
                                   msg(MessageKind::Status, QStringLiteral("Skanning klar")),
                                   closed(account::Kind::Folder, [](account::RunAccount&) {}),
                                   msg(MessageKind::Status, QStringLiteral("Uppdatering klar")),
                                   QueueMessage::update_end(UpdateOutcome::Updated)}
            << false << int(Outcome::Done) << QStringLiteral("Uppdatering klar") << qint64(0) << qint64(0) << 0 << 0
            << QStringLiteral("freshclam");
        QTest::newRow("update failed")
            << int(RunKind::Update)
            << QList<QueueMessage>{msg(MessageKind::Error, QStringLiteral("Uppdatering misslyckades (kod: 1)")),
                                   msg(MessageKind::Status, QStringLiteral("Uppdatering misslyckades")),
                                   QueueMessage::update_end(UpdateOutcome::Failed)}
            << false << int(Outcome::Failed) << QStringLiteral("Uppdatering misslyckades") << qint64(0) << qint64(0) << 0
            << 0 << QStringLiteral("freshclam");
        QTest::newRow("update stopped")
            << int(RunKind::Update)
            << QList<QueueMessage>{msg(MessageKind::Warning, QStringLiteral("Uppdatering avbruten")),
                                   msg(MessageKind::Status, QStringLiteral("Uppdatering avbruten")),
                                   QueueMessage::update_end(UpdateOutcome::Stopped)}
            << false << int(Outcome::Stopped) << QStringLiteral("Uppdatering avbruten") << qint64(0) << qint64(0) << 0 << 0
            << QStringLiteral("freshclam");

        // The end texts alone end nothing: the record waits for the typed end
        // (or for finish(), when the worker is done without one).
        QTest::newRow("update told only by texts")
            << int(RunKind::Update)
            << QList<QueueMessage>{msg(MessageKind::Warning, QStringLiteral("Uppdatering avbruten")),
                                   msg(MessageKind::Status, QStringLiteral("Uppdatering klar"))}
            << true << int(Outcome::Done) << QStringLiteral("Uppdatering klar") << qint64(0) << qint64(0) << 0 << 0
            << QStringLiteral("freshclam");
        // An update's end does not end a scan.
        QTest::newRow("scan with an update's end in its stream")
            << int(RunKind::FolderScan)
            << QList<QueueMessage>{QueueMessage::update_end(UpdateOutcome::Failed),
                                   closed(account::Kind::Folder, [](account::RunAccount&) {})}
            << false << int(Outcome::Done) << QStringLiteral("Skanning av mapp klar: /home/anna") << qint64(0) << qint64(0) << 0
            << 0 << QStringLiteral("clamd");
    }
    void a_record_for_each_run()
    {
        QFETCH(int, kind);
        QFETCH(QList<QueueMessage>, messages);
        QFETCH(bool, finish_without_end);
        QFETCH(int, outcome);
        QFETCH(QString, status);
        QFETCH(qint64, files);
        QFETCH(qint64, bytes);
        QFETCH(int, not_scanned);
        QFETCH(int, detections);
        QFETCH(QString, engine);
        Fixture f;
        RunRecorder recorder(f.store);
        const RunKind run_kind = RunKind(kind);
        recorder.begin({run_kind, Origin::CommandLine, {QStringLiteral("/home/anna")},
                        run_kind == RunKind::Update ? QStringLiteral("freshclam") : QStringLiteral("clamd"),
                        {QStringLiteral("daily 27500")}},
                       T0);
        bool ended = false;
        for (const QueueMessage& m : messages) {
            QVERIFY(!ended); // nothing after the end in these streams
            ended = recorder.observe(m);
        }
        QCOMPARE(ended, !finish_without_end);
        if (finish_without_end)
            QVERIFY(recorder.finish(std::nullopt, std::nullopt, T0.addSecs(3)));
        QVERIFY(!recorder.active());

        const auto contents = f.store->read();
        QCOMPARE(contents.runs.size(), 1);
        const RunRecord& r = contents.runs.first();
        QCOMPARE(int(r.kind), kind);
        QCOMPARE(r.origin, Origin::CommandLine);
        QCOMPARE(int(r.outcome), outcome);
        QCOMPARE(r.status, status);
        QCOMPARE(r.files_scanned, files);
        QCOMPARE(r.bytes_scanned, bytes);
        QCOMPARE(r.not_scanned.size(), not_scanned);
        QCOMPARE(r.detections.size(), detections);
        QCOMPARE(r.engine, engine);
        QCOMPARE(r.started, T0);
        QVERIFY(r.ended >= r.started);
        QCOMPARE(r.targets, QStringList{QStringLiteral("/home/anna")});
        QCOMPARE(r.signature_versions, QStringList{QStringLiteral("daily 27500")});
        QCOMPARE(recorder.store()->last_run()->id, r.id);
    }

    // Names that break lines, quote, are not UTF-8 or turn text around come
    // back exactly: the raw path, its shown form, the targets and texts.
    void hostile_names_come_back_whole()
    {
        Fixture f;
        const QByteArray raw = QByteArrayLiteral("/tmp/a\nb \"c\",d;e\r\\ \xff\xfe =SUM(1) \xe2\x80\xae" "gpj.exe");
        RunRecorder recorder(f.store);
        const QString target = QStringLiteral("/tmp/\"mål\"\n,;=cmd|' /C calc'!A0 \u202e");
        recorder.begin({RunKind::FolderScan, Origin::Window, {target}, QStringLiteral("clamd"), {}}, T0);
        recorder.observe(found(raw, QStringLiteral("Sig\"na,ture\n")));
        auto run = std::make_shared<account::RunAccount>(account::Kind::Folder, QList<QByteArray>{QFile::encodeName(target)},
                                                         QStringLiteral("clamd"));
        run->threat(file_ops::NativePath::from_tool_output(raw), QStringLiteral("Sig\"na,ture\n"), 1);
        run->close(1);
        recorder.observe(QueueMessage::run_end(run));
        QVERIFY(!recorder.active());
        const auto contents = f.store->read();
        QCOMPARE(contents.skipped_lines, 0);
        QCOMPARE(contents.runs.size(), 1);
        const RunRecord& r = contents.runs.first();
        QCOMPARE(r.targets, QStringList{target});
        QCOMPARE(r.detections.size(), 1);
        QCOMPARE(r.detections.first().path.raw(), raw);
        QCOMPARE(r.detections.first().signature, QStringLiteral("Sig\"na,ture\n"));
        QCOMPARE(r.detections.first().shown_path(), text_safety::escape_path(NativePath::from_raw(raw)));
        // One record is one line, whatever the names held.
        QCOMPARE(read_file(f.path()).count('\n'), 1);
        // The paths of infected files are this user's business alone.
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(f.path()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }

    // A symbolic link where the file should be is never followed: the
    // append fails, says why, and the file it points at is untouched.
    void a_link_in_place_of_the_file_is_not_followed()
    {
        Fixture f;
        QDir().mkpath(f.store->folder().to_qstring());
        const QString elsewhere = f.env.work() + QStringLiteral("/other.txt");
        write_file(elsewhere, "mine\n");
        QVERIFY(QFile::link(elsewhere, f.path()));
        QString error;
        QVERIFY(!f.store->append(sample_run(QStringLiteral("1212121212121212"), T0), &error));
        QVERIFY2(error.startsWith(QStringLiteral("Historiken kunde inte skrivas: ")), qPrintable(error));
        QCOMPARE(read_file(elsewhere), QByteArray("mine\n"));
    }

    // The quick read of a run's line for the list agrees with the whole
    // read on every field it gives, whatever the texts hold; it refuses a
    // line with detections, and every line a crash cut short.
    void the_quick_summary_agrees_with_the_whole_read()
    {
        RunRecord r = sample_run(QStringLiteral("00ff00ff00ff00ff"), T0.addMSecs(123));
        for (int kind = 0; kind <= int(RunKind::Update); ++kind) {
            r.kind = RunKind(kind);
            r.outcome = Outcome(kind % 3);
            r.targets = {QStringLiteral("/a/\"q\"\\b}\n\t\u0001 😀 \u202e,;"), QString(), QStringLiteral("\"v\":1,")};
            r.status = QStringLiteral("status \"id\":\"x\" \\u0041 ✓ {\"type\":\"run\"}");
            const QByteArray line = to_line(r);
            const auto quick = quick_run_summary(line);
            QVERIFY2(quick, line.constData());
            const auto whole = parse_line(line).run;
            QVERIFY(whole);
            QCOMPARE(quick->id, whole->id);
            QCOMPARE(quick->started_ms, whole->started.toMSecsSinceEpoch());
            QCOMPARE(quick->ended_ms, whole->ended.toMSecsSinceEpoch());
            QCOMPARE(quick->kind, whole->kind);
            QCOMPARE(quick->outcome, whole->outcome);
            QCOMPARE(quick->targets, whole->targets);
            QCOMPARE(quick->status, whole->status);
            for (qsizetype cut = 1; cut < line.size(); ++cut)
                QVERIFY2(!quick_run_summary(line.left(cut)), line.left(cut).constData());
        }
        r.detections = {{NativePath::from_raw("/x"), QStringLiteral("S"), {}, {}}};
        QVERIFY(!quick_run_summary(to_line(r)));
        QVERIFY(!quick_run_summary(to_line(ActionRecord{T0, ActionKind::Deleted, NativePath::from_raw("/x"), {}, {}, {}})));
    }

    // Actions are records of their own; read back, each decides the state of
    // the detection it belongs to: the run it names, or else the latest run
    // that found the file and began before it.
    void actions_fold_into_the_detections()
    {
        Fixture f;
        const NativePath p = NativePath::from_raw("/home/anna/p.exe");
        const NativePath q = NativePath::from_raw("/home/anna/q \xff.exe");
        RunRecord first = sample_run(QStringLiteral("1111111111111111"), T0);
        first.detections = {{p, QStringLiteral("A"), {}, {}}, {q, QStringLiteral("B"), {}, {}}};
        RunRecord second = sample_run(QStringLiteral("2222222222222222"), T0.addDays(2));
        second.detections = {{p, QStringLiteral("A"), {}, {}}};
        RunRecord third = sample_run(QStringLiteral("3333333333333333"), T0.addDays(3));
        third.detections = {{q, QStringLiteral("B"), {}, {}}};
        const auto act = [&](ActionKind kind, const NativePath& path, const QDateTime& at, const QString& run = {},
                             const QString& item = {}) {
            QVERIFY(f.store->append(ActionRecord{at, kind, path, QStringLiteral("A"), item, run}));
        };
        QVERIFY(f.store->append(first));
        act(ActionKind::Quarantined, p, T0.addSecs(60), {}, QStringLiteral("item-p"));
        act(ActionKind::Deleted, q, T0.addSecs(70));
        // Restored elsewhere: the item tells which detection it was.
        act(ActionKind::Restored, NativePath::from_raw("/media/usb/p.exe"), T0.addDays(1), {}, QStringLiteral("item-p"));
        QVERIFY(f.store->append(second));
        QVERIFY(f.store->append(third));
        // Named by its run, the action goes to the first run, not the latest.
        act(ActionKind::RemovedFromQuarantine, q, T0.addDays(4), first.id);

        const auto contents = f.store->read();
        QCOMPARE(contents.runs.size(), 3);
        QCOMPARE(contents.actions.size(), 4);
        const auto state = [&](int run, int d) { return contents.runs[run].detections[d].state; };
        QCOMPARE(state(0, 0), DetectionState::Restored);
        QCOMPARE(contents.runs[0].detections[0].state_at, T0.addDays(1));
        QCOMPARE(state(0, 1), DetectionState::RemovedFromQuarantine);
        QCOMPARE(state(1, 0), DetectionState::InPlace); // found again after the restore
        QCOMPARE(state(2, 0), DetectionState::InPlace);
        // The one run read by its place in the file folds the same actions.
        qint64 second_offset = -1;
        f.store->for_each_line([&](qint64 offset, const QByteArray& line) {
            if (line.contains("2222222222222222"))
                second_offset = offset;
        });
        const auto one = f.store->run_at(second_offset, second.id);
        QVERIFY(one);
        QCOMPARE(one->detections.first().state, DetectionState::InPlace);
        QVERIFY(!f.store->run_at(second_offset, first.id)); // another run there: the file changed
    }

    // A last line torn by a crash, lines of garbage between records: they are
    // skipped with one console line, every whole record is read, and the
    // next record stands on a line of its own.
    void torn_and_garbage_lines_are_skipped()
    {
        Fixture f;
        QVERIFY(f.store->append(sample_run(QStringLiteral("aaaaaaaaaaaaaaaa"), T0)));
        append_raw(f.path(), QByteArrayLiteral("not json at all\n{\"type\":\"run\",\"id\":\"x\"}\n\x00\x01\xff\n[1,2]\n\n"));
        QVERIFY(f.store->append(sample_run(QStringLiteral("bbbbbbbbbbbbbbbb"), T0.addSecs(10))));
        const QByteArray whole = to_line(sample_run(QStringLiteral("cccccccccccccccc"), T0.addSecs(20)));
        append_raw(f.path(), whole.left(whole.size() / 2)); // the crash came mid-write
        {
            ConsoleCapture console;
            const auto contents = f.store->read();
            QCOMPARE(ids_of(contents.runs), (QStringList{QStringLiteral("aaaaaaaaaaaaaaaa"), QStringLiteral("bbbbbbbbbbbbbbbb")}));
            QCOMPARE(contents.skipped_lines, 5);
            QCOMPARE(console.lines().size(), 1);
            QVERIFY2(console.lines().first().contains(QStringLiteral("5 rader")), qPrintable(console.lines().first()));
        }
        QCOMPARE(f.store->last_run()->id, QStringLiteral("bbbbbbbbbbbbbbbb"));
        QVERIFY(f.store->append(sample_run(QStringLiteral("dddddddddddddddd"), T0.addSecs(30))));
        ConsoleCapture console;
        const auto contents = f.store->read();
        QCOMPARE(contents.runs.size(), 3);
        QCOMPARE(contents.runs.last().id, QStringLiteral("dddddddddddddddd"));
        QCOMPARE(contents.skipped_lines, 5);
    }

    // A file of nothing but garbage, an empty file, no file: nothing fatal,
    // nothing on record, and an append makes a readable file of it.
    void garbage_only_and_missing_files()
    {
        Fixture f;
        QCOMPARE(f.store->read().runs.size(), 0);
        QVERIFY(!f.store->last_run());
        QDir().mkpath(f.store->folder().to_qstring());
        QByteArray garbage;
        for (int i = 0; i < 200; ++i)
            garbage += QByteArray::number(i * 7919, 36).repeated(i % 13) + (i % 3 ? "\n" : "}{\"\n");
        write_file(f.path(), garbage);
        ConsoleCapture console;
        const auto contents = f.store->read();
        QCOMPARE(contents.runs.size(), 0);
        QVERIFY(contents.skipped_lines > 100);
        QCOMPARE(console.lines().size(), 1);
        QVERIFY(!f.store->last_run());
        QVERIFY(f.store->append(sample_run(QStringLiteral("eeeeeeeeeeeeeeee"), T0)));
        QCOMPARE(f.store->read().runs.size(), 1);
        QCOMPARE(f.store->last_run()->id, QStringLiteral("eeeeeeeeeeeeeeee"));
    }

    // The last scan is found from the end, past later updates and actions,
    // across the chunks the file is read backwards in.
    void the_last_scan_from_the_end()
    {
        Fixture f;
        RunRecord scan = sample_run(QStringLiteral("5555555555555555"), T0);
        scan.outcome = Outcome::Stopped;
        // A long line, longer than a chunk read backwards.
        for (int i = 0; i < 3000; ++i)
            scan.not_scanned << QStringLiteral("Filen kunde inte läsas: /srv/%1 (åtkomst nekad)").arg(i);
        QVERIFY(f.store->append(sample_run(QStringLiteral("4444444444444444"), T0.addSecs(-60))));
        QVERIFY(f.store->append(scan));
        RunRecord update = sample_run(QStringLiteral("6666666666666666"), T0.addSecs(60));
        update.kind = RunKind::Update;
        for (int i = 0; i < 2000; ++i) {
            update.id = QStringLiteral("%1").arg(0x7000000000000000ULL + quint64(i), 16, 16, QLatin1Char('0'));
            QVERIFY(f.store->append(update));
            QVERIFY(f.store->append(ActionRecord{T0.addSecs(70), ActionKind::Quarantined,
                                                 NativePath::from_raw("/x"), {}, {}, {}}));
        }
        const auto last = f.store->last_scan();
        QVERIFY(last);
        QCOMPARE(last->id, scan.id);
        QCOMPARE(last->outcome, Outcome::Stopped);
        QCOMPARE(last->not_scanned.size(), 3000);
        QCOMPARE(f.store->last_run()->kind, RunKind::Update);
    }

    // What lies after the last scan, long lines and a long line without its
    // end among them: the look from the end reads each byte at most twice
    // (once looked through, once as its line) and never more than its bound,
    // however long the tail.
    void the_last_scan_past_long_lines_data()
    {
        QTest::addColumn<qint64>("scan_line");   // bytes of the scan's own record, about
        QTest::addColumn<qint64>("unended");     // bytes of a last line without its end
        QTest::addColumn<bool>("found");
        const qint64 mib = 1 << 20;
        QTest::newRow("a long scan record") << 5 * mib << qint64(0) << true;
        QTest::newRow("a long line without its end") << qint64(0) << 6 * mib << true;
        QTest::newRow("both") << 3 * mib << 3 * mib << true;
        QTest::newRow("an end past the bound") << qint64(0) << HistoryStore::LAST_RUN_BOUND + 3 * mib << false;
    }
    void the_last_scan_past_long_lines()
    {
        QFETCH(qint64, scan_line);
        QFETCH(qint64, unended);
        QFETCH(bool, found);
        Fixture f;
        RunRecord scan = sample_run(QStringLiteral("5555555555555555"), T0);
        const QString reason = QStringLiteral("Filen kunde inte läsas: /srv/en lång väg till en fil (åtkomst nekad)");
        for (qint64 bytes = 0; bytes < scan_line; bytes += reason.toUtf8().size() + 3)
            scan.not_scanned << reason;
        QVERIFY(f.store->append(sample_run(QStringLiteral("4444444444444444"), T0.addSecs(-60))));
        QVERIFY(f.store->append(scan));
        RunRecord update = sample_run(QStringLiteral("6666666666666666"), T0.addSecs(60));
        update.kind = RunKind::Update;
        QVERIFY(f.store->append(update));
        // A torn record: the start of a run's line, its end never written.
        append_raw(f.path(), "{\"type\":\"run\",\"id\":\"7777777777777777\",\"status\":\"" + QByteArray(unended, 'x'));
        const qint64 size = QFileInfo(f.path()).size();
        const qint64 from_scan = size - read_file(f.path()).indexOf("5555555555555555");

        qint64 read = 0;
        const auto last = f.store->last_run(true, &read);
        QCOMPARE(bool(last), found);
        if (found) {
            QCOMPARE(last->id, scan.id);
            QCOMPARE(last->not_scanned.size(), scan.not_scanned.size());
            QVERIFY2(read <= 2 * from_scan + 64 * 1024, qPrintable(QStringLiteral("%1 of %2").arg(read).arg(size)));
        }
        QVERIFY2(read <= 2 * HistoryStore::LAST_RUN_BOUND + 64 * 1024, qPrintable(QString::number(read)));
        const auto any = f.store->last_run();
        QCOMPARE(bool(any), found);
        QVERIFY(!any || any->kind == RunKind::Update);
    }

    // Compaction drops what is older than the days kept, and the garbage
    // among it; keeps everything newer byte for byte; leaves a file with
    // nothing to drop untouched.
    void compaction_by_age()
    {
        Fixture f;
        const QDateTime now = T0.addDays(400);
        QVERIFY(f.store->append(sample_run(QStringLiteral("0000000000000001"), T0)));
        append_raw(f.path(), "torn {\"ty");
        QVERIFY(f.store->append(sample_run(QStringLiteral("0000000000000002"), now.addDays(-366))));
        QVERIFY(f.store->append(ActionRecord{now.addDays(-365).addSecs(-10), ActionKind::Deleted, NativePath::from_raw("/a"), {}, {}, {}}));
        QVERIFY(f.store->append(sample_run(QStringLiteral("0000000000000003"), now.addDays(-364))));
        QVERIFY(f.store->append(ActionRecord{now.addDays(-2), ActionKind::Quarantined, NativePath::from_raw("/b"), {}, {}, {}}));
        QVERIFY(f.store->append(sample_run(QStringLiteral("0000000000000004"), now.addDays(-1))));
        const QByteArray before = read_file(f.path());
        const qsizetype kept_from = before.indexOf("0000000000000003");
        const QByteArray kept = before.mid(before.lastIndexOf('\n', kept_from) + 1);

        const auto nothing = f.store->compact(500, now);
        QCOMPARE(nothing.dropped, 0);
        QVERIFY(!nothing.rewritten);
        QCOMPARE(read_file(f.path()), before);

        const auto result = f.store->compact(365, now);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QVERIFY(result.rewritten);
        QCOMPARE(result.dropped, 4); // two runs, an action, the torn line
        QCOMPARE(read_file(f.path()), kept);
        const auto contents = f.store->read();
        QCOMPARE(ids_of(contents.runs), (QStringList{QStringLiteral("0000000000000003"), QStringLiteral("0000000000000004")}));
        QCOMPARE(contents.actions.size(), 1);
        QVERIFY(!QFile::exists(f.store->folder().to_qstring() + QStringLiteral("/history.jsonl.new")));
        // Everything old: an empty file, still a history to append to.
        QVERIFY(f.store->compact(1, now.addDays(30)).rewritten);
        QCOMPARE(f.store->read().runs.size(), 0);
        QVERIFY(f.store->append(sample_run(QStringLiteral("0000000000000005"), now.addDays(30))));
        QCOMPARE(f.store->read().runs.size(), 1);
    }

    // Records dated after "now" (written while the clock was wrong) in the
    // order written: o is older than the days kept, n within them, f in the
    // future, g an unreadable line. A future one before an old one is as old
    // as it; one that no old record follows is kept.
    void compaction_with_future_dates_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("kept");
        QTest::newRow("one in the future first") << QStringLiteral("foon") << QStringLiteral("n");
        QTest::newRow("among the old") << QStringLiteral("ofogon") << QStringLiteral("n");
        QTest::newRow("between old and new") << QStringLiteral("ofgn") << QStringLiteral("fgn");
        QTest::newRow("among the kept") << QStringLiteral("onfn") << QStringLiteral("nfn");
        QTest::newRow("after the last old one") << QStringLiteral("oof") << QStringLiteral("f");
        QTest::newRow("all of them (the clock set back)") << QStringLiteral("fff") << QStringLiteral("fff");
        QTest::newRow("old after all of them") << QStringLiteral("ffo") << QString();
    }
    void compaction_with_future_dates()
    {
        QFETCH(QString, written);
        QFETCH(QString, kept);
        Fixture f;
        const QDateTime now = T0.addDays(400);
        QDir().mkpath(f.store->folder().to_qstring());
        write_file(f.path(), QByteArray());
        QStringList expected;
        for (int i = 0; i < written.size(); ++i) {
            const QString id = QStringLiteral("%1").arg(i + 1, 16, 10, QLatin1Char('0'));
            const QChar c = written.at(i);
            if (c == QLatin1Char('g')) {
                append_raw(f.path(), "{\"type\":\"run\",\"torn\n");
            } else {
                const QDateTime at = c == QLatin1Char('o') ? now.addDays(-40 - (written.size() - i))
                                     : c == QLatin1Char('n') ? now.addDays(-10 + i)
                                                             : now.addDays(300 + i);
                QVERIFY(f.store->append(sample_run(id, at)));
            }
            if (i >= written.size() - kept.size() && c != QLatin1Char('g'))
                expected << id;
        }
        const qsizetype lines_before = read_file(f.path()).count('\n');
        ConsoleCapture console;
        const auto result = f.store->compact(30, now);
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QCOMPARE(ids_of(f.store->read().runs), expected);
        QCOMPARE(result.dropped, int(written.size() - kept.size()));
        QCOMPARE(result.rewritten, result.dropped > 0);
        QCOMPARE(read_file(f.path()).count('\n'), lines_before - result.dropped);
    }

    // How long runs are kept: "history_days" in config.json, 365 unless it
    // holds a whole number of days in range; anything else is said once.
    void history_days_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("complaint");
        QTest::newRow("absent") << QByteArray("{}") << 365 << false;
        QTest::newRow("a month") << QByteArray(R"({"history_days": 30})") << 30 << false;
        QTest::newRow("one day") << QByteArray(R"({"history_days": 1})") << 1 << false;
        QTest::newRow("a century") << QByteArray(R"({"history_days": 36500})") << 36500 << false;
        QTest::newRow("zero") << QByteArray(R"({"history_days": 0})") << 365 << true;
        QTest::newRow("negative") << QByteArray(R"({"history_days": -7})") << 365 << true;
        QTest::newRow("too many") << QByteArray(R"({"history_days": 99999999999})") << 365 << true;
        QTest::newRow("a fraction") << QByteArray(R"({"history_days": 7.5})") << 365 << true;
        QTest::newRow("a text") << QByteArray(R"({"history_days": "30"})") << 365 << true;
    }
    void history_days()
    {
        QFETCH(QByteArray, config);
        QFETCH(int, days);
        QFETCH(bool, complaint);
        TempEnvironment env;
        write_file(QStringLiteral("config.json"), config);
        const Settings settings(Settings::StandardPaths{env.home() + QStringLiteral("/none"), env.home() + QStringLiteral("/none")});
        ConsoleCapture console;
        QCOMPARE(settings.get_history_days(), days);
        QCOMPARE(console.count_starting_with(QStringLiteral("Error in config: history_days is not a whole number of days "
                                                            "from 1 to 36500; 365 is used: ")),
                 complaint ? 1 : 0);
    }

    // A step that fails: the append says why and the file is as it was; a
    // compaction that fails leaves the old file whole and no temporary file.
    void a_failing_step_loses_nothing_data()
    {
        QTest::addColumn<int>("step");
        for (int s = int(HistoryStore::Step::AppendWrite); s <= int(HistoryStore::Step::CompactSyncFolder); ++s)
            QTest::newRow(qPrintable(QString::number(s))) << s;
    }
    void a_failing_step_loses_nothing()
    {
        QFETCH(int, step);
        Fixture f;
        const QDateTime now = T0.addDays(10);
        QVERIFY(f.store->append(sample_run(QStringLiteral("0000000000000001"), T0)));
        QVERIFY(f.store->append(sample_run(QStringLiteral("0000000000000002"), now)));
        const QByteArray before = read_file(f.path());
        f.store->fault_hook = [step](HistoryStore::Step s) { return int(s) != step; };
        const auto kind = HistoryStore::Step(step);
        if (kind <= HistoryStore::Step::AppendSync) {
            QString error;
            QVERIFY(!f.store->append(sample_run(QStringLiteral("0000000000000003"), now), &error));
            QVERIFY2(error.startsWith(QStringLiteral("Historiken kunde inte skrivas: ")), qPrintable(error));
            // Written but not synced: the record is there all the same.
            QCOMPARE(read_file(f.path()).startsWith(before), true);
        } else {
            const auto result = f.store->compact(5, now);
            QVERIFY(result.error.startsWith(QStringLiteral("Historiken kunde inte rensas: ")));
            QCOMPARE(result.rewritten, kind == HistoryStore::Step::CompactSyncFolder);
            QVERIFY(!QFile::exists(f.store->folder().to_qstring() + QStringLiteral("/history.jsonl.new")));
            const QStringList ids = ids_of(f.store->read().runs);
            QCOMPARE(ids.last(), QStringLiteral("0000000000000002"));
        }
    }

    // A kill -9 during a run (records before it, the run's messages half
    // observed) and at each step of an append and of a compaction: every
    // record written before is intact and the file reads on.
    void killed_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("step");
        QTest::newRow("during a run") << QStringLiteral("run") << -1;
        QTest::newRow("append: before the write") << QStringLiteral("append") << int(HistoryStore::Step::AppendWrite);
        QTest::newRow("append: before the sync") << QStringLiteral("append") << int(HistoryStore::Step::AppendSync);
        for (int s = int(HistoryStore::Step::CompactWrite); s <= int(HistoryStore::Step::CompactSyncFolder); ++s)
            QTest::newRow(qPrintable(QStringLiteral("compaction: step %1").arg(s))) << QStringLiteral("compact") << s;
    }
    void killed()
    {
        QFETCH(QString, mode);
        QFETCH(int, step);
        Fixture f;
        const QDateTime now = T0.addDays(100);
        QStringList earlier;
        for (int i = 0; i < 50; ++i) {
            RunRecord r = sample_run(QStringLiteral("%1").arg(i + 1, 16, 16, QLatin1Char('0')), T0.addDays(i * 2));
            r.detections = {{NativePath::from_raw("/home/anna/x\n\xff" + QByteArray::number(i)), QStringLiteral("S"), {}, {}}};
            QVERIFY(f.store->append(r));
            earlier << r.id;
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--killed"), mode, QString::number(step), f.store->folder().to_qstring(),
                     time_text(now)});
        QVERIFY(child.waitForFinished(60'000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        ConsoleCapture console;
        const auto contents = f.store->read();
        QCOMPARE(contents.skipped_lines, 0);
        QStringList expected = earlier;
        if (mode == QLatin1String("compact")) {
            // Either the old file or the new one, whole: the last 50 days kept.
            if (contents.runs.size() != earlier.size())
                expected = earlier.mid(25);
        } else if (mode == QLatin1String("append") && step == int(HistoryStore::Step::AppendSync)) {
            expected << QStringLiteral("ffffffffffffffff"); // written, then killed before the sync
        }
        QCOMPARE(ids_of(contents.runs), expected);
        for (const RunRecord& r : contents.runs)
            if (earlier.contains(r.id))
                QCOMPARE(r.detections.first().path.raw().left(13), QByteArray("/home/anna/x\n"));
        // And the history goes on.
        QVERIFY(f.store->append(sample_run(QStringLiteral("abcdefabcdefabcd"), now)));
        QCOMPARE(f.store->read().runs.size(), expected.size() + 1);
        QVERIFY(f.store->compact(30, now).error.isEmpty());
    }
};

// The child of `killed`: appends, records or compacts, and is killed at the step.
static int killed(char** argv, int argc)
{
    if (argc < 6)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[2]);
    const int step = std::atoi(argv[3]);
    auto store = std::make_shared<HistoryStore>(NativePath::from_raw(argv[4]));
    const QDateTime now = time_from_text(QString::fromLatin1(argv[5]));
    store->fault_hook = [step](HistoryStore::Step s) {
        if (int(s) == step)
            ::kill(::getpid(), SIGKILL);
        return true;
    };
    if (mode == QLatin1String("run")) {
        RunRecorder recorder(store);
        recorder.begin({RunKind::FolderScan, Origin::Window, {QStringLiteral("/home")}, QStringLiteral("clamd"), {}}, now);
        recorder.observe(found("/home/y", QStringLiteral("S")));
        recorder.observe(QueueMessage::make(MessageKind::Status, QStringLiteral("Skannar mapp: /home")));
        ::kill(::getpid(), SIGKILL);
    } else if (mode == QLatin1String("append")) {
        store->append(sample_run(QStringLiteral("ffffffffffffffff"), now));
    } else {
        store->compact(50, now);
    }
    return 0; // not reached
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--killed") == 0)
        return killed(argv, argc);
    QCoreApplication app(argc, argv);
    TestHistory test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_history.moc"
#include "utils/text_safety.h"
