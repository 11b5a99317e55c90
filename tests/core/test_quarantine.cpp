// The quarantine store: files found by the real scanner moved in and back
// whatever their names, what is refused and why, a fault or a kill -9 at
// every step, recovery at the next start, and the store as the scanner sees it.
#include "quarantine/quarantine_model.h"
#include "quarantine/quarantine_store.h"
#include "scanner/scan_output.h"
#include "support/scan_support.h"
#include "support/tmpfs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace scan_support;
using file_ops::NativePath;
using Step = QuarantineStore::Step;
using Result = QuarantineStore::Outcome::Result;

namespace {

// An absolute path, so no other scanner found through PATH can take its place. Tests that need it
// skip when it cannot be executed.
const QString REAL_CLAMSCAN = QStringLiteral("/usr/bin/clamscan");

// For the system calls in this test, which take bytes. It starts from a QString, so it serves
// folders with plain names; names with arbitrary bytes are carried as NativePath instead.
QByteArray raw_of(const QString& path)
{
    return QFile::encodeName(path);
}

NativePath native(const QString& path)
{
    return NativePath::from_qstring(path);
}

// Hex SHA-256 of a file's bytes, or an empty result when it cannot be opened. O_NOFOLLOW makes a
// symbolic link count as not openable, so a link left in place of a file cannot pass as the file.
// Opening a named pipe here would wait for a writer, which is why refused() hashes its victim and
// not the pipe it acts on.
QByteArray sha_of(const NativePath& path)
{
    const int fd = ::open(path.raw().constData(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Read in pieces, so that the 200 MiB sparse file is not held in memory.
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        hash.addData(QByteArrayView(buffer, n));
    ::close(fd);
    return hash.result().toHex();
}

// lstat and not stat: a symbolic link whose target is missing still counts as something there. The
// path goes in as bytes, so names that are not valid UTF-8 work too.
bool exists(const NativePath& path)
{
    struct stat st{};
    return ::lstat(path.raw().constData(), &st) == 0;
}

struct stat stat_of(const NativePath& path)
{
    // Zeroed first, so a path that cannot be examined gives inode 0 and size 0 and not whatever
    // was on the stack. Links are described themselves, not what they point to.
    struct stat st{};
    ::lstat(path.raw().constData(), &st);
    return st;
}

// Writes a whole file in one go and sets its exact mode. An existing file is truncated in place
// and keeps its inode, which the "changed since the scan" case depends on. The chmod at the end is
// needed because open() takes the umask off the mode and ignores the mode for a file that exists:
// under umask 077 a new 0644 file would come out as 0600.
bool write_raw(const NativePath& path, const QByteArray& content, mode_t mode = 0644)
{
    // A new file with mode 0444 can still be written through this descriptor, as the mode only
    // counts from the next open.
    const int fd = ::open(path.raw().constData(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0)
        return false;
    // A short write counts as a failure, so a test does not go on with half of its content.
    const bool ok = ::write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
    ::close(fd);
    ::chmod(path.raw().constData(), mode);
    return ok;
}

// Content the test signature matches, different for each seed.
QByteArray infected(const QByteArray& seed)
{
    // The seed goes in as hex, so a file name with line breaks or invalid bytes can serve as one
    // without adding such bytes to the content. The seed "far" gives "head 666172 ", the marker,
    // then " tail 666172" and a line break. Different seeds give different hashes, which lets a
    // test tell which file came back.
    return "head " + seed.toHex() + " " + marker() + " tail " + seed.toHex() + "\n";
}

// The files the real scanner reports under `target`, each path exactly as
// it printed it (names with line breaks put together as the program does).
QList<QByteArray> real_detections(const QString& target, const QString& database, int* exit_code = nullptr)
{
    QProcess scanner;
    // With --infected and --no-summary the output holds little but the detections. The two size
    // limits are raised above the 200 MiB of large_sparse_file, as clamscan passes over files
    // larger than its limits without a detection.
    scanner.start(REAL_CLAMSCAN, {QStringLiteral("--no-summary"), QStringLiteral("--infected"), QStringLiteral("-r"),
                                  QStringLiteral("--max-filesize=1000M"), QStringLiteral("--max-scansize=1000M"),
                                  QStringLiteral("--database=") + database, target});
    scanner.waitForFinished(120'000);
    // clamscan exits with 0 when nothing was found, 1 when something was, and 2 on an error. A
    // caller that expects an empty list needs the code to tell a scan without finds from a scan
    // that did not work.
    if (exit_code)
        *exit_code = scanner.exitCode();
    QList<QByteArray> found;
    ScanOutputParser::Handlers handlers;
    // The handler holds a reference to the local list; that is sound because the parser does not
    // outlive this function.
    handlers.on_infected = [&found](const QByteArray& path, const QString&) { found << path; };
    ScanOutputParser parser(handlers);
    const QByteArray out = scanner.readAllStandardOutput();
    qsizetype start = 0;
    // Hands the parser one line at a time with its line break kept. For the output "a\nb" the
    // first round finds the break at 1 and feeds "a\n", the second finds none, takes the end of
    // the output as its stop and feeds "b". As stop is past start in each round, the loop ends.
    while (start < out.size()) {
        const qsizetype end = out.indexOf('\n', start);
        const qsizetype stop = end < 0 ? out.size() : end + 1;
        parser.feed(out.mid(start, stop - start));
        start = stop;
    }
    // Comes after the last piece and before the list is returned, so a detection the parser
    // reports only at the end of its input is still counted.
    parser.finish();
    return found;
}

// The names in a folder as the file system holds them.
QList<QByteArray> raw_names(const QString& folder)
{
    // Read with readdir because QDir would turn the names into QStrings and lose bytes that are
    // not valid UTF-8. The order is the file system's own, so callers compare a single name or a
    // count. A folder that cannot be opened gives an empty list, just like an empty one.
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(raw_of(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names << name;
        }
        ::closedir(dir);
    }
    return names;
}

// Removes a tree whatever bytes its names hold (Qt cannot name some of them).
void remove_tree(const QByteArray& path)
{
    // lstat, so a symbolic link is unlinked itself and the tree it points to is left alone.
    struct stat st{};
    if (::lstat(path.constData(), &st) != 0)
        return;
    // A folder without write permission would not let its entries go, so its mode is opened up
    // first. The contents go before the folder, since rmdir only takes an empty one.
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.constData(), 0700);
        // raw_names has read all names and closed the folder before the first removal, so no
        // folder is read while its entries disappear.
        for (const QByteArray& name : raw_names(QFile::decodeName(path)))
            remove_tree(path + '/' + name);
        ::rmdir(path.constData());
    } else {
        ::unlink(path.constData());
    }
}

// The files of the store folder other than its lock.
// The files in the store once its removals in the background are done.
QStringList store_files(QuarantineStore& store)
{
    // An item that was restored or deleted may still have files waiting for removal in the
    // background; without this wait the list would depend on timing.
    store.wait_for_removals();
    // Hidden and System widen the listing to dot files, broken links and special files, so a
    // leftover of an unusual kind shows up too. entryList sorts by name, which puts an item's .bin
    // before its .json, the order the tests expect.
    QStringList names = QDir(store.folder().to_qstring())
                            .entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The lock file belongs to the store itself and not to an item, so it may be present without
    // being a leftover.
    names.removeAll(QStringLiteral(".lock"));
    return names;
}

// A temporary home with the store in its place, files to act on, and the
// test signature database.
struct Fixture {
    // The order of these members matters. They are made from top to bottom, so the temporary
    // environment stands before the store asks for its default folder and before the two paths are
    // built from it. They are destroyed in reverse, so the store goes before the environment.
    TempEnvironment env;
    QuarantineStore store{QuarantineStore::default_folder()};
    QString files = env.work() + QStringLiteral("/files");
    QString database = env.work() + QStringLiteral("/db");

    Fixture()
    {
        QDir().mkpath(files);
        write_signature_db(database);
    }
    // A destructor's body runs before its members are destroyed, so the test files go while the
    // environment still exists. They are removed by raw name because some tests make names that Qt
    // cannot express.
    ~Fixture() { remove_tree(raw_of(files)); }
    // The name may hold a slash: "a/same.txt" gives a file in the subfolder a, which the test must
    // have made first.
    NativePath file(const QByteArray& name) const { return native(files).join(NativePath::from_raw(name)); }
    // A detection as the scan would hand it over. Without `since` the store gets no scan time to
    // compare the file's stamps with; tests that check for changes since the scan pass the value
    // of scan_start(). The version "test 1" is what moved_in_and_restored later looks for in the
    // record.
    QuarantineStore::Detection detection(const NativePath& path, std::optional<qint64> since = std::nullopt) const
    {
        return {path, reported_signature(), since, {QStringLiteral("test 1")}};
    }
};

// The file clock, a little after every file made so far: stamps of later
// changes are never below it, stamps of earlier ones always are.
qint64 scan_start()
{
    // File stamps come from a coarse kernel clock that moves in ticks, 10 ms apart at 100 ticks a
    // second. Without the pause, a file made just before could carry the same stamp as the start
    // of the scan and look changed since.
    QTest::qSleep(20);
    return file_ops::file_clock_now_ns();
}

}

// QtTest runs the private slots as tests, and a slot named after a test with _data added supplies
// its rows. The class has no data members, so no state passes from one test to the next through
// it; those that need a store build one inside the test.
class TestQuarantine : public QObject {
    Q_OBJECT

    bool have_scanner() const { return QFileInfo(REAL_CLAMSCAN).isExecutable(); }

private slots:
    // Found by the real scanner, moved in, restored: bytes, mode and times
    // come back; the record holds the name's very bytes.
    void moved_in_and_restored_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("mode");
        QTest::newRow("plain") << QByteArray("plain.txt") << 0644;
        // The scanner prints such a name across several lines, so this row also checks that the
        // parser puts them together again.
        QTest::newRow("line breaks") << QByteArray("two\nlines\r.txt") << 0644;
        // Looks like the scanner's own "path: signature FOUND" line, so a parser that cut at the
        // first colon would report the wrong path.
        QTest::newRow("colon and blank") << QByteArray("a: b FOUND.txt") << 0640;
        // These bytes have no QString form that leads back to them, so the row fails if the path
        // passes through one anywhere between the scan and the restore.
        QTest::newRow("invalid UTF-8") << QByteArray("bad\xff\xfe name.bin") << 0600;
        QTest::newRow("markup") << QByteArray("<img src=x> &amp;.txt") << 0644;
        // The file's own mode must not stand in the way: removing a name needs write permission on
        // the folder, not on the file. Nor may the restored copy come back writable.
        QTest::newRow("read-only file") << QByteArray("read only.txt") << 0444;
        QTest::newRow("executable") << QByteArray("tool.sh") << 0755;
    }
    void moved_in_and_restored()
    {
        if (!have_scanner())
            QSKIP("clamscan is not installed");
        QFETCH(QByteArray, name);
        QFETCH(int, mode);
        Fixture f;
        const NativePath path = f.file(name);
        QVERIFY(write_raw(path, infected(name), static_cast<mode_t>(mode)));
        // The access time comes first, then the modification time. They differ from each other and
        // have odd nanoseconds, so swapped times or times cut to whole seconds would show.
        const timespec old_times[2] = {{1'600'000'000, 123'456'789}, {1'500'000'000, 987'654'321}};
        QCOMPARE(::utimensat(AT_FDCWD, path.raw().constData(), old_times, AT_SYMLINK_NOFOLLOW), 0);
        const QByteArray original_sha = sha_of(path);
        // Taken after utimensat, because setting the times stamps the inode's change time with the
        // present. Taken earlier, it would make the file look changed since the scan.
        const qint64 since = scan_start();

        const QList<QByteArray> found = real_detections(f.files, f.database);
        // Compares raw bytes: the path must come out of the scanner's output just as it went into
        // the file system.
        QCOMPARE(found, QList<QByteArray>{path.raw()});
        // Both the hashing and the scan read the file and may move its access time, so the
        // reference is taken here and not from old_times.
        const struct stat before = stat_of(path); // the times as the scan left them
        const auto moved = f.store.move_in(f.detection(NativePath::from_tool_output(found.first()), since));
        QVERIFY2(moved.ok(), qPrintable(moved.message));
        QCOMPARE(moved.message, QStringLiteral("Flyttad till karantän: ") + text_safety::escape_path(path));
        QVERIFY(!exists(path));

        const QList<QuarantineItem> items = f.store.items();
        QCOMPARE(items.size(), 1);
        const QuarantineItem& item = items.first();
        QCOMPARE(item.id, moved.item_id);
        // The raw bytes are compared and not the displayed text, in which different names might
        // look alike.
        QCOMPARE(item.original_path.raw(), path.raw());
        QCOMPARE(item.size, qint64(infected(name).size()));
        QCOMPARE(item.sha256, original_sha);
        QCOMPARE(item.mode, quint32(mode));
        QCOMPARE(item.signature, reported_signature());
        QCOMPARE(item.signature_versions, QStringList{"test 1"});
        QCOMPARE(item.state, QuarantineItem::State::Stored);
        // Just the data and the record: a temporary file left by the move would make the list
        // longer.
        QCOMPARE(store_files(f.store), (QStringList{item.id + ".bin", item.id + ".json"}));

        const auto restored = f.store.restore(item.id);
        QVERIFY2(restored.ok(), qPrintable(restored.message));
        QCOMPARE(restored.message, QStringLiteral("Återställd: ") + text_safety::escape_path(path));
        const struct stat after = stat_of(path); // before reading it again
        QCOMPARE(sha_of(path), original_sha);
        // st_mode holds the type as well as the permission bits, so this also shows that a regular
        // file came back. The change time is not compared, since no call can set it.
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(after.st_atim.tv_sec, before.st_atim.tv_sec);
        QCOMPARE(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
        QVERIFY(f.store.items().isEmpty());
        QCOMPARE(store_files(f.store), QStringList());
        QCOMPARE(raw_names(f.files), QList<QByteArray>{name}); // no temporary file left
    }

    // In a folder whose sticky bit keeps each file for its owner, another
    // user's file is refused for that reason (the folder itself may be
    // written) and stays as it was; the user's own file there is moved.
    void sticky_folder_data()
    {
        QTest::addColumn<bool>("own_file");
        QTest::newRow("another user's file") << false;
        QTest::newRow("the user's own file") << true;
    }
    void sticky_folder()
    {
        QFETCH(bool, own_file);
        // Only root can give files away with chown and take on another user's id.
        if (::geteuid() != 0)
            QSKIP("making a file of another user's needs root");
#if defined(__SANITIZE_THREAD__)
        // The move starts threads in a forked child, which the thread
        // sanitizer cannot follow; the other builds run this case.
        QSKIP("threads in a forked child are beyond the thread sanitizer");
#endif
        const uid_t user = 65534;
        const gid_t group = 65534;
        // Not a Fixture: another user has to reach these folders. QTemporaryDir makes its folder
        // with mode 0700, so it is opened to 0755 below, or the child could not get to anything
        // inside.
        QTemporaryDir base(QDir::tempPath() + QStringLiteral("/talvik-sticky-XXXXXX"));
        QVERIFY(base.isValid());
        QCOMPARE(::chmod(raw_of(base.path()).constData(), 0755), 0);
        const QString shared = base.path() + QStringLiteral("/shared");
        const QString store_folder = base.path() + QStringLiteral("/store");
        QVERIFY(QDir().mkdir(shared) && QDir().mkdir(store_folder));
        // Set with chmod because the umask would take bits off a mode given at creation. All may
        // write here, so the sticky bit is the one thing that keeps the child from removing the
        // file.
        QCOMPARE(::chmod(raw_of(shared).constData(), 01777), 0);
        // The child has given up root's rights when it uses the store, so the folder must be its
        // own.
        QCOMPARE(::chown(raw_of(store_folder).constData(), user, group), 0);
        const NativePath victim = native(shared + QStringLiteral("/victim.txt"));
        // Written by root, so the file belongs to another user than the child until the chown for
        // the second row.
        QVERIFY(write_raw(victim, infected("sticky")));
        if (own_file)
            QCOMPARE(::chown(victim.raw().constData(), user, group), 0);
        const QByteArray sha = sha_of(victim);

        int pipe_ends[2];
        // The child cannot report through QtTest, whose state lives in the parent, so it sends the
        // outcome's message back through this pipe and the parent compares it.
        QCOMPARE(::pipe(pipe_ends), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(pipe_ends[0]);
            // The order is fixed: once setuid has dropped root, the process may no longer change
            // its groups. Exit status 3 is kept for this failure, and the parent turns it into a
            // skip.
            if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)
                _exit(3);
            // Made after the change of user, so whatever the store opens or creates is done with
            // that user's rights.
            QuarantineStore store(native(store_folder));
            const QByteArray said = store.move_in({victim, reported_signature(), std::nullopt, {}}).message.toUtf8();
            const bool written = ::write(pipe_ends[1], said.constData(), size_t(said.size())) == said.size();
            // _exit and not return or exit: the child holds copies of the parent's objects, and a
            // normal end would run their cleanup, such as the removal of the temporary folder,
            // while the parent still needs it. Status 4 means the message could not be sent whole.
            _exit(written ? 0 : 4);
        }
        ::close(pipe_ends[1]);
        QByteArray said;
        char buffer[4096];
        ssize_t n;
        // Reading ends when the last writing end is closed, which is why the parent closed its own
        // copy first; with it open, this loop would wait for ever. The pipe is emptied before
        // waitpid, so the child cannot hang on a full pipe while the parent waits for its exit.
        while ((n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0)
            said.append(buffer, n);
        ::close(pipe_ends[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
            QSKIP("cannot become an unprivileged user here");
        // A child killed by a signal fails here as well, so a crash in the move is not taken for a
        // refusal.
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));

        if (own_file) {
            QCOMPARE(QString::fromUtf8(said), QStringLiteral("Flyttad till karantän: ") + text_safety::escape_path(victim));
            QVERIFY(!exists(victim));
            return;
        }
        QCOMPARE(QString::fromUtf8(said),
                 QStringLiteral("Flyttas inte till karantän: %1 (i den här mappen får bara filens ägare ta bort den, "
                                "och filen tillhör en annan användare); filen ligger kvar orörd")
                     .arg(text_safety::escape_path(victim)));
        QCOMPARE(sha_of(victim), sha);
        // A store opened afresh on the folder, so the answer comes from what is on disk and not
        // from the memory of the child's store.
        QVERIFY(QuarantineStore(native(store_folder)).items().isEmpty());
    }

    // What is refused, with its reason; nothing is touched, nothing stored.
    void refused_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason");
        QTest::newRow("symbolic link") << "symlink"
                                       << "en symbolisk länk; varken länken eller det den pekar på flyttas";
        QTest::newRow("folder") << "folder" << "en mapp, inte en fil";
        QTest::newRow("named pipe") << "fifo" << "inte en vanlig fil utan en enhet, ett uttag eller en rörledning";
        QTest::newRow("missing") << "missing" << "filen finns inte längre";
        // This row and the next expect the same reason by different routes: here the bytes change
        // and the inode stays, there another file takes over the name.
        QTest::newRow("changed since the scan") << "changed" << "filen har ändrats sedan den skannades; skanna den igen";
        QTest::newRow("replaced since the scan") << "replaced"
                                                 << "filen har ändrats sedan den skannades; skanna den igen";
        QTest::newRow("read-only folder") << "read-only folder"
                                          << "mappen är skrivskyddad, så filen kan inte tas bort därifrån";
    }
    void refused()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        Fixture f;
        NativePath target = f.file("victim.txt");
        // Written in each case, also where something else is acted on, so the checks below can
        // show that a bystander, or the target of the link, was left alone.
        QVERIFY(write_raw(target, infected("victim")));
        const NativePath link = f.file("link.txt");
        // Declared after the fixture and so destroyed before it: the mounted folder lies inside
        // the fixture's work folder.
        std::unique_ptr<Tmpfs> mount;
        std::optional<qint64> since;
        if (setup == QLatin1String("symlink")) {
            QCOMPARE(::symlink(target.raw().constData(), link.raw().constData()), 0);
        } else if (setup == QLatin1String("folder")) {
            QDir().mkpath(f.files + QStringLiteral("/sub"));
        } else if (setup == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(f.file("pipe").raw().constData(), 0644), 0);
        } else if (setup == QLatin1String("changed") || setup == QLatin1String("replaced")) {
            // Taken between the first writing of the file and its change, so the new stamps are
            // not below it while the old ones are.
            since = scan_start();
            if (setup == QLatin1String("changed")) {
                QVERIFY(write_raw(target, "other bytes, same inode"));
            } else {
                QVERIFY(write_raw(f.file("new.txt"), infected("new")));
                // rename puts a file with another inode under the old name. It was written after
                // `since`, so its stamps are later than the scan too.
                QCOMPARE(::rename(f.file("new.txt").raw().constData(), target.raw().constData()), 0);
            }
        } else if (setup == QLatin1String("read-only folder")) {
            const QString ro = f.env.work() + QStringLiteral("/ro");
            // Root is not held back by permission bits, so a folder with mode 0555 would not
            // refuse it anything. For root a small file system is mounted read-only instead; a
            // normal user gets the mode.
            if (::geteuid() == 0) {
                mount = std::make_unique<Tmpfs>(ro, "size=1m");
                if (!mount->mounted())
                    QSKIP(qPrintable(mount->reason()));
                target = native(ro + QStringLiteral("/victim.txt"));
                // Both ways write the file first and close the folder after, since nothing could
                // be made there later.
                QVERIFY(write_raw(target, infected("victim")));
                QVERIFY(mount->make_read_only());
            } else {
                QDir().mkpath(ro);
                target = native(ro + QStringLiteral("/victim.txt"));
                QVERIFY(write_raw(target, infected("victim")));
                QCOMPARE(::chmod(raw_of(ro).constData(), 0555), 0);
            }
        }
        // The path handed to the store. For "missing" it is a name that was not created; for the
        // changed, replaced and read-only cases it is the victim itself.
        const NativePath acted_on = setup == QLatin1String("symlink") ? link
                                    : setup == QLatin1String("folder") ? f.file("sub")
                                    : setup == QLatin1String("fifo")   ? f.file("pipe")
                                    : setup == QLatin1String("missing") ? f.file("gone.txt")
                                                                        : target;
        // In the link case this is the file the link points to: neither the link nor its target
        // may be touched.
        const QByteArray target_sha = sha_of(target);
        const struct stat acted_before = stat_of(acted_on);

