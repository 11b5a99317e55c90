// The history on Windows, run under Wine: records appended and synced in the
// user profile's folder, names of any UTF-16 back exactly, a torn last line
// skipped, the last scan from the end, and compaction renaming the new file
// over the old one while another reader has it open.
#include "windows_support.h"

#include "account/run_account.h"
#include "history/history_store.h"
#include "history/run_recorder.h"
#include "quarantine/detection.h"

#include <QFile>
#include <QtTest>

using namespace windows_support;
using namespace history;
using file_ops::NativePath;

namespace {

const QDateTime T0 = QDateTime(QDate(2026, 6, 1), QTime(10, 0), Qt::UTC);

RunRecord run_at(const QString& id, const QDateTime& started)
{
    RunRecord r;
    r.id = id;
    r.started = started;
    r.ended = started.addSecs(4);
    r.kind = RunKind::FolderScan;
    r.targets = {QStringLiteral("C:\\Users\\anna\\Hämtade filer")};
    r.engine = QStringLiteral("clamscan");
    r.outcome = Outcome::Done;
    r.status = QStringLiteral("Skanning av mapp klar: C:\\Users\\anna\\Hämtade filer");
    return r;
}

}

class TestWindowsHistory : public QObject {
    Q_OBJECT

private slots:
    // A run recorded from its messages, in the profile's folder: the path of
    // the detection comes back as the same UTF-16, a lone surrogate included.
    void a_run_on_record_in_the_profile()
    {
        TempProfile profile;
        auto store = std::make_shared<HistoryStore>(HistoryStore::default_folder());
        QVERIFY(store->file().to_qstring().startsWith(profile.profile()));
        QString name = QStringLiteral("C:\\Users\\anna\\Hämtade filer\\fil \"q\",;=x ");
        name += QChar(0xD800); // a name Windows allows and UTF-8 cannot hold
        name += QStringLiteral(".exe");
        const NativePath path = NativePath::from_qstring(name);
        RunRecorder recorder(store);
        recorder.begin({RunKind::FolderScan, Origin::Schedule, {QStringLiteral("C:\\Users\\anna")}, QStringLiteral("clamscan"), {}});
        recorder.observe(detection::message(QStringLiteral("[10:00:00] INFECTED: x - Eicar"), path, QStringLiteral("Eicar")));
        // The run ends with its account.
        auto run = std::make_shared<account::RunAccount>(account::Kind::Folder,
                                                         QList<QByteArray>{NativePath::from_qstring(QStringLiteral("C:\\Users\\anna")).raw()},
                                                         QStringLiteral("clamscan"));
        run->threat(path, QStringLiteral("Eicar"), 68);
        run->close(10);
        QVERIFY(recorder.observe(QueueMessage::run_end(run)));
        const auto contents = store->read();
        QCOMPARE(contents.runs.size(), 1);
        QCOMPARE(contents.runs.first().origin, Origin::Schedule);
        QCOMPARE(contents.runs.first().detections.first().path.raw(), path.raw());
        QCOMPARE(store->last_scan()->id, contents.runs.first().id);
    }

    // A line cut short is skipped; the next record starts a line of its own.
    void a_torn_line_is_skipped()
    {
        TempProfile profile;
        HistoryStore store(HistoryStore::default_folder());
        QVERIFY(store.append(run_at(QStringLiteral("0000000000000001"), T0)));
        {
            QFile f(store.file().to_qstring());
            QVERIFY(f.open(QIODevice::Append));
            f.write("{\"type\":\"run\",\"id\":\"00");
        }
        QVERIFY(store.append(run_at(QStringLiteral("0000000000000002"), T0.addSecs(9))));
        const auto contents = store.read();
        QCOMPARE(contents.runs.size(), 2);
        QCOMPARE(contents.skipped_lines, 1);
        QCOMPARE(store.last_scan()->id, QStringLiteral("0000000000000002"));
    }

    // Windows renames over no open file: while another instance holds the
    // history open for reading, compaction says why it could not, the file
    // stays whole and readable; once it is closed, compaction goes through
    // in one rename.
    void compaction_while_a_reader_holds_the_file()
    {
        TempProfile profile;
        HistoryStore store(HistoryStore::default_folder());
        for (int i = 0; i < 10; ++i)
            QVERIFY(store.append(run_at(QStringLiteral("%1").arg(i + 1, 16, 16, QLatin1Char('0')), T0.addDays(i * 10))));
        const QByteArray before = read_bytes(store.file().to_qstring());
        QFile reader;
        QVERIFY(store.open_for_reading(reader));
        const QByteArray first = reader.readLine();
        const auto held = store.compact(45, T0.addDays(100));
        QVERIFY2(held.error.startsWith(QStringLiteral("Historiken kunde inte rensas: ")), qPrintable(held.error));
        QVERIFY(!held.rewritten);
        QCOMPARE(read_bytes(store.file().to_qstring()), before);
        QVERIFY(!QFile::exists(store.folder().to_qstring() + QStringLiteral("\\history.jsonl.new")));
        QVERIFY(parse_line(first.chopped(1)).run);
        QCOMPARE(reader.readAll().count('\n'), 9); // the old file, whole
        reader.close();
        const auto result = store.compact(45, T0.addDays(100));
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QVERIFY(result.rewritten);
        QCOMPARE(result.dropped, 6);
        const auto contents = store.read();
        QCOMPARE(contents.runs.size(), 4);
        QCOMPARE(contents.runs.first().id, QStringLiteral("0000000000000007"));
        QVERIFY(store.append(run_at(QStringLiteral("00000000000000ff"), T0.addDays(101))));
        QCOMPARE(store.read().runs.size(), 5);
    }
};

QTEST_GUILESS_MAIN(TestWindowsHistory)
#include "test_windows_history.moc"
