// One verdict on both engines: the same tree, scanned by the classic scanner
// and by the program's own walk over the daemon, gives the same detections,
// warnings and counts, and nothing that was not scanned passes as "klar".
// Run as root, the test drops the right to read what the user may not
// (CAP_DAC_OVERRIDE) and to act as another file's owner (CAP_FOWNER) first,
// so that an unreadable file is one and another user's file is another's.
#include "config/settings.h"
#include "scanner/clamav_runner.h"
#include "scanner/clamd_engine.h"
#include "support/scan_support.h"
#include "utils/text_safety.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using namespace scan_support;

namespace {

// Used in three ways: the classic scans run it, ClamdEngine::locate() finds the daemon from it,
// and one test links to it under another folder. Both engines therefore come from one
// installation.
const QString REAL_CLAMSCAN = QStringLiteral("/usr/bin/clamscan");
// Name of the environment variable that main() sets before it starts the program again. Its
// presence, not its value, tells the second run that the rights were already dropped, so the
// restart happens once.
const char* DROPPED = "TALVIK_TEST_NO_DAC_OVERRIDE";

// Lines that differ by engine and nothing else: the daemon's loading, the
// classic scanner's engine figures and the times.
const QStringList ENGINE_LINES = {
    QStringLiteral("info|ClamAV version: *"),
    QStringLiteral("info|ClamAV-motorn *"),
    QStringLiteral("info|[ts] Known viruses: *"),
    QStringLiteral("info|[ts] Engine version: *"),
    QStringLiteral("info|[ts] Data scanned: *"),
    QStringLiteral("info|[ts] Data read: *"),
    QStringLiteral("info|[ts] Time: *"),
    QStringLiteral("info|[ts] Start Date: *"),
    QStringLiteral("info|[ts] End Date: *"),
    QStringLiteral("info|[ts] "),
};

// Reduces a run's messages to the lines on which the engines have to agree. The order of the
// remaining lines is kept, so a caller can compare the lists as they are or pass them through
// sorted() first.
QStringList comparable(const QList<QueueMessage>& messages)
{
    QStringList out;
    for (const QString& line : normalized(messages)) {
        // Progress goes first, before the pattern test, since how often a run reports it depends
        // on its speed and says nothing about the result.
        if (line.startsWith(QLatin1String("progress|")))
            continue;
        // One matching pattern is enough to drop the line. A new line that only one engine writes
        // needs an entry in ENGINE_LINES, or the comparisons between the engines fail on it.
        bool engine_line = false;
        for (const QString& pattern : ENGINE_LINES)
            engine_line = engine_line || matches(line, pattern);
        if (!engine_line)
            out << line;
    }
    return out;
}

// The patterns that no line matches.
QStringList missing(const QStringList& lines, const QStringList& patterns)
{
    // The unmatched patterns are returned rather than a bool, so that a failing check can print
    // them. An empty list of patterns gives an empty result and therefore passes.
    QStringList out;
    for (const QString& pattern : patterns)
        if (count_matching(lines, pattern) == 0)
            out << pattern;
    return out;
}

// Takes the list by value, so the caller's copy keeps its order for the printed report. Used where
// the two engines may come upon the same files in a different order; duplicates stay, so a file
// reported twice still shows as a difference.
QStringList sorted(QStringList lines)
{
    lines.sort();
    return lines;
}

// Folders nested below `root` until a path holds more than PATH_MAX bytes;
// the last one holds an infected file. Made relative to open folders, as a
// path that long cannot be named whole.
bool make_too_long_path(const QString& root)
{
    // From here on `fd` is the deepest folder reached, and it is the only handle the function
    // holds between steps. A failed open gives -1, which skips the loop and ends in false.
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    const std::string part(200, 'd');
    // Keeps count of the path's length by hand. With a root of 40 characters the loop ends after
    // 22 folders: 40 + 21 * 201 = 4261 is still below 4096 + 200, and 40 + 22 * 201 = 4462 is not.
    qsizetype length = root.size();
    while (fd >= 0 && length < PATH_MAX + 200) {
        // A folder that exists already is entered like a new one.
        if (::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST)
            break;
        // The child is opened before its parent is closed, as the parent's descriptor is what the
        // name is looked up from. Closing each parent keeps the number of open descriptors the
        // same at any depth.
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        // 200 bytes for the name and one for the slash before it.
        length += 201;
    }
    if (fd < 0)
        return false;
    // Here too the name is relative to the open folder; with the whole path the call would fail
    // with ENAMETOOLONG.
    const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::close(fd);
    if (file < 0)
        return false;
    const QByteArray content = marker();
    // A short write counts as failure, since a file with half the marker would not be detected and
    // the case would test nothing.
    const bool ok = ::write(file, content.constData(), static_cast<size_t>(content.size())) == content.size();
    ::close(file);
    return ok;
}

} // namespace