        const auto moved = f.store.move_in(f.detection(acted_on, since));
        // Refused and not Failed: the store declined to act, which other tests tell apart from an
        // attempt that went wrong.
        QCOMPARE(int(moved.result), int(Result::Refused));
        QCOMPARE(moved.message, QStringLiteral("Flyttas inte till karantän: %1 (%2); filen ligger kvar orörd")
                                    .arg(text_safety::escape_path(acted_on), reason));
        QCOMPARE(sha_of(target), target_sha);
        // A missing file has no inode or mode to compare.
        if (setup != QLatin1String("missing")) {
            const struct stat acted_after = stat_of(acted_on);
            // The same inode shows that the entry was not taken away and made anew, which equal
            // content alone would not.
            QCOMPARE(acted_after.st_ino, acted_before.st_ino);
            QCOMPARE(acted_after.st_mode, acted_before.st_mode);
        }
        QVERIFY(f.store.items().isEmpty());
        QCOMPARE(store_files(f.store), QStringList());

        // Deleting the file directly is refused for the same reasons.
        const auto deleted = QuarantineStore::delete_file(f.detection(acted_on, since));
        QCOMPARE(int(deleted.result), int(Result::Refused));
        QCOMPARE(deleted.message, QStringLiteral("Tas inte bort: %1 (%2)").arg(text_safety::escape_path(acted_on), reason));
        QCOMPARE(sha_of(target), target_sha);
        // The write permission is given back so that a normal user can empty the folder during
        // cleanup.
        if (setup == QLatin1String("read-only folder") && ::geteuid() != 0)
            ::chmod(raw_of(f.env.work() + QStringLiteral("/ro")).constData(), 0755);
    }

    // The file changed while it is being moved (written to, or another put
    // in its place): refused, never the wrong bytes stored, nothing left.
    void changed_during_the_move_data()
    {
        // The fault hook is called as a step is reached, so a change made inside it lands at a
        // known point of the move and no race has to be won.
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("replace");
        QTest::newRow("written before the copy") << int(Step::Copy) << false;
        QTest::newRow("written before the removal") << int(Step::Recheck) << false;
        QTest::newRow("replaced before the removal") << int(Step::Recheck) << true;
    }
    void changed_during_the_move()
    {
        QFETCH(int, step);
        QFETCH(bool, replace);
        Fixture f;
        const NativePath path = f.file("moving target.txt");
        QVERIFY(write_raw(path, infected("before")));
        QTest::qSleep(20); // a change is stamped later than the file's making
        const NativePath other = f.file("other.txt");
        // The hook sees each step the move comes to. Returning true lets the move go on, so here
        // it only serves to slip the change in; a_failing_step returns false to make a step fail.
        f.store.fault_hook = [&](Step s) {
            if (int(s) != step)
                return true;
            if (replace) {
                // Written under another name and then renamed over the file, so the path changes
                // from one whole file to another in a single step, with a new inode.
                write_raw(other, infected("another file"));
                ::rename(other.raw().constData(), path.raw().constData());
            } else {
                // Appending keeps the inode, so only the size and the stamps give the change away.
                const int fd = ::open(path.raw().constData(), O_WRONLY | O_APPEND);
                [[maybe_unused]] const ssize_t n = ::write(fd, "appended", 8);
                ::close(fd);
            }
            return true;
        };
        // What must be found at the path afterwards: the changed content, not the content at the
        // start of the move. Bringing back the older bytes would destroy the other program's
        // writing.
        const QByteArray expected = replace ? infected("another file") : infected("before") + "appended";
        const auto outcome = f.store.move_in(f.detection(path));
        QCOMPARE(int(outcome.result), int(Result::Refused));
        QCOMPARE(outcome.message, QStringLiteral("Flyttas inte till karantän: %1 (filen ändrades medan den "
                                                 "kopierades); filen ligger kvar orörd").arg(text_safety::escape_path(path)));
        QCOMPARE(read_file(path.to_qstring()), expected);
        // The copy was already made when the change came at Recheck, so this shows that it was
        // removed again.
        QCOMPARE(store_files(f.store), QStringList());
    }

    // One name of a file with two goes; the other keeps the bytes, and the
    // message says so. Moving that one too gives an item of its own.
    void hard_link()
    {
        Fixture f;
        const NativePath first = f.file("first.txt");
        const NativePath second = f.file("second.txt");
        QVERIFY(write_raw(first, infected("linked")));
        // Both names now lead to one inode with a link count of 2. Moving the first leaves the
        // count at 1, hence "1 namn till" in the note.
        QCOMPARE(::link(first.raw().constData(), second.raw().constData()), 0);
        const QByteArray sha = sha_of(first);

        const auto moved = f.store.move_in(f.detection(first));
        QVERIFY2(moved.ok(), qPrintable(moved.message));
        QCOMPARE(moved.note, QStringLiteral("%1 har 1 namn till (hårda länkar) som ligger kvar; innehållet finns "
                                            "kvar under dem").arg(text_safety::escape_path(first)));
        QVERIFY(!exists(first));
        QCOMPARE(sha_of(second), sha);
        const auto moved_too = f.store.move_in(f.detection(second));
        QVERIFY2(moved_too.ok(), qPrintable(moved_too.message));
        // By now the file has a single name, so there is nothing left to point out.
        QVERIFY(moved_too.note.isEmpty());
        QCOMPARE(f.store.items().size(), 2);
        // items() returns a list of its own, so restoring items inside the loop does not disturb
        // the walk through it.
        for (const QuarantineItem& item : f.store.items())
            QVERIFY(f.store.restore(item.id).ok());
        QCOMPARE(sha_of(first), sha);
        QCOMPARE(sha_of(second), sha);
    }

    // A large sparse file stays sparse in the store and when it comes back.
    void large_sparse_file()
    {
        if (!have_scanner())
            QSKIP("clamscan is not installed");
        Fixture f;
        const NativePath path = f.file("sparse.img");
        // Far more than the 4 MiB of disk space allowed below, so a copy with its holes filled in
        // cannot pass.
        constexpr qint64 SIZE = 200LL * 1024 * 1024;
        const int fd = ::open(path.raw().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        const QByteArray hit = infected("sparse");
        // The marker sits at the very start and six bytes at 100 MiB; ftruncate then sets the full
        // length. That gives a hole between two pieces of data and another one at the end, where a
        // copy that stops after the last data would come out too short.
        QCOMPARE(::pwrite(fd, hit.constData(), static_cast<size_t>(hit.size()), 0), ssize_t(hit.size()));
        QCOMPARE(::pwrite(fd, "middle", 6, SIZE / 2), ssize_t(6));
        QCOMPARE(::ftruncate(fd, SIZE), 0);
        ::close(fd);
        const QByteArray sha = sha_of(path);
        const qint64 since = scan_start();
        QCOMPARE(real_detections(f.files, f.database), QList<QByteArray>{path.raw()});

        const auto moved = f.store.move_in(f.detection(path, since));
        QVERIFY2(moved.ok(), qPrintable(moved.message));
        const NativePath data = f.store.folder().join(moved.item_id + ".bin");
        QCOMPARE(qint64(stat_of(data).st_size), SIZE);
        // st_blocks counts units of 512 bytes whatever the file system's block size, so the limit
        // of 4 MiB equals 8192 of them. The size above is the apparent one and would be the same
        // for a file without holes.
        QVERIFY2(stat_of(data).st_blocks * 512 < 4 * 1024 * 1024, "the item is not sparse");
        QVERIFY(f.store.restore(moved.item_id).ok());
        QCOMPARE(sha_of(path), sha);
        QCOMPARE(qint64(stat_of(path).st_size), SIZE);
        QVERIFY2(stat_of(path).st_blocks * 512 < 4 * 1024 * 1024, "the restored file is not sparse");
    }

    // A file on another file system than the store's: copied across, the
    // original removed there, and back.
    void another_file_system()
    {
        if (!have_scanner())
            QSKIP("clamscan is not installed");
        Fixture f;
        Tmpfs other(f.env.work() + QStringLiteral("/other"), "size=8m");
        if (!other.mounted())
            QSKIP(qPrintable(other.reason()));
        const NativePath path = native(f.env.work() + QStringLiteral("/other/far away.txt"));
        QVERIFY(write_raw(path, infected("far")));
        // Checks the premise: were both on one file system, the test would pass without crossing
        // any border.
        QVERIFY(stat_of(path).st_dev != stat_of(native(f.env.home())).st_dev);
        const QByteArray sha = sha_of(path);
        const qint64 since = scan_start();
        QCOMPARE(real_detections(f.env.work() + QStringLiteral("/other"), f.database), QList<QByteArray>{path.raw()});

        const auto moved = f.store.move_in(f.detection(path, since));
        QVERIFY2(moved.ok(), qPrintable(moved.message));
        QVERIFY(!exists(path));
        QVERIFY(f.store.restore(moved.item_id).ok());
        QCOMPARE(sha_of(path), sha);
    }

    // Two files of one name from two folders: two items, each back in its place.
    void two_files_of_one_name()
    {
        if (!have_scanner())
            QSKIP("clamscan is not installed");
        Fixture f;
        QDir().mkpath(f.files + QStringLiteral("/a"));
        QDir().mkpath(f.files + QStringLiteral("/b"));
        const NativePath a = f.file("a/same.txt");
        const NativePath b = f.file("b/same.txt");
        QVERIFY(write_raw(a, infected("from a")));
        QVERIFY(write_raw(b, infected("from b, longer")));
        const QByteArray sha_a = sha_of(a);
        const QByteArray sha_b = sha_of(b);
        const qint64 since = scan_start();
        QList<QByteArray> found = real_detections(f.files, f.database);
        // The scanner walks the folders in the file system's order, so the hits are sorted before
        // they are compared with a and b.
        std::sort(found.begin(), found.end());
        QCOMPARE(found, (QList<QByteArray>{a.raw(), b.raw()}));
        // The same scan start serves for both hits, as one scan found them.
        for (const QByteArray& hit : found)
            QVERIFY(f.store.move_in(f.detection(NativePath::from_raw(hit), since)).ok());
        const QList<QuarantineItem> items = f.store.items();
        QCOMPARE(items.size(), 2);
        // Items are told apart by id and not by file name; a name taken from the file would let
        // the second overwrite the first.
        QVERIFY(items[0].id != items[1].id);
        // Two items with a .bin and a .json each.
        QCOMPARE(store_files(f.store).size(), 4);
        for (const QuarantineItem& item : items)
            QVERIFY(f.store.restore(item.id).ok());
        QCOMPARE(sha_of(a), sha_a);
        QCOMPARE(sha_of(b), sha_b);
    }

    // A restore never replaces what is there: the item stays, a free name
    // beside it is offered, and a place of the user's choosing works.
    void restore_never_overwrites()
    {
        Fixture f;
        const NativePath path = f.file("report.pdf");
        QVERIFY(write_raw(path, infected("report")));
        const QByteArray sha = sha_of(path);
        const auto moved = f.store.move_in(f.detection(path));
        QVERIFY(moved.ok());
        // Takes the original place after the move, as a user saving a file of the same name would.
        QVERIFY(write_raw(path, "a new file of the same name"));
        const QByteArray newer = sha_of(path);

        auto outcome = f.store.restore(moved.item_id);
        QCOMPARE(int(outcome.result), int(Result::TargetExists));
        QCOMPARE(outcome.message,
                 QStringLiteral("Återställs inte: %1 finns redan och skrivs aldrig över").arg(text_safety::escape_path(path)));
        // The addition goes before the extension, so the offered file keeps its type.
        QCOMPARE(outcome.suggestion.raw(), f.file("report (återställd).pdf").raw());
        QCOMPARE(sha_of(path), newer);
        QCOMPARE(f.store.items().size(), 1);

        // Taken as well: the next free name.
        QVERIFY(write_raw(outcome.suggestion, "taken"));
        // restored_name looks at what is on disk: with the first name taken, it counts on to 2.
        QCOMPARE(QuarantineStore::restored_name(path).raw(), f.file("report (återställd 2).pdf").raw());
        // A suggestion is no promise. The place is examined again at the restore, so a file that
        // has come there in the meantime is kept.
        outcome = f.store.restore(moved.item_id, outcome.suggestion);
        QCOMPARE(int(outcome.result), int(Result::TargetExists));
        QCOMPARE(sha_of(f.file("report (återställd).pdf")), QCryptographicHash::hash("taken", QCryptographicHash::Sha256).toHex());

        // A symbolic link in the way is not followed or replaced either.
        const NativePath link = f.file("link.pdf");
        // The link's target does not exist, so a check that followed links would find the place
        // free and might write through the link. The item must stay and nothing may appear at the
        // target.
        QCOMPARE(::symlink("/nonexistent/target", link.raw().constData()), 0);
        QCOMPARE(int(f.store.restore(moved.item_id, link).result), int(Result::TargetExists));
        QVERIFY(!exists(native(QStringLiteral("/nonexistent/target"))));

        // Elsewhere: another folder the user picks.
        QDir().mkpath(f.files + QStringLiteral("/chosen"));
        // A target given by the caller replaces the recorded path, and the newer file at the
        // original place is not touched.
        outcome = f.store.restore(moved.item_id, f.file("chosen/report.pdf"));
        QVERIFY2(outcome.ok(), qPrintable(outcome.message));
        QCOMPARE(sha_of(f.file("chosen/report.pdf")), sha);
        QCOMPARE(sha_of(path), newer);
        QVERIFY(f.store.items().isEmpty());

        // Suggested names for names without an extension and hidden files.
        QCOMPARE(QuarantineStore::restored_name(f.file("README")).raw(), f.file("README (återställd)").raw());
        // The leading dot of a hidden file does not start an extension; otherwise the result would
        // be " (återställd).profile". For a.tar.gz only the part after the last dot counts.
        QCOMPARE(QuarantineStore::restored_name(f.file(".profile")).raw(), f.file(".profile (återställd)").raw());
        QCOMPARE(QuarantineStore::restored_name(f.file("a.tar.gz")).raw(), f.file("a.tar (återställd).gz").raw());
    }

    // A name near the file system's longest: the name offered beside it is
    // one that can exist, its stem shortened on a character's boundary, and
    // the restore under it succeeds.
    void restored_name_of_a_long_name_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("ending"); // what the offered name ends with
        // The addition " (återställd)" is 15 bytes in UTF-8, as å and ä take two each. The name
        // here is 254 bytes and would grow to 269, past the limit of 255, so the stem may keep at
        // most 255 - 15 - 4 = 236 bytes.
        QTest::newRow("254 bytes") << QByteArray(250, 'n') + ".txt" << QByteArray("n (återställd).txt");
        QTest::newRow("255 bytes, no extension") << QByteArray(255, 'n') << QByteArray("n (återställd)");
        // Two-byte characters: the cut falls where a character would be split.
        QTest::newRow("å") << QByteArray("x") + QByteArray("å").repeated(125) + ".txt" << QByteArray("å (återställd).txt");
        // The name is 1 + 62 * 4 + 5 = 254 bytes, and again 236 are left for the stem. After the
        // "a" that is 235 bytes, or 58 whole characters and three bytes of the next, so the cut
        // must go back to 233. The offered stem then ends with \x80, the last byte of a whole
        // character.
        QTest::newRow("four-byte characters") << "a" + QByteArray("\xF0\x9F\x98\x80").repeated(62) + "b.pdf"
                                              << QByteArray("\x80 (återställd).pdf");
        // An extension of 250 bytes and the 15 added ones do not fit in 255 together, so the
        // extension cannot be kept whole. The cut goes through it and the addition ends the name.
        QTest::newRow("a long extension") << QByteArray("a.") + QByteArray(250, 'e') << QByteArray("e (återställd)");
    }
    void restored_name_of_a_long_name()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, ending);
        Fixture f;
        const NativePath path = f.file(name);
        QVERIFY(write_raw(path, infected("long")));
        const QByteArray sha = sha_of(path);
        const auto moved = f.store.move_in(f.detection(path));
        QVERIFY(moved.ok());
        QVERIFY(write_raw(path, "in the way"));

        const auto outcome = f.store.restore(moved.item_id);
        QCOMPARE(int(outcome.result), int(Result::TargetExists));
        const QByteArray offered = outcome.suggestion.file_name().raw();
        // The limit of 255 is in bytes and not in characters, so the raw name is measured.
        QVERIFY2(offered.size() <= 255 && offered.endsWith(ending), offered.constData());
        // Only the file name is shortened; the folder stays the same.
        QCOMPARE(outcome.suggestion.parent().raw(), path.parent().raw());
        // Valid UTF-8 where the original was: no character cut in two.
        QCOMPARE(QString::fromUtf8(offered).toUtf8(), offered);
        const auto restored = f.store.restore(moved.item_id, outcome.suggestion);
        QVERIFY2(restored.ok(), qPrintable(restored.message));
        QCOMPARE(sha_of(outcome.suggestion), sha);
        // The next one, once that name is taken, fits as well.
        const QByteArray next = QuarantineStore::restored_name(path).file_name().raw();
        // The 2 and the blank before it make the addition two bytes longer, so the stem may have
        // to be cut further than the first time.
        QVERIFY2(next.size() <= 255 && next.contains(" (återställd 2)"), next.constData());
        // Creating the file lets the file system itself confirm that the name is not too long.
        QVERIFY(write_raw(QuarantineStore::restored_name(path), "fits"));
    }

    // Two restores of one item at once (two windows, two instances): the one
    // that waited for the store's lock says that the item was restored
    // already, and where, when it can tell; the other's restore stands.
    void two_restores_race_data()
    {
        QTest::addColumn<int>("step");   // where the first restore is when the second looks
        QTest::addColumn<bool>("chosen"); // the first restores to another folder
        QTest::addColumn<bool>("knows_where");
        QTest::newRow("mid-restore") << int(Step::WriteTarget) << false << true;
        QTest::newRow("mid-restore elsewhere") << int(Step::WriteTarget) << true << true;
        // Here the first restore is held at MarkRestoring while the second looks. The second is
        // expected to know the place when it is the original path, but not in the next row, where
        // the file goes to a chosen folder.
        QTest::newRow("before it began") << int(Step::MarkRestoring) << false << true;
        QTest::newRow("before it began, elsewhere") << int(Step::MarkRestoring) << true << false;
    }
    void two_restores_race()
    {
        QFETCH(int, step);
        QFETCH(bool, chosen);
        QFETCH(bool, knows_where);
        Fixture f;
        const NativePath path = f.file("raced.txt");
        QVERIFY(write_raw(path, infected("raced")));
        const QByteArray sha = sha_of(path);
        const auto moved = f.store.move_in(f.detection(path));
        QVERIFY(moved.ok());
        QDir().mkpath(f.files + QStringLiteral("/chosen"));
        const NativePath target = chosen ? f.file("chosen/raced.txt") : path;

        // Two semaphores force the order that a real race gives only by luck: the first restore
        // stops at its step and releases first_there, the second then starts and releases
        // second_looked just before it takes the lock, and only then does the first go on.
        QSemaphore first_there;
        QSemaphore second_looked;
        // Runs on the first restore's thread and holds it there. It must be set before the thread
        // starts, as the hook is not to be changed while a restore reads it.
        f.store.fault_hook = [&](Step s) {
            if (int(s) == step) {
                first_there.release();
                second_looked.acquire();
            }
            return true;
        };
        // Written by the thread and read only after wait() has returned, so the two threads do not
        // touch it at once.
        QuarantineStore::Outcome first;
        std::unique_ptr<QThread> thread(QThread::create([&] { first = f.store.restore(moved.item_id, target); }));
        thread->start();
        first_there.acquire();
        // A store object of its own on the same folder, as another window or another instance of
        // the program would have. The fault hook of the first is not set on it.
        QuarantineStore second(f.store.folder());
        second.before_lock = [&] { second_looked.release(); };
        // Given no target: the second knows the place only from what it can read or find out,
        // which is what the expected messages are about.
        const auto outcome = second.restore(moved.item_id);
        QVERIFY(thread->wait(60'000));

        QVERIFY2(first.ok(), qPrintable(first.message));
        QCOMPARE(sha_of(target), sha);
        QCOMPARE(int(outcome.result), int(Result::Refused));
        QCOMPARE(outcome.message,
                 knows_where ? QStringLiteral("Återställs inte igen: %1 har redan återställts dit").arg(text_safety::escape_path(target))
                             : QStringLiteral("Återställs inte: %1 finns inte längre i karantänen; det har redan "
                                              "återställts eller tagits bort").arg(text_safety::escape_path(path)));
        QVERIFY(f.store.items().isEmpty());
        // With a chosen folder, nothing may stand at the original path: a second restore that had
        // gone through would have put a file there.
        QVERIFY(!exists(path) || target == path);
    }

    // A restore into a folder that is gone fails and keeps the item.
    void restore_into_a_missing_folder()
    {
        Fixture f;
        QDir().mkpath(f.files + QStringLiteral("/gone"));
        const NativePath path = f.file("gone/x.txt");
        QVERIFY(write_raw(path, infected("x")));
        const auto moved = f.store.move_in(f.detection(path));
        QVERIFY(moved.ok());
        // The folder is empty once the file has been moved in, and now goes too, so the recorded
        // path leads nowhere.
        QVERIFY(QDir(f.files + QStringLiteral("/gone")).removeRecursively());
        const auto outcome = f.store.restore(moved.item_id);
        // The store does not make the folder anew; the item stays, so the user can pick another
        // place.
        QCOMPARE(int(outcome.result), int(Result::Failed));
        QCOMPARE(outcome.message, QStringLiteral("Kunde inte återställa: %1 (mappen finns inte); filen ligger kvar i "
                                                 "karantänen").arg(text_safety::escape_path(path)));
        QCOMPARE(f.store.items().size(), 1);
    }

    // A step that fails, in the move and in the restore: afterwards, and
    // after the next start's recovery, the original or a verified item, and
    // the bytes that come back are the original's.
    void a_failing_step_data() { steps_data(); }
    void a_failing_step()
    {
        QFETCH(int, step);
        Fixture f;
        const NativePath path = f.file("failing step.txt");
        const QByteArray content = infected("fault") + QByteArray(3 * 1024 * 1024, 'z');
        QVERIFY(write_raw(path, content));
        const QByteArray sha = sha_of(path);
        // The steps are numbered in one row: those before MarkRestoring belong to the move, the
        // rest to the restore. killed_at() draws the line at the same place, so a new step must be
        // put on the right side of it.
        const bool restoring = step >= int(Step::MarkRestoring);
        // A step of the restore needs an item first. It is moved in before the hook is set, so
        // that move runs undisturbed.
        const QString item_id = restoring ? moved_in(f, path) : QString();
        QVERIFY(!restoring || !item_id.isEmpty());
        // Returning false makes the store treat just this step as failed; the steps before and
        // after it run for real.
        f.store.fault_hook = [step](Step s) { return int(s) != step; };
        const auto outcome = restoring ? f.store.restore(item_id) : f.store.move_in(f.detection(path));
        // Cleared so that neither the recovery nor the final restore meets the fault again.
        f.store.fault_hook = {};
        // The steps before the original is gone (or the restored file in
        // place) fail the operation; the later ones cannot undo it.
        const bool undoable = restoring ? step <= int(Step::Place) : step <= int(Step::RemoveSource);
        // When a later step fails, such as a sync or the cleanup, the operation still reports
        // success, since the file has already changed places by then.
        QCOMPARE(outcome.ok(), !undoable);
        if (undoable)
            QVERIFY2(outcome.message.contains(QuarantineStore::step_name(Step(step))), qPrintable(outcome.message));
        // Stands for the next start of the program: it finishes or rolls back what the fault left
        // halfway.
        f.store.recover();
        check_one_whole(f, path, sha);
    }

    // The process killed outright (SIGKILL) at each step of the move and the
    // restore: the next start's recovery leaves the original or a verified item.
    void killed_at_a_step_data() { steps_data(); }
    void killed_at_a_step()
    {
        QFETCH(int, step);
        Fixture f;
        // The line break and the invalid byte make sure that recovery finds the path in the record
        // byte for byte.
        const NativePath path = f.file("killed\nat a step \xff.txt");
        QVERIFY(write_raw(path, infected("killed") + QByteArray(2 * 1024 * 1024, 'k')));
        const QByteArray sha = sha_of(path);
        const bool restoring = step >= int(Step::MarkRestoring);
        const QString item_id = restoring ? moved_in(f, path) : QString();
        QVERIFY(!restoring || !item_id.isEmpty());
        // A separate process, because SIGKILL would take the test down with it. It runs this same
        // program, which main() sends into killed_at().
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The values follow the order killed_at() reads them in: step, store folder, path, item.
        // The path travels as hex because its bytes would not survive as a QString argument. The
        // item id is empty for the steps of the move.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--killed-at"), QString::number(step), f.store.folder().to_qstring(),
                     QString::fromLatin1(path.raw().toHex()), item_id});
        QVERIFY(child.waitForFinished(60'000));
        // A child that ran to its end or lacked arguments would exit normally, so this also proves
        // that the step was reached.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit); // it died at the step, as killed
        const QStringList repaired = f.store.recover();
        qInfo("recovery: %s", qPrintable(repaired.join(QStringLiteral(" | "))));
        check_one_whole(f, path, sha);
        // Nothing half-done is left beside the file either.
        QCOMPARE(raw_names(f.files).size(), exists(path) ? 1 : 0);
    }

    // A disk that fills during the copy (a small file system for the store,
    // or a size limit): the move fails, says so, leaves the original and no rest.
    void a_full_disk_data()
    {
        QTest::addColumn<bool>("small_file_system");
        QTest::newRow("full file system") << true;
        QTest::newRow("file size limit") << false;
    }
    void a_full_disk()
    {
        QFETCH(bool, small_file_system);
        Fixture f;
        const NativePath path = f.file("big.bin");
        // Over 4 MiB, against 1 MiB of room in both rows, so the space runs out in the middle of
        // the copy.
        QVERIFY(write_raw(path, infected("big") + QByteArray(4 * 1024 * 1024, 'b')));
        const QByteArray sha = sha_of(path);
        std::unique_ptr<Tmpfs> small;
        std::unique_ptr<FileSizeLimit> limit;
        if (small_file_system) {
            // Mounted over the store's folder only, so the original lies on another file system
            // and is not affected by the lack of space.
            small = std::make_unique<Tmpfs>(f.store.folder().to_qstring(), "size=1m,mode=0700");
            if (!small->mounted())
                QSKIP(qPrintable(small->reason()));
        } else {
            limit = std::make_unique<FileSizeLimit>(1024 * 1024);
        }
        const auto outcome = f.store.move_in(f.detection(path));
        // Lifted straight after the move, since the second move below has to write the whole file.
        limit.reset();
        QCOMPARE(int(outcome.result), int(Result::Failed));
        // Only the start is compared, as further detail may follow the reason inside the
        // parentheses.
        QVERIFY2(outcome.message.startsWith(QStringLiteral("Kunde inte flytta till karantän: ") + text_safety::escape_path(path)
                                            + QStringLiteral(" (det finns inte plats på disken")),
                 qPrintable(outcome.message));
        QVERIFY(outcome.message.endsWith(QStringLiteral("; filen ligger kvar orörd")));
        QCOMPARE(sha_of(path), sha);
        QCOMPARE(store_files(f.store), QStringList());

        // A restore onto a full disk keeps the item.
        small.reset();
        // With the small file system gone, the same store object works in the folder below it and
        // has room for the copy.
        const auto moved = f.store.move_in(f.detection(path));
        QVERIFY(moved.ok());
        Tmpfs target_fs(f.env.work() + QStringLiteral("/small target"), "size=1m");
        // Returns without a skip, as the first half of the test has already been checked by now.
        if (!target_fs.mounted())
            return;
        const auto restored = f.store.restore(moved.item_id, native(f.env.work() + QStringLiteral("/small target/big.bin")));
        QCOMPARE(int(restored.result), int(Result::Failed));
        QVERIFY2(restored.message.contains(QStringLiteral("det finns inte plats på disken")), qPrintable(restored.message));
        // The half-written restore must not stay behind under any name, hidden ones included.
        QCOMPARE(QDir(f.env.work() + QStringLiteral("/small target")).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(f.store.items().size(), 1);
        // The failed attempt has not used the item up: a restore to the original place still
        // works.
        QVERIFY(f.store.restore(moved.item_id).ok());
        QCOMPARE(sha_of(path), sha);
    }

    // An item whose bytes no longer match its record is never restored:
    // a byte changed in any piece, or the data cut short, with the record of
    // today (checked piece by piece) and with an older one that has only
    // the whole file's SHA-256. Intact, both come back.
    void a_damaged_item_data()
    {
        QTest::addColumn<bool>("older_record");
        QTest::addColumn<QByteArray>("damage");
        // Ten rows: each of the five kinds of damage with both kinds of record. "none" is the
        // control that shows the edited older record is usable as such.
        for (bool older : {false, true})
            for (const char* damage : {"none", "first byte", "middle byte", "last byte", "cut short"})
                QTest::addRow("%s, %s", older ? "older record" : "record", damage) << older << QByteArray(damage);
    }
    void a_damaged_item()
    {
        QFETCH(bool, older_record);
        QFETCH(QByteArray, damage);
        Fixture f;
        const NativePath path = f.file("damaged.bin");
        QByteArray content = infected("damaged");
        // Multiples of 7919 as text, "0 7919 15838 " and so on, so the content does not repeat
        // itself as a filler of equal bytes would. It grows until it reaches 5 MiB and 17 bytes,
        // an odd length that leaves the last piece shorter than a round one.
        for (qint64 i = 0; content.size() < 5 * 1024 * 1024 + 17; ++i)
            content += QByteArray::number(i * 7919) + ' ';
        QVERIFY(write_raw(path, content));
        const QByteArray sha = sha_of(path);
        const auto moved = f.store.move_in(f.detection(path));
        QVERIFY2(moved.ok(), qPrintable(moved.message));
        QCOMPARE(f.store.item(moved.item_id)->piece_sha256.size(), 64);

        const QString record = f.store.folder().join(moved.item_id + ".json").to_qstring();
        // Makes a record of the older kind by taking the field out of a new one. The field must be
        // there beforehand, or a change of its name would leave this part testing nothing.
        if (older_record) {
            QFile file(record);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
            file.close();
            QVERIFY(o.contains(QStringLiteral("piece_sha256")));
            o.remove(QStringLiteral("piece_sha256"));
            // Truncate is needed: the new text is shorter, and the tail of the old one would make
            // the JSON invalid.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QJsonDocument(o).toJson());
            file.close();
            // Asks the store again to confirm that it reads the edited record and finds no piece
            // sums in it.
            QVERIFY(f.store.item(moved.item_id)->piece_sha256.isEmpty());
        }
        const QString data = f.store.folder().join(moved.item_id + ".bin").to_qstring();
        QFile item(data);
        QVERIFY(item.open(QIODevice::ReadWrite));
        // "cut short" and "none" end up with the last position too, but do not use it.
        const qint64 at = damage == "first byte" ? 0 : damage == "middle byte" ? content.size() / 2 : content.size() - 1;
        if (damage == "cut short") {
            // The bytes that remain are all correct, so only the missing end can give the damage
            // away.
            QVERIFY(item.resize(content.size() - 4096));
        } else if (damage != "none") {
            QVERIFY(item.seek(at));
            char c = 0;
            QVERIFY(item.getChar(&c));
            // getChar has moved the position on by one, so it is set back for the changed byte to
            // replace the one just read.
            QVERIFY(item.seek(at));
            // Flipping one bit guarantees a different value whatever the byte was: 0x39 becomes
            // 0x19.
            QVERIFY(item.putChar(static_cast<char>(c ^ 0x20)));
        }
        // Closing writes out Qt's buffer, so the store reads the damaged bytes.
        item.close();

        const auto back = f.store.restore(moved.item_id);
        if (damage == "none") {
            QVERIFY2(back.ok(), qPrintable(back.message));
            QCOMPARE(sha_of(path), sha);
            return;
        }
        QCOMPARE(int(back.result), int(Result::Failed));
        QVERIFY2(back.message.contains(QStringLiteral("stämmer inte med sin kontrollsumma")), qPrintable(back.message));
        QVERIFY(!exists(path));
        // The damage may be found only after part of the data has been written out; that part must
        // not stay beside the target.
        QCOMPARE(raw_names(f.files), QList<QByteArray>());
        QCOMPARE(store_files(f.store), (QStringList{moved.item_id + ".bin", moved.item_id + ".json"}));
        // The record may not be left in the restoring state, or the next recovery would take the
        // item for a restore cut short.
        QCOMPARE(f.store.item(moved.item_id)->state, QuarantineItem::State::Stored);
    }

    // Killed once the original was taken from its place (renamed into the
    // store on the way out) and before the move was marked done, with the
    // item then found damaged: recovery puts the original back where it was.
    void a_damaged_item_gives_back_the_original_it_held()
    {
        Fixture f;
        const NativePath path = f.file("held \xff.txt");
        QVERIFY(write_raw(path, infected("held") + QByteArray(3 * 1024 * 1024, 'h'), 0640));
        const QByteArray sha = sha_of(path);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // SyncSourceFolder comes after the original has left its place and before the record says
        // the move is done. The last argument is empty as this is a move, but it must be passed,
        // because killed_at() counts its arguments.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--killed-at"), QString::number(int(Step::SyncSourceFolder)),
                     f.store.folder().to_qstring(), QString::fromLatin1(path.raw().toHex()), QString()});
        QVERIFY(child.waitForFinished(60'000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY(!exists(path));
        const QList<QuarantineItem> items = f.store.items();
        QCOMPARE(items.size(), 1);
        // Confirms the starting point: the path is empty and the record still says Moving, so
        // recovery has to decide which copy to trust.
        QCOMPARE(items.first().state, QuarantineItem::State::Moving);
        QFile item(f.store.folder().join(items.first().id + ".bin").to_qstring());
        QVERIFY(item.open(QIODevice::ReadWrite));
        // The item's data is now shorter than its record says, so recovery cannot complete the
        // move with it and has to fall back on the original that was set aside.
        QVERIFY(item.resize(1000));
        item.close();

        const QStringList repaired = f.store.recover();
        QVERIFY2(repaired.join(QLatin1Char('|')).contains(text_safety::escape_path(path)), qPrintable(repaired.join(QLatin1Char('|'))));
        QVERIFY(exists(path));
        QCOMPARE(sha_of(path), sha);
        // The mode is compared too: it is the original that returns, with its own permissions.
        QCOMPARE(stat_of(path).st_mode & 07777, mode_t(0640));
        QCOMPARE(store_files(f.store), QStringList());
    }

    // What recovery removes: data without a record, a record half written;
    // whole items stay.
    void recovery_removes_leftovers_only()
    {
        Fixture f;
        const NativePath path = f.file("kept.txt");
        QVERIFY(write_raw(path, infected("kept")));
        const auto moved = f.store.move_in(f.detection(path));
        QVERIFY(moved.ok());
        const NativePath folder = f.store.folder();
        // Data under a well-formed id that has no record, as a move stopped early would leave it.
        QVERIFY(write_raw(folder.join(QStringLiteral("0123456789abcdef0123456789abcdef.bin")), "half a copy"));
        // Lies beside the whole record of a real item: the half-written one must go without
        // harming the item it is named after.
        QVERIFY(write_raw(folder.join(moved.item_id + QStringLiteral(".json.tmp")), "{ half a rec"));
        // A record that cannot be read is reported but kept, since removing it could throw away
        // the only trace of an item.
        QVERIFY(write_raw(folder.join(QStringLiteral("fedcba9876543210fedcba9876543210.json")), "not json"));

        const QStringList lines = f.store.recover();
        QVERIFY2(lines.contains(QStringLiteral("Karantän: en ofullständig rest togs bort: "
                                               "0123456789abcdef0123456789abcdef.bin")),
                 qPrintable(lines.join('\n')));
        QVERIFY(lines.contains(QStringLiteral("Karantän: posten fedcba9876543210fedcba9876543210.json kan inte läsas")));
        QCOMPARE(store_files(f.store), (QStringList{moved.item_id + ".bin", moved.item_id + ".json",
                                                    "fedcba9876543210fedcba9876543210.json"}));
        QStringList problems;
        // The broken record is left out of the items and counted once among the problems, so it
        // does not hide the whole one.
        QCOMPARE(f.store.items(&problems).size(), 1);
        QCOMPARE(problems.size(), 1);
        QVERIFY(f.store.restore(moved.item_id).ok());
    }

    // A record left in the middle of a restore, its temporary file edited by
    // hand: recovery removes only the one file such a restore makes (in the
    // target's folder, named for that item), never another that is named.
    void recovery_removes_only_its_own_temporary_file_data()
    {
        QTest::addColumn<QByteArray>("temp");  // under the files' folder; %id is the item's id
        QTest::addColumn<bool>("removed");
        QTest::newRow("its own") << QByteArray(".talvik-restore-%id.tmp") << true;
        QTest::newRow("any other file") << QByteArray("precious.doc") << false;
        // The right name in the wrong folder: the name alone must not be enough.
        QTest::newRow("its name in another folder") << QByteArray("other/.talvik-restore-%id.tmp") << false;
        // The right folder and the right pattern, but an id that is not the one of this record.
        QTest::newRow("another item's name") << QByteArray(".talvik-restore-00000000000000000000000000000000.tmp") << false;
    }
    void recovery_removes_only_its_own_temporary_file()
    {
        QFETCH(QByteArray, temp);
        QFETCH(bool, removed);
        Fixture f;
        const NativePath path = f.file("restored.txt");
        QVERIFY(write_raw(path, infected("restored")));
        const QByteArray sha = sha_of(path);
        const auto moved = f.store.move_in(f.detection(path));
        QVERIFY(moved.ok());
        QDir().mkpath(f.files + QStringLiteral("/other"));
        // The id exists only once the file has been moved in, so it is filled in here; rows
        // without %id stay as they are.
        const NativePath named = f.file(temp.replace("%id", moved.item_id.toLatin1()));
        QVERIFY(write_raw(named, "not the quarantine's"));

        const QString record = f.store.folder().join(moved.item_id + QStringLiteral(".json")).to_qstring();
        QJsonObject j = QJsonDocument::fromJson(read_file(record)).object();
        // Starts from the record's own path object and changes only the base64 text, so the rest
        // keeps the form the store writes.
        const auto path_json = [&j](const NativePath& p) {
            QJsonObject o = j.value(QStringLiteral("original_path")).toObject();
            o.insert(QStringLiteral("base64"), QString::fromLatin1(p.raw().toBase64()));
            return o;
        };
        // Together the state and the "restore" object make the record look as if the program had
        // stopped between writing the temporary file and putting it in place.
        j.insert(QStringLiteral("state"), QStringLiteral("restoring"));
        j.insert(QStringLiteral("restore"), QJsonObject{{QStringLiteral("temp"), path_json(named)},
                                                        {QStringLiteral("target"), path_json(path)}});
        write_file(record, QJsonDocument(j).toJson());
        // Makes sure the store accepts the edited record; if it rejected it, recovery would leave
        // the file alone for the wrong reason.
        QCOMPARE(int(f.store.item(moved.item_id)->state), int(QuarantineItem::State::Restoring));

        const QStringList lines = f.store.recover();
        // For its own name the file goes even with foreign content: folder and name decide, not
        // what is inside.
        QCOMPARE(exists(named), !removed);
        if (!removed) {
            QCOMPARE(read_file(named.to_qstring()), QByteArray("not the quarantine's"));
            QVERIFY2(lines.contains(QStringLiteral("Karantän: en post namnger %1 som sin tillfälliga fil, men den filen "
                                                   "skapar karantänen aldrig; den lämnas orörd").arg(text_safety::escape_path(named))),
                     qPrintable(lines.join('\n')));
        }
        // The restore is rolled back all the same, and the item comes back whole.
        QCOMPARE(f.store.items().size(), 1);
        QCOMPARE(int(f.store.items().first().state), int(QuarantineItem::State::Stored));
        // The original path is free, as the restore was only written into the record and not
        // carried out.
        QVERIFY(f.store.restore(moved.item_id).ok());
        QCOMPARE(sha_of(path), sha);
    }

    // Deleting an item or a detected file for good.
    void deleting()
    {
        Fixture f;
        const NativePath kept = f.file("item.txt");
        // The line break in the name also checks that the message shows it escaped.
        const NativePath direct = f.file("direct\n.txt");
        QVERIFY(write_raw(kept, infected("item")));
        QVERIFY(write_raw(direct, infected("direct")));
        const auto moved = f.store.move_in(f.detection(kept));
        QVERIFY(moved.ok());
        const auto removed = f.store.remove(moved.item_id);
        QVERIFY(removed.ok());
        QCOMPARE(removed.message, QStringLiteral("Borttagen permanent: ") + text_safety::escape_path(kept));
        QCOMPARE(store_files(f.store), QStringList());
        QVERIFY(!exists(kept));
        // The item is gone, so a second removal fails and does not report success for something it
        // did not do.
        QCOMPARE(int(f.store.remove(moved.item_id).result), int(Result::Failed));

        // A static call that needs no store: the file is deleted where it lies and no item is made
        // of it.
        const auto deleted = QuarantineStore::delete_file(f.detection(direct));
        QVERIFY(deleted.ok());
        QCOMPARE(deleted.message, QStringLiteral("Borttagen permanent: ") + text_safety::escape_path(direct));
        QVERIFY(!exists(direct));
    }

    // The store as the scanner sees it: nothing to find, though it holds
    // infected files under hostile names; its folder is the user's alone.
    void the_scanner_finds_nothing_in_the_store()
    {
        if (!have_scanner())
            QSKIP("clamscan is not installed");
        Fixture f;
        QVERIFY(plant_hostile_names(f.files));
        QVERIFY(write_raw(f.file("marker only"), marker()));
        // The marker as a file name: the record has to keep the name, yet a scan of the record
        // must not find the marker in it.
        const NativePath named = f.file(marker());
        QVERIFY(write_raw(named, infected("named like the marker")));
        const qint64 since = scan_start();
        const QList<QByteArray> found = real_detections(f.files, f.database);
        // The planted names and the two files made above. A name the parser split or lost would
        // change the count.
        QCOMPARE(found.size(), hostile_names().size() + 2);
        for (const QByteArray& hit : found) {
            const auto moved = f.store.move_in(f.detection(NativePath::from_raw(hit), since));
            QVERIFY2(moved.ok(), qPrintable(moved.message));
        }
        QCOMPARE(f.store.items().size(), found.size());
        // Only the owner may enter the folder, whatever the umask of the process.
        QCOMPARE(stat_of(f.store.folder()).st_mode & 07777, 0700u);
        int exit_code = -1;
        QCOMPARE(real_detections(f.store.folder().to_qstring(), f.database, &exit_code), QList<QByteArray>());
        // An empty list would also come from a scan that failed; exit code 0 says that it ran and
        // found nothing.
        QCOMPARE(exit_code, 0);
        // Looks for the marker directly in both the data and the records, so the result does not
        // rest on how the scanner treats these file types.
        for (const QString& name : store_files(f.store))
            QVERIFY(!read_file(f.store.folder().to_qstring() + '/' + name).contains(marker()));
    }

    // The table the quarantine window shows.
    void the_model_data()
    {
        Fixture f;
        const NativePath path = f.file("<b>shown</b>\x1b.txt");
        QVERIFY(write_raw(path, infected("model")));
        QVERIFY(f.store.move_in(f.detection(path)).ok());
        QuarantineModel model;
        model.reload(f.store);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.columnCount(), 5);
        QStringList headers;
        for (int c = 0; c < model.columnCount(); ++c)
            headers << model.headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Namn", "Ursprunglig mapp", "Hot", "Datum", "Storlek"}));
        const auto cell = [&](int column) { return model.data(model.index(0, column)).toString(); };
        QCOMPARE(cell(QuarantineModel::Name), QStringLiteral("<b>shown</b>\\x1b.txt"));
        QCOMPARE(cell(QuarantineModel::Folder), f.files);
        QCOMPARE(cell(QuarantineModel::Threat), reported_signature());
        QVERIFY(QDateTime::fromString(cell(QuarantineModel::Date), QStringLiteral("yyyy-MM-dd HH:mm")).isValid());
        QCOMPARE(cell(QuarantineModel::Size), QStringLiteral("%1 byte").arg(infected("model").size()));
        QCOMPARE(model.data(model.index(0, 0), QuarantineModel::IdRole).toString(), f.store.items().first().id);
        QCOMPARE(model.data(model.index(0, 0), Qt::ToolTipRole).toString(), text_safety::escape_path(path));
    }

    void size_texts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(999) << "999 byte";
        // The units go by thousands, and the decimal sign is a comma: 1500 / 1000 gives 1,5.
        QTest::newRow("kilobytes") << qint64(1500) << "1,5 kB";
        QTest::newRow("megabytes") << qint64(2'000'000) << "2,0 MB";
        // 2 to the power of 30 bytes. Divided by 1000 three times it is 1.07 and rounds to 1,1;
        // with units of 1024 it would read 1,0.
        QTest::newRow("gigabytes") << qint64(1'073'741'824) << "1,1 GB";
    }
    void size_texts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(QuarantineModel::size_text(bytes), text);
    }

private:
    // Private and not a slot, so QtTest does not take it for the data of a test called "steps".
    // The data slots of a_failing_step and killed_at_a_step both call it.
    static void steps_data()
    {
        QTest::addColumn<int>("step");
        // Walks the enum by number from Open to Cleanup, so a step added between the two is tested
        // without a change here. It relies on the values having no gaps. Each row bears the step's
        // own name.
        for (int s = int(Step::Open); s <= int(Step::Cleanup); ++s)
            QTest::newRow(qPrintable(QuarantineStore::step_name(Step(s)))) << s;
    }

    // Exactly one of the two: the original in place with its bytes, or one
    // item whose restore gives them back; and no rest in the store.
    // The item of `path` moved in, for a step of its restore; empty when the move failed.
    static QString moved_in(Fixture& f, const NativePath& path)
    {
        // Failure is reported by an empty id and not by a QVERIFY, which would only leave this
        // helper and let the test run on; the callers check the id themselves.
        const auto moved = f.store.move_in(f.detection(path));
        return moved.ok() ? moved.item_id : QString();
    }

    // Called after recovery. First the store may hold nothing but the two files of each listed
    // item; then either the original is in place and there are no items, or there is one stored
    // item, which is restored to prove its bytes. A failed check here only leaves this function,
    // though QtTest still marks the test as failed.
    static void check_one_whole(Fixture& f, const NativePath& path, const QByteArray& sha)
    {
        const QList<QuarantineItem> items = f.store.items();
        QStringList expected_files;
        for (const QuarantineItem& item : items)
            expected_files << item.id + ".bin" << item.id + ".json";
        QStringList present = store_files(f.store);
        // The ids come in the order of items(), the files in that of the folder, so both lists are
        // sorted before they are compared.
        present.sort();
        expected_files.sort();
        QCOMPARE(present, expected_files);
        if (exists(path)) {
            QCOMPARE(sha_of(path), sha);
            // The original and an item at once would mean that the operation was neither finished
            // nor undone.
            QCOMPARE(items.size(), 0);
            return;
        }
        QCOMPARE(items.size(), 1);
        // An item still marked as moving or restoring would mean that recovery had not settled it.
        QCOMPARE(items.first().state, QuarantineItem::State::Stored);
        const auto back = f.store.restore(items.first().id);
        QVERIFY2(back.ok(), qPrintable(back.message));
        QCOMPARE(sha_of(path), sha);
    }
};

