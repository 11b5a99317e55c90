// The quarantine on Windows, run under Wine: files moved in and restored with
// their bytes, read-only attribute and times; a restore never replaces a
// file; a file held open without sharing stays where it is; and a step that
// fails, or a process ended outright at a step, leaves the original or one
// whole item.
#include "windows_support.h"

#include "quarantine/quarantine_store.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>
#include <windows.h>

using namespace windows_support;
using file_ops::NativePath;
using Step = QuarantineStore::Step;
using Result = QuarantineStore::Outcome::Result;

namespace {

QByteArray random_bytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& c : bytes)
        c = static_cast<char>(generator.bounded(256));
    return bytes;
}

QByteArray sha_of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

bool write_file(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool read_only(const QString& path)
{
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

void set_read_only(const QString& path)
{
    const auto* wide = reinterpret_cast<const wchar_t*>(path.utf16());
    SetFileAttributesW(wide, GetFileAttributesW(wide) | FILE_ATTRIBUTE_READONLY);
}

struct Fixture {
    TempProfile profile;
    QTemporaryDir files;
    QuarantineStore store{NativePath::from_qstring(QDir::toNativeSeparators(profile.profile() + QStringLiteral("/quarantine")))};

    QString file(const QString& name) const { return QDir::toNativeSeparators(files.path() + QLatin1Char('/') + name); }
    static QuarantineStore::Detection detection(const QString& path)
    {
        QuarantineStore::Detection d;
        d.path = NativePath::from_qstring(path);
        d.signature = QStringLiteral("Win.Test.Sample");
        d.signature_versions = {QStringLiteral("daily 27500")};
        return d;
    }
    // The item files in the store (its lock aside), once its removals in the
    // background are done.
    QStringList store_files()
    {
        store.wait_for_removals();
        QStringList names = QDir(store.folder().to_qstring()).entryList({QStringLiteral("*.bin"), QStringLiteral("*.json"), QStringLiteral("*.tmp"), QStringLiteral("*.leaving")}, QDir::Files);
        names.sort();
        return names;
    }
};

// The item of `path` moved in, for a step of its restore; empty when the
// move failed (its message is printed).
QString moved_in(Fixture& f, const QString& path)
{
    const auto moved = f.store.move_in(Fixture::detection(path));
    if (!moved.ok())
        qWarning("%s", qPrintable(moved.message));
    return moved.ok() ? moved.item_id : QString();
}

// Exactly one of the two: the original in place with its bytes, or one item
// whose restore gives them back; and no rest in the store.
void check_one_whole(Fixture& f, const QString& path, const QByteArray& sha)
{
    const QList<QuarantineItem> items = f.store.items();
    QStringList expected;
    for (const QuarantineItem& item : items)
        expected << item.id + QStringLiteral(".bin") << item.id + QStringLiteral(".json");
    expected.sort();
    QCOMPARE(f.store_files(), expected);
    if (QFileInfo::exists(path)) {
        QCOMPARE(sha_of(path), sha);
        QCOMPARE(items.size(), 0);
        return;
    }
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().state, QuarantineItem::State::Stored);
    const auto back = f.store.restore(items.first().id);
    QVERIFY2(back.ok(), qPrintable(back.message));
    QCOMPARE(sha_of(path), sha);
}

void steps_data()
{
    QTest::addColumn<int>("step");
    for (int s = int(Step::Open); s <= int(Step::Cleanup); ++s)
        QTest::newRow(qPrintable(QuarantineStore::step_name(Step(s)))) << s;
}

}

class TestWindowsQuarantine : public QObject {
    Q_OBJECT

private slots:
    void moved_in_and_restored_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("readonly");
        QTest::newRow("plain") << QStringLiteral("faktura.pdf") << random_bytes(100'000, 1) << false;
        QTest::newRow("Swedish, spaces and punctuation")
            << QStringLiteral("Hämtade filer\\räkning – 2026; kopia 'å' #1.exe")
            << random_bytes(5'000, 2) << false;
        QTest::newRow("read-only") << QStringLiteral("skrivskyddad.dll") << random_bytes(70'000, 3) << true;
        // Runs of zeros longer than a block, and a zero tail.
        QTest::newRow("zeros inside and at the end")
            << QStringLiteral("glesa.img") << random_bytes(200'000, 4) + QByteArray(3 * 1024 * 1024, '\0') + random_bytes(10, 5)
                                  + QByteArray(300'000, '\0')
            << false;
        QTest::newRow("empty") << QStringLiteral("tom.txt") << QByteArray() << false;
    }
    void moved_in_and_restored()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, readonly);
        Fixture f;
        const QString path = f.file(name);
        QVERIFY(write_file(path, content));
        const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1700000000000LL, Qt::UTC);
        {
            QFile touch(path);
            QVERIFY(touch.open(QIODevice::ReadWrite));
            QVERIFY(touch.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        if (readonly)
            set_read_only(path);
        const QByteArray sha = sha_of(path);

        const auto moved = f.store.move_in(Fixture::detection(path));
        QVERIFY2(moved.ok(), qPrintable(moved.message));
        QVERIFY(!QFileInfo::exists(path));
        const QList<QuarantineItem> items = f.store.items();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().original_path.to_qstring(), path);
        QCOMPARE(items.first().sha256, sha);
        QCOMPARE(items.first().size, content.size());
        // The stored bytes are not the file's: no scanner sees it there.
        QFile data(f.store.folder().to_qstring() + QLatin1Char('\\') + items.first().id + QStringLiteral(".bin"));
        QVERIFY(data.open(QIODevice::ReadOnly));
        const QByteArray stored = data.readAll();
        data.close();
        QCOMPARE(stored.size(), content.size());
        if (!content.isEmpty())
            QVERIFY(!stored.contains(content.left(64)));

        const auto back = f.store.restore(moved.item_id);
        QVERIFY2(back.ok(), qPrintable(back.message));
        QCOMPARE(sha_of(path), sha);
        QCOMPARE(QFileInfo(path).lastModified().toUTC(), modified);
        QCOMPARE(read_only(path), readonly);
        QVERIFY(f.store.items().isEmpty());
        QVERIFY(f.store_files().isEmpty());
        if (readonly)
            SetFileAttributesW(reinterpret_cast<const wchar_t*>(path.utf16()), FILE_ATTRIBUTE_NORMAL);
    }

    // A file where the original was is never replaced; the name offered
    // beside it is free and takes the restore.
    void restore_never_overwrites()
    {
        Fixture f;
        const QString path = f.file(QStringLiteral("rapport.docx"));
        const QByteArray content = random_bytes(40'000, 6);
        QVERIFY(write_file(path, content));
        const auto moved = f.store.move_in(Fixture::detection(path));
        QVERIFY2(moved.ok(), qPrintable(moved.message));
        QVERIFY(write_file(path, QByteArrayLiteral("a new file of the same name")));

        const auto refused = f.store.restore(moved.item_id);
        QCOMPARE(refused.result, Result::TargetExists);
        QCOMPARE(refused.suggestion.to_qstring(), f.file(QStringLiteral("rapport (återställd).docx")));
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("a new file of the same name"));
        kept.close();
        QCOMPARE(f.store.items().size(), 1);

        const auto placed = f.store.restore(moved.item_id, refused.suggestion);
        QVERIFY2(placed.ok(), qPrintable(placed.message));
        QFile back(refused.suggestion.to_qstring());
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), content);
    }