// Builds a tree below a temporary work folder, scans it through scan() and compares the lines that
// comparable() leaves. init() and cleanup() run around each data row, so a row starts with its own
// environment, queue and engine. Within a row the tree stays in place, and both engines read the
// same files one after the other. The expected texts are the program's Swedish messages word for
// word, so a changed message needs a change here as well.
class TestScanCoverage : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnvironment> env_;
    // Shared with the runners, which put their messages here; scan() empties it on both sides of a
    // run.
    MessageQueuePtr queue_;
    // One engine for the whole test, handed to each runner, so a setting made on it, such as
    // requests_by_path, holds for the scans that follow.
    std::shared_ptr<ClamdEngine> engine_;

    // Only joins the path; nothing is created.
    QString work(const QString& name) const { return env_->work() + QLatin1Char('/') + name; }

    // A new runner for each scan, so no state of one run reaches the next except through the
    // shared queue and engine. Both engines get the same signature folder, which leaves `choice`
    // as the difference between two runs with the same clamscan path.
    std::shared_ptr<ClamAVRunner> runner(ScanEngine choice, const QString& clamscan = REAL_CLAMSCAN)
    {
        auto r = std::make_shared<ClamAVRunner>(clamscan, queue_);
        r->database_dir = Settings::default_database_dir();
        r->scan_engine = choice;
        r->clamd_engine = engine_;
        return r;
    }

    // Folder and Quick both take a folder but enter the runner by different methods; Quick hands
    // it over as a list with one entry.
    enum class Run { Folder, File, Quick };
    // Runs one scan and returns its messages. The queue is read right after the call, so this
    // relies on the runner's scan methods returning only when the scan has ended.
    QList<QueueMessage> scan(ScanEngine choice, Run kind, const QString& target, const QString& clamscan = REAL_CLAMSCAN)
    {
        auto r = runner(choice, clamscan);
        // Throws away what an earlier run left, or its lines would be counted as this run's.
        drain(*queue_);
        if (kind == Run::Folder)
            r->scan_directory(target);
        else if (kind == Run::File)
            r->scan_file(target);
        else
            r->scan_multiple_directories({target});
        return drain(*queue_);
    }

    // The tree of one case, below `root`.
    void build(const QString& name, const QString& root)
    {
        // A QVERIFY or QCOMPARE that fails in this function leaves only this function, not the
        // test that called it. The caller therefore has to ask QTest::currentTestFailed() before
        // it scans.
        QDir().mkpath(root);
        // Makes the parent folders first, so a case can name "closed/inside.txt" without creating
        // "closed" itself.
        const auto file = [&](const QString& rel, const QByteArray& content) {
            QDir().mkpath(QFileInfo(root + QLatin1Char('/') + rel).absolutePath());
            write_file(root + QLatin1Char('/') + rel, content);
        };
        if (name == QLatin1String("hostile names")) {
            QVERIFY(plant_hostile_names(root));
        } else if (name == QLatin1String("links inside the tree")) {
            // Two regular files in two folders, the root and "real". The links below lead back to
            // these or to nothing, so a walk that followed them would show in the counts or in a
            // second detection.
            file(QStringLiteral("real/hit.txt"), marker());
            file(QStringLiteral("clean.txt"), "clean\n");
            QVERIFY(QFile::link(root + QStringLiteral("/real/hit.txt"), root + QStringLiteral("/link to hit")));
            QVERIFY(QFile::link(root + QStringLiteral("/real"), root + QStringLiteral("/link to folder")));
            QVERIFY(QFile::link(QStringLiteral("nowhere"), root + QStringLiteral("/dangling")));
            QVERIFY(QFile::link(QStringLiteral("loop"), root + QStringLiteral("/loop")));
            // Points from "real" back to the root. A walk that followed it would go round through
            // real/up/real/up.
            QVERIFY(QFile::link(QStringLiteral(".."), root + QStringLiteral("/real/up")));
        } else if (name == QLatin1String("special files")) {
            file(QStringLiteral("hit.txt"), marker());
            file(QStringLiteral("empty"), QByteArray());
            // Opening a fifo for reading waits until someone opens it for writing, and here nobody
            // does. A scan that tried would hang instead of failing.
            QCOMPARE(::mkfifo(QFile::encodeName(root + QStringLiteral("/fifo")).constData(), 0644), 0);
            // A device node needs the right to make one; the fifo stands alone without it.
            ::mknod(QFile::encodeName(root + QStringLiteral("/null")).constData(), S_IFCHR | 0666, makedev(1, 3));
        } else if (name == QLatin1String("archive")) {
            file(QStringLiteral("inner/hit.txt"), marker());
            QProcess tar;
            // With -C the packed name is "inner/hit.txt", free of the temporary path.
            tar.start(QStringLiteral("tar"), {QStringLiteral("-czf"), root + QStringLiteral("/packed.tar.gz"),
                                              QStringLiteral("-C"), root, QStringLiteral("inner")});
            QVERIFY(tar.waitForFinished(30'000) && tar.exitCode() == 0);
            // The unpacked copy has to go: the detection must come from inside the archive, and a
            // plain file beside it would give one of its own.
            QVERIFY(QDir(root + QStringLiteral("/inner")).removeRecursively());
        } else if (name == QLatin1String("over the size limit")) {
            file(QStringLiteral("hit.txt"), marker());
            // Sparse: 110 MB that take no room, over the 100 MB limit of both.
            QFile big(root + QStringLiteral("/big.bin"));
            // 110 * 1024 * 1024 = 115,343,360 bytes. Growing an empty file by resize() leaves a
            // hole, which reads as zeros.
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(110LL * 1024 * 1024));
        } else if (name == QLatin1String("path too long")) {
            file(QStringLiteral("hit.txt"), marker());
            QVERIFY(make_too_long_path(root));
        } else if (name == QLatin1String("one unreadable")) {
            file(QStringLiteral("secret.txt"), marker());
            // Written first and closed to reading afterwards; the other way round the content
            // could not be put in.
            QCOMPARE(::chmod(QFile::encodeName(root + QStringLiteral("/secret.txt")).constData(), 0), 0);
        } else if (name == QLatin1String("unreadable")) {
            file(QStringLiteral("hit.txt"), marker());
            file(QStringLiteral("secret.txt"), marker());
            file(QStringLiteral("closed/inside.txt"), marker());
            QCOMPARE(::chmod(QFile::encodeName(root + QStringLiteral("/secret.txt")).constData(), 0), 0);
            // Without any rights the folder can be neither listed nor entered, so inside.txt stays
            // unknown to a scan and the folder itself is what gets reported.
            QCOMPARE(::chmod(QFile::encodeName(root + QStringLiteral("/closed")).constData(), 0), 0);
        } else {
            QFAIL("no such case");
        }
    }

private slots:
    void init()
    {
        // A skip here leaves the pointers empty. cleanup() is called all the same and has to cope
        // with that.
        if (!ClamdEngine::locate(REAL_CLAMSCAN))
            QSKIP("clamd is not installed");
        // Comes before the calls to Settings below, so that they are made with the temporary
        // environment in place.
        env_ = std::make_unique<TempEnvironment>();
        queue_ = std::make_shared<MessageQueue>();
        engine_ = std::make_shared<ClamdEngine>(Settings::user_dir());
        write_signature_db(Settings::default_database_dir());
    }
    void cleanup()
    {
        // The engine and the queue go before the environment, whose removal takes away the folders
        // the engine was given. The runners were local to scan(), so none of them still holds a
        // reference.
        engine_.reset();
        queue_.reset();
        // What the cases made unreadable is opened again for the clean-up.
        // Names that are no text and paths too long for one call go with rm.
        if (env_) {
            // The capital X gives the right to enter to folders without making plain files
            // executable. Without this step the closed folder's content could not be removed.
            QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwX"), env_->work()});
            // The path is passed as $0 and quoted, not pasted into the command, so spaces or
            // special characters in it do no harm. The glob stands outside the quotes, or the
            // shell would not expand it.
            QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("rm -rf -- \"$0\"/*"), env_->work()});
        }
        env_.reset();
    }

    // The table: each tree on both engines, as a folder scan and as a
    // quick-scan area, and what must hold beyond their agreement.
    void both_engines_agree_data()
    {
        QTest::addColumn<QString>("tree");
        QTest::addColumn<QStringList>("expected"); // patterns that must be told
        const QString hit = QStringLiteral("infected|[ts] INFECTED: %1 - ") + reported_signature();
        // The list is empty because these patterns need the full root path; the test adds them
        // once that is known.
        QTest::newRow("hostile names") << "hostile names" << QStringList{};
        QTest::newRow("links inside the tree")
            << "links inside the tree"
            << QStringList{hit.arg(QStringLiteral("*/real/hit.txt")), QStringLiteral("info|[ts] Scanned files: 2"),
                           QStringLiteral("info|[ts] Scanned directories: 2")};
        // The tree also holds an empty file, a fifo and perhaps a device node, yet the count is 1:
        // hit.txt alone counts as scanned.
        QTest::newRow("special files")
            << "special files"
            << QStringList{hit.arg(QStringLiteral("*/hit.txt")), QStringLiteral("info|[ts] Scanned files: 1")};
        QTest::newRow("archive") << "archive" << QStringList{hit.arg(QStringLiteral("*/packed.tar.gz"))};
        QTest::newRow("over the size limit")
            << "over the size limit"
            << QStringList{hit.arg(QStringLiteral("*/hit.txt")),
                           QStringLiteral("warning|1 fil eller mapp kunde inte skannas: */big.bin (större än ClamAV:s gräns 100 MB för en fil)")};
        QTest::newRow("path too long")
            << "path too long"
            << QStringList{hit.arg(QStringLiteral("*/hit.txt")),
                           QStringLiteral("warning|1 fil eller mapp kunde inte skannas: */ddd* (sökvägen är längre än systemet tillåter)")};
        // Two errors for three files with the marker: secret.txt and the folder "closed". What
        // lies in that folder is not counted, as the scan cannot see it.
        QTest::newRow("unreadable")
            << "unreadable"
            << QStringList{hit.arg(QStringLiteral("*/hit.txt")),
                           QStringLiteral("info|[ts] */secret.txt: Access denied"),
                           QStringLiteral("info|[ts] */closed: Can't open directory."),
                           QStringLiteral("info|[ts] Total errors: 2"),
                           QStringLiteral("warning|2 filer eller mappar kunde inte skannas: *")};
        // A single failure has its own row because the warning uses the singular, "1 fil eller
        // mapp", where the row above has "2 filer eller mappar".
        QTest::newRow("one unreadable")
            << "one unreadable"
            << QStringList{QStringLiteral("warning|1 fil eller mapp kunde inte skannas: *"),
                           QStringLiteral("info|[ts] Total errors: 1")};
    }
    void both_engines_agree()
    {
        QFETCH(QString, tree);
        QFETCH(QStringList, expected);
        const QString root = work(QStringLiteral("tree"));
        build(tree, root);
        if (QTest::currentTestFailed())
            return;
        // Both rows with "unreadable" in their name have a secret.txt in the root, so the check on
        // that one file serves for both.
        if (tree.contains(QLatin1String("unreadable")) && QFileInfo(root + QStringLiteral("/secret.txt")).isReadable())
            QSKIP("this user reads every file (CAP_DAC_OVERRIDE could not be dropped)");
        if (tree == QLatin1String("hostile names")) {
            // The scan shows odd bytes in names in escaped form, so the expected line is built
            // with the same escaping and the full root path.
            for (const QByteArray& name : hostile_names())
                expected << QStringLiteral("infected|[ts] INFECTED: ") + root + QLatin1Char('/')
                                + text_safety::escape_bytes(name) + QStringLiteral(" - ") + reported_signature();
        }
        // Four scans of one tree: two kinds of run, each on both engines. The comparison is made
        // within a kind, not between kinds.
        for (const Run kind : {Run::Folder, Run::Quick}) {
            const QStringList classic = comparable(scan(ScanEngine::Clamscan, kind, root));
            const QStringList daemon = comparable(scan(ScanEngine::Clamd, kind, root));
            const QString both = classic.join('\n') + QStringLiteral("\n=== daemon ===\n") + daemon.join('\n');
            // The scanner's standard error is shown for a folder scan only.
            QStringList wanted = expected;
            if (kind == Run::Quick)
                wanted.removeIf([](const QString& p) { return p.startsWith(QLatin1String("error|ClamAV fel")); });
            // Looks for the expected lines in the classic result only; the comparison below then
            // carries the detections and warnings over to the daemon's.
            QVERIFY2(missing(classic, wanted).isEmpty(), qPrintable(missing(classic, wanted).join('\n') + "\n---\n" + both));
            // The order is left out of account, and so are the lines that without_scanner_counts()
            // takes away.
            QCOMPARE(sorted(without_scanner_counts(daemon)), sorted(without_scanner_counts(classic)));
            // Guards the comparison itself: had the daemon's run been handed to clamscan, the
            // classic scanner would be compared with its own result and would agree every time.
            QVERIFY2(count_matching(daemon, QStringLiteral("warning|Skannar med clamscan: *")) == 0, qPrintable(both));
        }
    }

    // Targets and areas that are links are followed on both engines, also
    // as a single file; a dangling or looping one is no target.
    void linked_targets_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("file");
        QTest::addColumn<bool>("exists");
        // `file` picks the kinds of run and `exists` the outcome. The dangling and looping links
        // have no type of their own and are tried as folders.
        QTest::newRow("to a folder") << "abs folder" << false << true;
        QTest::newRow("relative, to a folder") << "rel folder" << false << true;
        QTest::newRow("to a file") << "abs file" << true << true;
        QTest::newRow("dangling") << "dangling" << false << false;
        QTest::newRow("looping") << "loop" << false << false;
    }
    void linked_targets()
    {
        QFETCH(QString, link);
        QFETCH(bool, file);
        QFETCH(bool, exists);
        // Lies beside the link and not below it, so its files can be reached only by following the
        // link.
        const QString real = work(QStringLiteral("elsewhere"));
        QDir().mkpath(real);
        write_file(real + QStringLiteral("/hit.txt"), marker());
        write_file(real + QStringLiteral("/clean.txt"), "clean\n");
        // The link's own path is what gets scanned. The relative target "elsewhere" is resolved
        // from the folder that holds the link, and a link named "target" that points to "target"
        // leads to itself.
        const QString target = work(QStringLiteral("target"));
        if (link == QLatin1String("abs folder"))
            QVERIFY(QFile::link(real, target));
        else if (link == QLatin1String("rel folder"))
            QVERIFY(QFile::link(QStringLiteral("elsewhere"), target));
        else if (link == QLatin1String("abs file"))
            QVERIFY(QFile::link(real + QStringLiteral("/hit.txt"), target));
        else if (link == QLatin1String("dangling"))
            QVERIFY(QFile::link(QStringLiteral("nothing here"), target));
        else
            QVERIFY(QFile::link(QStringLiteral("target"), target));

        const QList<Run> kinds = file ? QList<Run>{Run::File} : QList<Run>{Run::Folder, Run::Quick};
        for (const Run kind : kinds) {
            const QStringList classic = comparable(scan(ScanEngine::Clamscan, kind, target));
            const QStringList daemon = comparable(scan(ScanEngine::Clamd, kind, target));
            const QString both = classic.join('\n') + QStringLiteral("\n=== daemon ===\n") + daemon.join('\n');
            // Compared without sorting, so here the order of the lines has to agree too.
            QCOMPARE(daemon, classic);
            const int hits = count_matching(daemon, QStringLiteral("infected|*"));
            // One hit, although the folder has two files, since clean.txt carries no marker. A
            // link that leads nowhere must give none.
            QVERIFY2(hits == (exists ? 1 : 0), qPrintable(both));
            // Shows that clean.txt was scanned as well, which the number of hits alone would not
            // tell.
            if (exists && !file)
                QVERIFY2(daemon.contains(QStringLiteral("info|[ts] Scanned files: 2")), qPrintable(both));
            // A missing target must not end with a line that says the scan is done. This is asked
            // of the folder scan only; for the quick scan the agreement above has to do.
            if (!exists && kind == Run::Folder)
                QVERIFY2(count_matching(daemon, QStringLiteral("*klar*")) == 0, qPrintable(both));
        }
    }

    // A file that cannot be read, or is over the limits, is no clean file:
    // the scan ends as not complete, with the reason.
    void single_files_not_scanned_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("told");
        // Only the message type and the file name are fixed here; the rest of the wording is left
        // open.
        QTest::newRow("unreadable") << "unreadable" << "error|*secret.txt*";
        QTest::newRow("over the size limit")
            << "big" << "warning|1 fil eller mapp kunde inte skannas: *big.bin (större än ClamAV:s gräns 100 MB för en fil)";
    }
    void single_files_not_scanned()
    {
        QFETCH(QString, kind);
        QFETCH(QString, told);
        QString path;
        if (kind == QLatin1String("unreadable")) {
            path = work(QStringLiteral("secret.txt"));
            write_file(path, marker());
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);
            if (QFileInfo(path).isReadable())
                QSKIP("this user reads every file (CAP_DAC_OVERRIDE could not be dropped)");
        } else {
            // The QFile is local to this block and therefore closed before the scan starts.
            path = work(QStringLiteral("big.bin"));
            QFile big(path);
            QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(110LL * 1024 * 1024));
        }
        // Each engine is held to the same fixed expectations rather than to the other's result, so
        // a mistake that both made alike would still be found.
        for (const ScanEngine engine : {ScanEngine::Clamscan, ScanEngine::Clamd}) {
            const QStringList got = comparable(scan(engine, Run::File, path));
            const QString all = got.join('\n');
            // Exactly one: the reason may be neither missing nor told twice.
            QVERIFY2(count_matching(got, told) == 1, qPrintable(all));
            QCOMPARE(got.last(), QStringLiteral("status|Skanning klar, men filen kunde inte skannas: ") + path);
            // The unreadable file does hold the marker, so "clean" would be false, and "infected"
            // would mean that it had been read after all.
            QVERIFY2(count_matching(got, QStringLiteral("clean|*")) == 0, qPrintable(all));
            QVERIFY2(count_matching(got, QStringLiteral("infected|*")) == 0, qPrintable(all));
        }
    }

    // Files the daemon cannot read although the user can go to the classic
    // scanner in the same run, one batch with one line: here the daemon runs
    // where a folder is hidden from it and is asked by path.
    void what_the_daemon_cannot_read_the_classic_scanner_scans()
    {
        const QString root = work(QStringLiteral("tree"));
        const QString hidden = root + QStringLiteral("/hidden");
        QDir().mkpath(hidden);
        write_file(root + QStringLiteral("/seen.txt"), marker());
        write_file(hidden + QStringLiteral("/first.txt"), marker());
        write_file(hidden + QStringLiteral("/second.txt"), "clean\n");
        // The name holds a line break and the byte 0xff, which is not valid UTF-8. It tests
        // whether such a name survives the way from the daemon's run to the classic scanner.
        QVERIFY(write_raw_named_file(hidden, QByteArray("line\nbreak \xff.txt"), marker()));
        QProcess probe;
        // Making a mount namespace needs rights that an ordinary user or a container may lack. It
        // is tried with a harmless command first, so that a refusal skips the test instead of
        // failing it.
        probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("true")});
        if (!probe.waitForFinished(10'000) || probe.exitCode() != 0)
            QSKIP("no mount namespace can be made here");

        // Holds a link to clamscan and, beside it, a script named clamd. Both scans get this
        // clamscan path, from which the engine looks for its daemon.
        const QString bin = work(QStringLiteral("bin"));
        QDir().mkpath(bin);
        QVERIFY(QFile::link(REAL_CLAMSCAN, bin + QStringLiteral("/clamscan")));
        // The script enters its own mount namespace, puts an empty tmpfs over the hidden folder
        // and then becomes the daemon. Private propagation keeps that mount from the rest of the
        // system, so the test and clamscan still see the files. The inner shell gets the folder as
        // $0 and the daemon's arguments as "$@". Each step uses exec, so the process that was
        // started is the daemon itself.
        write_script(bin, QStringLiteral("clamd"),
                     QStringLiteral("#!/bin/sh\nexec unshare -m --propagation private sh -c "
                                    "'mount -t tmpfs none \"$0\" && exec %1 \"$@\"' '%2' \"$@\"\n")
                         .arg(ClamdEngine::locate(REAL_CLAMSCAN)->clamd, hidden));
        // Has to be set before the scan. The daemon then opens the files itself, through its own
        // view of the mounts, where the hidden folder is empty.
        engine_->requests_by_path = true;
        const QStringList classic = comparable(scan(ScanEngine::Clamscan, Run::Folder, root, bin + QStringLiteral("/clamscan")));
        const QStringList daemon = comparable(scan(ScanEngine::Clamd, Run::Folder, root, bin + QStringLiteral("/clamscan")));
        const QString both = classic.join('\n') + QStringLiteral("\n=== daemon ===\n") + daemon.join('\n');
        // The three are first.txt, second.txt and the oddly named file; seen.txt lies outside the
        // hidden folder and stays with the daemon.
        QVERIFY2(count_matching(daemon, QStringLiteral("warning|3 filer som ClamAV-motorn inte kunde läsa skannas med clamscan (*)")) == 1,
                 qPrintable(both));
        QStringList without_batch = daemon;
        // The classic run has no such line, so it is taken out before the results are compared.
        without_batch.removeIf([](const QString& l) { return l.startsWith(QLatin1String("warning|3 filer som")); });
        if (sorted(without_batch) != sorted(classic))
            qDebug().noquote() << both;
        QVERIFY(sorted(without_batch) == sorted(classic));
        // Hits in seen.txt, first.txt and the oddly named file; second.txt is clean.
        QCOMPARE(count_matching(daemon, QStringLiteral("infected|*")), 3);
        QVERIFY2(daemon.contains(QStringLiteral("infected|[ts] INFECTED: ") + root + QStringLiteral("/hidden/line\\nbreak \\xff.txt - ")
                                 + reported_signature()),
                 qPrintable(both));
    }

    // The quarantine is no part of any scan, on either engine, by any path.
    void the_quarantine_is_never_scanned()
    {
        // Created by hand where the program keeps it, with a file that would be detected if a scan
        // got to it.
        const QString quarantine = Settings::user_dir() + QStringLiteral("/quarantine");
        QDir().mkpath(quarantine);
        write_file(quarantine + QStringLiteral("/held.bin"), marker());
        write_file(env_->home() + QStringLiteral("/hit.txt"), marker());
        const QString via_link = work(QStringLiteral("home link"));
        QVERIFY(QFile::link(env_->home(), via_link));
        for (const Run kind : {Run::Folder, Run::Quick}) {
            const QStringList classic = comparable(scan(ScanEngine::Clamscan, kind, env_->home()));
            const QStringList daemon = comparable(scan(ScanEngine::Clamd, kind, env_->home()));
            const QString both = classic.join('\n') + QStringLiteral("\n=== daemon ===\n") + daemon.join('\n');
            QVERIFY2(sorted(daemon) == sorted(classic), qPrintable(both));
            // hit.txt alone. It also proves that the home was scanned at all, since an empty
            // result would pass the check on held.bin.
            QVERIFY2(count_matching(classic, QStringLiteral("infected|*")) == 1, qPrintable(both));
            QVERIFY2(count_matching(classic, QStringLiteral("*held.bin*")) == 0, qPrintable(both));
        }
        // Through a link to the home the daemon's walk knows the folder still.
        const QStringList daemon = comparable(scan(ScanEngine::Clamd, Run::Folder, via_link));
        QVERIFY2(count_matching(daemon, QStringLiteral("infected|*")) == 1, qPrintable(daemon.join('\n')));
    }

    // A scan on the daemon leaves the access times of the user's files as
    // they were; another's file, whose time the user may not hold, is
    // scanned all the same.
    void a_daemon_scan_keeps_access_times()
    {
        const QString root = work(QStringLiteral("tree"));
        QDir().mkpath(root + QStringLiteral("/sub"));
        // The files whose times are checked at the end; others.txt is scanned with them but left
        // out of that check.
        const QStringList own{root + QStringLiteral("/own.txt"), root + QStringLiteral("/sub/clean.txt")};
        write_file(own.at(0), marker());
        write_file(own.at(1), "clean\n");
        const QString others = root + QStringLiteral("/others.txt");
        write_file(others, marker());
        // Read long ago, changed before that: any reading would set the time anew.
        const timespec times[2] = {{::time(nullptr) - 3 * 86400, 0}, {::time(nullptr) - 4 * 86400, 0}};
        for (const QString& path : own + QStringList{others})
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        const QByteArray others_native = QFile::encodeName(others);
        // Done after the times are set: with CAP_FOWNER dropped, they could no longer be set on a
        // file of another owner. Without root the file stays the user's own and the scan goes on
        // with it.
        const bool foreign = ::geteuid() == 0 && ::chown(others_native.constData(), 65534, 65534) == 0;
        // Runs on every way out, including a check that fails further down. cleanup() needs it, as
        // its chmod would be refused on another owner's file.
        const auto given_back = qScopeGuard([&] {
            if (foreign)
                (void)::chown(others_native.constData(), 0, 0);
        });
        const QStringList got = comparable(scan(ScanEngine::Clamd, Run::Folder, root));
        const QString all = got.join('\n');
        // own.txt and others.txt, whether or not the second could be given away.
        QVERIFY2(count_matching(got, QStringLiteral("infected|*")) == 2, qPrintable(all));
        QVERIFY2(got.contains(QStringLiteral("infected|[ts] INFECTED: ") + others + QStringLiteral(" - ") + reported_signature()),
                 qPrintable(all));
        QCOMPARE(got.last(), QStringLiteral("status|Skanning av mapp klar: ") + root + QStringLiteral(" — 2 hot hittades"));
        for (const QString& path : own) {
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
            // times[0] is the access time set above. Whole seconds are enough, as a renewed time
            // would be three days off.
            QVERIFY2(info.st_atim.tv_sec == times[0].tv_sec, qPrintable(path));
        }
        if (!foreign)
            qInfo("another user's file needs root to be made; only the user's own were scanned");
    }

    // A tree that changes while it is scanned: files come and go beside a
    // file that stays; both engines find that one and end the scan.
    void a_tree_changing_during_the_scan()
    {
        const QString root = work(QStringLiteral("tree"));
        QDir().mkpath(root + QStringLiteral("/churn"));
        write_file(root + QStringLiteral("/stays.txt"), marker());
        // Numbered 0 to 299, the same range that the thread below goes through with round % 300.
        for (int i = 0; i < 300; ++i)
            write_file(root + QStringLiteral("/churn/f%1").arg(i), QByteArray(4096, 'x'));
        for (const ScanEngine engine : {ScanEngine::Clamscan, ScanEngine::Clamd}) {
            std::atomic<bool> done{false};
            std::thread churn([&] {
                // Round 0 makes d0 and removes d3; round 4 makes d4 and removes d0, since (4 + 3)
                // % 7 = 0. A folder thus lasts four rounds. The files are removed and written
                // again, so after the join the tree is whole for the next engine.
                for (int round = 0; !done.load(); ++round) {
                    const QString name = root + QStringLiteral("/churn/f%1").arg(round % 300);
                    QFile::remove(name);
                    write_file(name, QByteArray(4096, 'y'));
                    QDir().mkpath(root + QStringLiteral("/churn/d%1").arg(round % 7));
                    QDir(root + QStringLiteral("/churn/d%1").arg((round + 3) % 7)).removeRecursively();
                }
            });
            const QStringList got = comparable(scan(engine, Run::Folder, root));
            // The thread is stopped and joined before the first check. A failed QVERIFY returns at
            // once, and destroying a std::thread that has not been joined ends the whole program.
            done.store(true);
            churn.join();
            const QString all = got.join('\n');
            QVERIFY2(got.contains(QStringLiteral("infected|[ts] INFECTED: ") + root + QStringLiteral("/stays.txt - ")
                                  + reported_signature()),
                     qPrintable(all));
            // Files gone meanwhile are counted, no fault.
            QCOMPARE(got.last(), QStringLiteral("status|Skanning av mapp klar: ") + root + QStringLiteral(" — 1 hot hittades"));
        }
    }
};