// The child of killed_at_a_step: runs the operation and is killed at the step.
static int killed_at(char** argv, int argc)
{
    // The program's name, the flag and four values. Status 2 is a normal exit, which the parent's
    // check for a crash reports as a failure.
    if (argc < 6)
        return 2;
    const Step step = Step(std::atoi(argv[2]));
    QuarantineStore store(NativePath::from_raw(argv[3]));
    // Undoes the hex of the parent, which gives back the exact bytes of the name.
    const NativePath path = NativePath::from_raw(QByteArray::fromHex(argv[4]));
    store.fault_hook = [step](Step s) {
        if (s == step)
            ::kill(::getpid(), SIGKILL);
        return true;
    };
    // The same dividing line as in the tests: from MarkRestoring on, the step belongs to a restore
    // and the last argument is the item's id.
    if (step >= Step::MarkRestoring)
        store.restore(QString::fromLatin1(argv[5]));
    else
        store.move_in({path, reported_signature(), std::nullopt, {}});
    return 0; // not reached: the step always comes
}

int main(int argc, char** argv)
{
    // Has to come before QtTest sees the arguments, as it would reject the unknown option. This
    // second use of the program is why it has a main of its own and not one of QtTest's macros.
    if (argc > 1 && std::strcmp(argv[1], "--killed-at") == 0)
        return killed_at(argv, argc);
    QCoreApplication app(argc, argv);
    TestQuarantine test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_quarantine.moc"
#include "utils/text_safety.h"