    // Held open by another program without sharing: the move cannot read or
    // remove it, says so, and the file and the store stay as they were.
    void a_file_in_use_stays()
    {
        Fixture f;
        const QString path = f.file(QStringLiteral("i bruk.exe"));
        const QByteArray content = random_bytes(20'000, 7);
        QVERIFY(write_file(path, content));
        const HANDLE held = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ, 0, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
        const auto outcome = f.store.move_in(Fixture::detection(path));
        CloseHandle(held);
        QVERIFY(!outcome.ok());
        QVERIFY(!outcome.message.isEmpty());
        QCOMPARE(sha_of(path), QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        QVERIFY(f.store.items().isEmpty());
        QVERIFY(f.store_files().isEmpty());
    }

    void a_failing_step_data() { steps_data(); }
    void a_failing_step()
    {
        QFETCH(int, step);
        Fixture f;
        const QString path = f.file(QStringLiteral("steg för steg.bin"));
        QVERIFY(write_file(path, random_bytes(3 * 1024 * 1024 + 17, 8)));
        const QByteArray sha = sha_of(path);
        const bool restoring = step >= int(Step::MarkRestoring);
        const QString item_id = restoring ? moved_in(f, path) : QString();
        QVERIFY(!restoring || !item_id.isEmpty());
        f.store.fault_hook = [step](Step s) { return int(s) != step; };
        const auto outcome = restoring ? f.store.restore(item_id) : f.store.move_in(Fixture::detection(path));
        f.store.fault_hook = {};
        const bool undoable = restoring ? step <= int(Step::Place) : step <= int(Step::RemoveSource);
        QCOMPARE(outcome.ok(), !undoable);
        f.store.recover();
        check_one_whole(f, path, sha);
    }

    // The process ended outright at each step (TerminateProcess, as a crash
    // or a forced end would): the next start's recovery leaves the original
    // or one whole item.
    void ended_at_a_step_data() { steps_data(); }
    void ended_at_a_step()
    {
        QFETCH(int, step);
        Fixture f;
        const QString path = f.file(QStringLiteral("avbruten.bin"));
        QVERIFY(write_file(path, random_bytes(2 * 1024 * 1024 + 5, 9)));
        const QByteArray sha = sha_of(path);
        const bool restoring = step >= int(Step::MarkRestoring);
        const QString item_id = restoring ? moved_in(f, path) : QString();
        QVERIFY(!restoring || !item_id.isEmpty());
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--ended-at"), QString::number(step), f.store.folder().to_qstring(), path, item_id});
        QVERIFY2(child.waitForStarted(60'000), qPrintable(child.errorString()));
        // Under Wine a wait may return early while the child is still
        // ending: waited for in slices until it has ended.
        QDeadlineTimer deadline(120'000);
        while (child.state() != QProcess::NotRunning && !deadline.hasExpired())
            child.waitForFinished(1000);
        QVERIFY2(child.state() == QProcess::NotRunning, qPrintable(child.errorString()));
        QCOMPARE(child.exitCode(), 77); // it ended at the step
        f.store.recover();
        check_one_whole(f, path, sha);
    }
};

// The child of ended_at_a_step: runs the operation and ends itself at the step.
static int ended_at(const QStringList& args)
{
    const int step = args.at(2).toInt();
    QuarantineStore store(NativePath::from_qstring(args.at(3)));
    store.fault_hook = [step](Step s) {
        if (int(s) == step)
            TerminateProcess(GetCurrentProcess(), 77);
        return true;
    };
    if (step >= int(Step::MarkRestoring))
        store.restore(args.at(5));
    else
        store.move_in(Fixture::detection(args.at(4)));
    return 0; // a step that was never reached
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 6 && args.at(1) == QLatin1String("--ended-at"))
        return ended_at(args);
    TestWindowsQuarantine test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_windows_quarantine.moc"