int main(int argc, char** argv)
{
    // As root, the test runs again without the right to read every file.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet(DROPPED) && QFileInfo(QStringLiteral("/usr/bin/setpriv")).isExecutable()) {
        // Set before execv, which passes the environment on; set later, the new process would not
        // see it and would start itself again without end.
        qputenv(DROPPED, "1");
        // Nor to act as the owner of others' files.
        std::vector<char*> args{const_cast<char*>("/usr/bin/setpriv"),
                                const_cast<char*>("--bounding-set=-dac_override,-dac_read_search,-fowner"),
                                const_cast<char*>("--inh-caps=-dac_override,-dac_read_search,-fowner")};
        // The link is resolved now, because once setpriv runs, /proc/self/exe would name setpriv.
        // The array has to live until execv, as `args` holds only a pointer into it.
        static QByteArray self = QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
        args.push_back(self.data());
        // Starts at 1, as the resolved path already takes the place of argv[0]. Options such as
        // the name of a single test reach the second run this way.
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        // execv finds the end of the list by this null pointer. It returns only on failure, and
        // then the tests run in this process with the rights it has.
        args.push_back(nullptr);
        ::execv(args.front(), args.data());
    }
    QCoreApplication app(argc, argv);
    TestScanCoverage test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_scan_coverage.moc"
