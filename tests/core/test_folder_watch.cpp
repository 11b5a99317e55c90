// The watch of folders with real files and the real daemon: each file
// scanned once when it is complete, however it arrives, each detection told
// once, nothing missed; what the settings leave out, what is too large, a
// folder that goes and comes back, and more changes than the queue holds.
#include "config/settings.h"
#include "quarantine/quarantine_store.h"
#include "scanner/clamd_engine.h"
#include "support/scan_support.h"
#include "watch/folder_watch.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <memory>
#include <thread>

using namespace scan_support;

namespace {

const QString REAL_CLAMSCAN = QStringLiteral("/usr/bin/clamscan");
constexpr int GENEROUS_MS = 120'000;

// The anti-virus test file, spelt in two halves so that no source or binary
// of the tests is one.
QByteArray eicar()
{
    return QByteArray("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-") + QByteArray("ANTIVIRUS-TEST-FILE!$H+H*");
}
QString eicar_signature() { return QStringLiteral("Talvik.Test.Eicar.UNOFFICIAL"); }

QString kind_text(const WatchResult& r)
{
    switch (r.kind) {
    case WatchResult::Kind::Clean:
        return QStringLiteral("clean");
    case WatchResult::Kind::Detection:
        return QStringLiteral("found ") + r.detail;
    case WatchResult::Kind::NotScanned:
        return QStringLiteral("not scanned: ") + r.detail;
    }
    return {};
}

bool run(const QString& program, const QStringList& arguments, const QString& folder = {})
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    return process.waitForFinished(GENEROUS_MS) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

} // namespace

class TestFolderWatch : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnvironment> env_;
    std::shared_ptr<ClamdEngine> engine_;
    ClamdEngine::Tools tools_;
    std::unique_ptr<FolderWatch> watch_;
    QString watched_;
    QHash<QString, QStringList> results_; // per path, in the order told
    QStringList said_;
    int round_ = 0;

    FolderWatch::Options options(const QStringList& folders)
    {
        FolderWatch::Options o;
        o.folders = folders;
        o.engine = engine_;
        o.tools = tools_;
        o.database_dir = Settings::default_database_dir();
        o.retry_ms = 200;
        return o;
    }
    void start(FolderWatch::Options o)
    {
        watch_ = std::make_unique<FolderWatch>(std::move(o));
        connect(watch_.get(), &FolderWatch::result, this,
                [this](const WatchResult& r) { results_[r.path] << kind_text(r); }, Qt::QueuedConnection);
        connect(watch_.get(), &FolderWatch::said, this, [this](const QString& text) { said_ << text; },
                Qt::QueuedConnection);
        watch_->start();
    }
    // A clean file written last: once it is told and nothing waits, what
    // came before it has had its turn and been told.
    bool settled(const QString& folder)
    {
        const QString sentinel = folder + QStringLiteral("/zz-sentinel-%1.txt").arg(++round_);
        write_file(sentinel, "sentinel");
        const bool done = QTest::qWaitFor([&] { return results_.contains(sentinel) && watch_->idle(); }, GENEROUS_MS);
        QCoreApplication::processEvents();
        return done;
    }
    int said_count(const QString& pattern) const
    {
        int n = 0;
        for (const QString& s : said_)
            n += matches(s, pattern) ? 1 : 0;
        return n;
    }
    QHash<QString, QStringList> results_without_sentinels() const
    {
        QHash<QString, QStringList> out;
        for (auto it = results_.begin(); it != results_.end(); ++it)
            if (!it.key().contains(QLatin1String("zz-sentinel-")))
                out.insert(it.key(), it.value());
        return out;
    }
    QString dump() const
    {
        QStringList lines;
        for (auto it = results_.begin(); it != results_.end(); ++it)
            lines << it.key() + QStringLiteral(" => ") + it.value().join(QStringLiteral(" | "));
        lines.sort();
        return (lines + said_).join('\n');
    }

private slots:
    void initTestCase()
    {
        const auto tools = ClamdEngine::locate(REAL_CLAMSCAN);
        if (!tools)
            QSKIP("clamd is not installed");
        tools_ = *tools;
        env_ = std::make_unique<TempEnvironment>();
        write_signature_db(Settings::default_database_dir());
        write_file(Settings::default_database_dir() + QStringLiteral("/eicar.ndb"),
                   "Talvik.Test.Eicar:0:0:" + eicar().toHex() + "\n");
        engine_ = std::make_shared<ClamdEngine>(Settings::user_dir());
    }
    void init()
    {
        results_.clear();
        said_.clear();
        watched_ = env_->work() + QStringLiteral("/watched-%1").arg(++round_);
        QDir().mkpath(watched_);
    }
    void cleanup()
    {
        watch_.reset();
        QCoreApplication::processEvents(); // what it told last goes to this test
    }
    void cleanupTestCase()
    {
        watch_.reset();
        engine_.reset();
        env_.reset();
    }

    // Each way a file arrives; the expected verdict per file, by its path
    // below the watched folder.
    void arrivals_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("expected"); // "name => verdict"
        const QString sig = reported_signature();
        QTest::newRow("written and closed") << "written" << QStringList{"a.txt => found " + sig, "clean.txt => clean"};
        QTest::newRow("written slowly in pieces") << "pieces" << QStringList{"slow.bin => found " + sig};
        QTest::newRow("moved in from another folder") << "moved" << QStringList{"moved.com => found " + eicar_signature()};
        QTest::newRow("moved in from another file system") << "other fs" << QStringList{"shm.txt => found " + sig};
        QTest::newRow("partial download renamed") << "partial" << QStringList{"setup.zip => found " + sig};
        QTest::newRow("new subfolder with files")
            << "subfolder"
            << QStringList{"new/one.txt => found " + sig, "new/deeper/two.com => found " + eicar_signature(),
                           "new/deeper/three.txt => clean"};
        QTest::newRow("folder with files moved in")
            << "folder moved" << QStringList{"came/x.txt => found " + sig, "came/y/z.txt => clean"};
        QTest::newRow("excluded name") << "excluded" << QStringList{};
        QTest::newRow("over the size limit")
            << "large" << QStringList{"large.bin => not scanned: större än gränsen 1 MB i Inställningar"};
        QTest::newRow("burst of writes to one file") << "burst" << QStringList{"burst.txt => found " + sig};
    }
    void arrivals()
    {
        QFETCH(QString, how);
        QFETCH(QStringList, expected);
        FolderWatch::Options o = options({watched_});
        o.settings.exclude = QStringList{QStringLiteral("*.skip")};
        o.settings.max_file_mb = 1;
        start(std::move(o));
        const QString w = watched_ + QLatin1Char('/');
        const QString outside = env_->work() + QStringLiteral("/outside-%1").arg(round_);
        QDir().mkpath(outside);

        if (how == QLatin1String("written")) {
            write_file(w + "a.txt", "x " + marker());
            write_file(w + "clean.txt", "nothing here");
        } else if (how == QLatin1String("pieces")) {
            QFile file(w + "slow.bin");
            QVERIFY(file.open(QIODevice::WriteOnly));
            for (const QByteArray& piece : {QByteArray("first piece "), QByteArray("second piece "), marker()}) {
                file.write(piece);
                file.flush();
                QTest::qWait(300);
            }
            file.close();
        } else if (how == QLatin1String("moved")) {
            write_file(outside + "/moved.com", eicar());
            QVERIFY(QFile::rename(outside + "/moved.com", w + "moved.com"));
        } else if (how == QLatin1String("other fs")) {
            QTemporaryDir shm(QStringLiteral("/dev/shm/talvik-watch-XXXXXX"));
            QVERIFY(shm.isValid());
            write_file(shm.path() + "/shm.txt", marker());
            QVERIFY(run(QStringLiteral("mv"), {shm.path() + "/shm.txt", w + "shm.txt"}));
        } else if (how == QLatin1String("partial")) {
            QFile file(w + "setup.zip.part");
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("PK " + marker());
            file.close(); // closed, still not whole
            QTest::qWait(200);
            QVERIFY(QFile::rename(w + "setup.zip.part", w + "setup.zip"));
        } else if (how == QLatin1String("subfolder")) {
            QVERIFY(QDir().mkpath(w + "new/deeper"));
            write_file(w + "new/one.txt", marker());
            write_file(w + "new/deeper/two.com", eicar());
            write_file(w + "new/deeper/three.txt", "clean");
        } else if (how == QLatin1String("folder moved")) {
            QDir().mkpath(outside + "/came/y");
            write_file(outside + "/came/x.txt", marker());
            write_file(outside + "/came/y/z.txt", "clean");
            QVERIFY(QFile::rename(outside + "/came", w + "came"));
        } else if (how == QLatin1String("excluded")) {
            write_file(w + "left.skip", marker());
        } else if (how == QLatin1String("large")) {
            write_file(w + "large.bin", QByteArray(2 * 1024 * 1024, 'a') + marker());
        } else if (how == QLatin1String("burst")) {
            // Written five times over before the engine is free for it: the
            // engine is given other work first.
            for (int i = 0; i < 5; ++i)
                write_file(w + "burst.txt", QByteArray::number(i) + ' ' + marker());
        }

        QVERIFY2(settled(watched_), qPrintable(dump()));
        QStringList got;
        const auto all = results_without_sentinels();
        for (auto it = all.begin(); it != all.end(); ++it) {
            const QString name = it.key().mid(w.size());
            if (how == QLatin1String("burst")) {
                // The writes may meet a scan under way: the verdict of what
                // was rewritten under it is dropped and the file scanned
                // again; a write after a verdict is a change of its own. At
                // most two verdicts, the last of the last content.
                QVERIFY2(it.value().size() <= 2, qPrintable(dump()));
                got << name + " => " + it.value().last();
            } else {
                for (const QString& verdict : it.value())
                    got << name + " => " + verdict;
            }
        }
        got.sort();
        expected.sort();
        QVERIFY2(got == expected, qPrintable(dump()));
    }

    // The quarantine store and the program's own folder are never
    // watched, even inside a watched folder.
    void own_folders_never_watched()
    {
        const QString home = env_->home();
        const QString quarantine = QuarantineStore::default_folder().to_qstring();
        QDir().mkpath(quarantine);
        start(options({home}));
        write_file(quarantine + "/held.bin", marker());
        write_file(Settings::user_dir() + "/own.txt", marker());
        QDir().mkpath(quarantine + "/later");
        write_file(quarantine + "/later/held2.bin", eicar());
        write_file(home + "/visible.txt", marker());
        QVERIFY2(settled(home), qPrintable(dump()));
        const auto all = results_without_sentinels();
        QCOMPARE(all.keys(), QStringList{home + "/visible.txt"});
        QCOMPARE(all.value(home + "/visible.txt"), QStringList{"found " + reported_signature()});
    }

    // Thousands of files at once, more than the queue holds or fewer: each
    // scanned once, each detection told once; an overflow is said and the
    // folder walked.
    void many_files_at_once_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("queue_limit");
        QTest::newRow("10 000 unpacked, queue of 4096") << 10'000 << 4096;
        QTest::newRow("2 000 unpacked, queue of 50") << 2'000 << 50;
    }
    void many_files_at_once()
    {
        QFETCH(int, files);
        QFETCH(int, queue_limit);
        const QString source = env_->work() + QStringLiteral("/source-%1").arg(round_);
        for (int i = 0; i < files; ++i) {
            const QString folder = source + QStringLiteral("/d%1").arg(i / 500);
            if (i % 500 == 0)
                QDir().mkpath(folder);
            QByteArray content = "file " + QByteArray::number(i);
            if (i == 17)
                content += marker();
            if (i == files - 3)
                content = eicar();
            write_file(folder + QStringLiteral("/f%1.txt").arg(i), content);
        }
        const QString archive = env_->work() + QStringLiteral("/tree-%1.tar").arg(round_);
        QVERIFY(run(QStringLiteral("tar"), {"-cf", archive, "-C", source, "."}));
        FolderWatch::Options o = options({watched_});
        o.queue_limit = queue_limit;
        start(std::move(o));
        QVERIFY(run(QStringLiteral("tar"), {"-xf", archive, "-C", watched_}));
        QVERIFY2(QTest::qWaitFor([&] { return results_.size() >= files; }, GENEROUS_MS), qPrintable(said_.join('\n')));
        QVERIFY2(settled(watched_), qPrintable(said_.join('\n')));
        const auto all = results_without_sentinels();
        QCOMPARE(all.size(), files);
        int found = 0;
        for (auto it = all.begin(); it != all.end(); ++it) {
            QVERIFY2(it.value().size() == 1, qPrintable(it.key() + ": " + it.value().join(" | ")));
            found += it.value().first().startsWith(QLatin1String("found ")) ? 1 : 0;
        }
        QCOMPARE(found, 2);
        QCOMPARE(all.value(watched_ + "/d0/f17.txt"), QStringList{"found " + reported_signature()});
        QCOMPARE(all.value(watched_ + QStringLiteral("/d%1/f%2.txt").arg((files - 3) / 500).arg(files - 3)),
                 QStringList{"found " + eicar_signature()});
        if (queue_limit < files / 10)
            QVERIFY2(said_count(FolderWatch::QUEUE_OVERFLOW.arg(watched_)) >= 1, qPrintable(said_.join('\n')));
    }

    // A watched folder deleted is said once; once it is back, what arrives
    // there is scanned.
    void deleted_folder_comes_back()
    {
        start(options({watched_}));
        write_file(watched_ + "/before.txt", marker());
        QVERIFY2(QTest::qWaitFor([&] { return results_.contains(watched_ + "/before.txt"); }, GENEROUS_MS),
                 qPrintable(dump()));
        QVERIFY(QDir(watched_).removeRecursively());
        const QString lost = FolderWatch::FOLDER_LOST.arg(watched_);
        const QString back = FolderWatch::FOLDER_BACK.arg(watched_);
        QVERIFY2(QTest::qWaitFor([&] { return said_.contains(lost); }, GENEROUS_MS), qPrintable(dump()));
        QTest::qWait(1000); // several looks for it while it is gone
        QVERIFY(QDir().mkpath(watched_));
        QVERIFY2(QTest::qWaitFor([&] { return said_.contains(back); }, GENEROUS_MS), qPrintable(dump()));
        QDir().mkpath(watched_ + "/sub");
        write_file(watched_ + "/sub/after.com", eicar());
        QVERIFY2(settled(watched_), qPrintable(dump()));
        QCOMPARE(said_.count(lost), 1);
        QCOMPARE(said_.count(back), 1);
        QCOMPARE(results_.value(watched_ + "/before.txt"), QStringList{"found " + reported_signature()});
        QCOMPARE(results_.value(watched_ + "/sub/after.com"), QStringList{"found " + eicar_signature()});
    }

    // A file changed while the engine reads it is scanned again after,
    // once: the last verdict is of its last content.
    void changed_during_its_scan()
    {
        start(options({watched_}));
        // The engine loaded first, so that the first scan is under way
        // when the file changes.
        QVERIFY2(settled(watched_), qPrintable(dump()));
        const QString path = watched_ + "/changing.bin";
        QByteArray big(30 * 1024 * 1024, '\0');
        for (qsizetype i = 0; i < big.size(); i += 4096)
            big[i] = static_cast<char>(i / 4096);
        write_file(path, big);
        // Replaced whole, as editors save: the scan under way reads the old content.
        write_file(path + ".new", big + marker());
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(path + ".new", path));
        const QString found = "found " + reported_signature();
        QVERIFY2(QTest::qWaitFor([&] { return results_.value(path).contains(found); }, GENEROUS_MS),
                 qPrintable(dump()));
        QVERIFY2(settled(watched_), qPrintable(dump()));
        const QStringList got = results_.value(path);
        QVERIFY2(!got.isEmpty() && got.size() <= 2, qPrintable(dump()));
        QCOMPARE(got.last(), "found " + reported_signature());
        QCOMPARE(got.count("found " + reported_signature()), 1);
    }
};

QTEST_GUILESS_MAIN(TestFolderWatch)
#include "test_folder_watch.moc"
