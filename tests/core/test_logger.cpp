/*
 * Checks the log writer end to end on real files: what one line looks like, what happens to folder
 * and file when they cannot be made or written, and how old logs are listed. A test makes its
 * temporary environment before its Logger, since the log path is relative to the working folder.
 * The file is then read back through file_lines and without_stamp, so expectations hold no clock
 * time. Failures are provoked by a folder in the file's place, a read-only folder or a file size
 * limit, and their reports are caught from the console, a callback or an exception.
 */
#include "support/test_support.h"
#include "support/tmpfs.h"
#include "utils/console.h"
#include "utils/logger.h"
#include "utils/timestamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// Takes off one final newline before splitting, so a well-ended file gives no extra empty entry:
// "a\n" gives {"a"}, while "a\n\n" gives {"a", ""}. An empty file gives an empty list, not a list
// with one empty string, so size() can be read as the number of lines.
QStringList file_lines(const QString& path)
{
    QString text = QString::fromUtf8(read_file(path));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

// Strips the writer's own time stamp after checking its shape.
QString without_stamp(const QString& line)
{
    // Anchored at the start and ending in a space, so just the first stamp goes. A second stamp
    // inside the message stays and can be compared.
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] "));
    const auto m = stamp.match(line);
    // A line without a stamp gets a visible marker instead of passing unchanged, so a missing
    // stamp fails the comparison. One row of wholeLinesOnly expects this marker.
    if (!m.hasMatch())
        return QStringLiteral("<no stamp> ") + line;
    return line.mid(m.capturedLength());
}

}

class TestLogger : public QObject {
    Q_OBJECT
private slots:
    void fileNameAndFolder()
    {
        TempEnvironment env;
        Logger logger;
        // Making the Logger creates the folder but not the file, so a run that logs nothing leaves
        // no empty log behind.
        QCOMPARE(logger.get_log_file_path(),
                 QStringLiteral("logs/clamav_scanner_%1.log").arg(QDate::currentDate().toString("yyyy-MM-dd")));
        QVERIFY(QFileInfo(QStringLiteral("logs")).isDir());
        QVERIFY(!QFileInfo::exists(logger.get_log_file_path())); // created by the first line
    }

    void lineFormat_data()
    {
        // The expected lines leave out the writer's stamp, which stands on the first line of a
        // message alone.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("status") << "status" << "Skannar mapp: /home/u/Hämtade"
                                << QStringList{"[STATUS] Skannar mapp: /home/u/Hämtade"};
        QTest::newRow("internal type, no text") << "fix_config_needed" << ""
                                                << QStringList{"[FIX_CONFIG_NEEDED] "};
        QTest::newRow("unknown type") << "debug" << "x" << QStringList{"[DEBUG] x"};
        // Newlines in the message are kept as they are. The text starts with one, so the tag
        // stands alone on the first line. It also ends with one, and the writer adds its own, so
        // after file_lines has dropped the last newline an empty third entry remains.
        QTest::newRow("multi-line text") << "error" << "\nKOMPATIBILITETSFEL: clamscan\n"
                                         << QStringList{"[ERROR] ", "KOMPATIBILITETSFEL: clamscan", ""};
        QTest::newRow("runner text with its own stamp")
            << "infected" << "[2025-05-14 10:31:08] INFECTED: /d/setup.exe - Demo.Sample-1"
            << QStringList{"[INFECTED] [2025-05-14 10:31:08] INFECTED: /d/setup.exe - Demo.Sample-1"};
    }
    void lineFormat()
    {
        QFETCH(QString, type);
        QFETCH(QString, message);
        QFETCH(QStringList, expected);
        TempEnvironment env;
        Logger logger;
        const QString returned = logger.log_message(type, message);
        QStringList lines = file_lines(logger.get_log_file_path());
        // The size comes first: a failed QCOMPARE returns from the test, so first() below is not
        // called on an empty list.
        QCOMPARE(lines.size(), expected.size());
        QCOMPARE(without_stamp(lines.first()), expected.first());
        // Continuation lines are compared raw, which also shows that they carry no stamp.
        QCOMPARE(lines.mid(1), expected.mid(1));
        // What the caller gets for display is what the file holds, stamp included, less the final
        // newline.
        QCOMPARE(returned, lines.join(QLatin1Char('\n')));
        QVERIFY(!read_file(logger.get_log_file_path()).contains('\r'));
    }

    void fixedVocabulary()
    {
        TempEnvironment env;
        Logger logger;
        // A braced list is evaluated from left to right, so these calls write to the file in the
        // order they are listed here.
        QStringList got{
            logger.log_scan_start(QStringLiteral("/a")),
            logger.log_scan_complete(QStringLiteral("/a"), QStringLiteral("3 filer")),
            logger.log_scan_complete(QStringLiteral("/a")),
            logger.log_infected_file(QStringLiteral("/a/b"), QStringLiteral("Sig-1")),
            logger.log_clean_file(QStringLiteral("/a/c")),
            logger.log_error(QStringLiteral("e")),
            logger.log_warning(QStringLiteral("w")),
            logger.log_update_start(),
            logger.log_update_complete(),
            logger.log_update_complete(false),
        };
        for (QString& line : got)
            line = without_stamp(line);
        QCOMPARE(got, (QStringList{
                          "[INFO] Skanning startad: /a",
                          "[INFO] Skanning klar: /a - 3 filer",
                          "[INFO] Skanning klar: /a",
                          "[THREAT] Infekterad fil: /a/b - Signatur: Sig-1",
                          "[INFO] Ren fil: /a/c",
                          "[ERROR] e",
                          "[WARNING] w",
                          "[INFO] Uppdatering av virusdefinitioner startad",
                          "[INFO] Uppdatering av virusdefinitioner lyckades",
                          "[ERROR] Uppdatering av virusdefinitioner misslyckades",
                      }));
        // Ten calls gave ten lines in the file, so no call wrote twice or was merely returned.
        QCOMPARE(file_lines(logger.get_log_file_path()).size(), 10);
    }

    // A second run on the same day appends to the same file.
    void runsOfOneDayShareTheFile()
    {
        TempEnvironment env;
        { Logger first; first.log_message(QStringLiteral("info"), QStringLiteral("one")); }
        // The first Logger is gone by now, so the second must find the existing file by its name
        // and add to it rather than start it afresh.
        Logger second;
        second.log_message(QStringLiteral("info"), QStringLiteral("two"));
        const QStringList lines = file_lines(second.get_log_file_path());
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(QStringLiteral("[INFO] one")));
        QVERIFY(lines[1].endsWith(QStringLiteral("[INFO] two")));
    }

    // The log folder cannot be made: a Swedish text that names the folder,
    // says why and what to do; nothing in the way is touched.
    void folderThatCannotBeMade_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("dir");  // relative to the working folder
        QTest::addColumn<QString>("why");  // {work}: the working folder
        QTest::addColumn<QString>("what"); // what the user is told to do
        QTest::newRow("a file in the way") << "file" << "logs" << "en fil med samma namn ligger i vägen"
                                           << "Flytta eller byt namn på filen";
        // The reason must name the parent folder that refuses the write, not the log folder that
        // could not be made in it.
        QTest::newRow("a read-only working folder")
            << "read-only" << "ro/logs" << "{work}/ro"
            << "Starta TALVIK Antivirus i en mapp där du får skriva, eller ge dig skrivrätt till {work}/ro.";
        QTest::newRow("no parent folder") << "none" << "gone/logs" << "mappen {work}/gone finns inte"
                                          << "ge dig skrivrätt till {work}/gone.";
    }
    void folderThatCannotBeMade()
    {
        QFETCH(QString, setup);
        QFETCH(QString, dir);
        QFETCH(QString, why);
        QFETCH(QString, what);
        TempEnvironment env;
        const QString work = QDir::currentPath();
        // The rows cannot know the temporary folder's path, so the placeholder is filled in here,
        // once the environment exists.
        why.replace(QStringLiteral("{work}"), work);
        what.replace(QStringLiteral("{work}"), work);
        // Declared outside the branch that fills it, so the mount lasts until the test ends and
        // covers both attempts to make a logger below.
        std::unique_ptr<Tmpfs> mount;
        if (setup == QLatin1String("file")) {
            write_file(dir, "a file");
        } else if (setup == QLatin1String("read-only")) {
            // Root writes anywhere but on a read-only mount.
            if (::geteuid() == 0) {
                mount = std::make_unique<Tmpfs>(work + QStringLiteral("/ro"), "size=64k");
                // Where mounting is not possible the row is skipped with the reason, since root
                // would simply be able to create the folder.
                if (!mount->mounted() || !mount->make_read_only())
                    QSKIP(qPrintable(mount->reason()));
            } else {
                QDir().mkdir(QStringLiteral("ro"));
                // Read and execute without write: the folder can be entered and listed, but
                // nothing can be created in it.
                QFile::setPermissions(QStringLiteral("ro"), QFile::ReadOwner | QFile::ExeOwner);
            }
        }
        QString text;
        try {
            Logger logger(dir);
            QFAIL("the logger was made without its folder");
        } catch (const std::runtime_error& e) {
            text = QString::fromUtf8(e.what());
        }
        if (setup == QLatin1String("read-only"))
            QFile::setPermissions(QStringLiteral("ro"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The folder was given as a relative path, but the text must show it in full, so the user
        // can find it whatever the working folder was.
        QVERIFY2(text.startsWith(QStringLiteral("Loggmappen %1/%2 kan inte skapas: ").arg(work, dir)), qPrintable(text));
        QVERIFY2(text.contains(why), qPrintable(text));
        QVERIFY2(text.contains(what), qPrintable(text));
        // The file in the way must keep its content: the logger may neither replace nor empty it.
        if (setup == QLatin1String("file"))
            QCOMPARE(read_file(dir), QByteArray("a file"));

        // A run that goes on without its log file gets the same text, once.
        QString told;
        // The folder's failure is handed over through the second argument while the logger is
        // being made, before on_unwritable can be set.
        auto tolerant = Logger::without_folder_check(dir, &told);
        QCOMPARE(told, text);
        int later = 0;
        tolerant->on_unwritable = [&later](const QString&) { ++later; };
        tolerant->log_message(QStringLiteral("info"), QStringLiteral("lost"));
        // The line is lost for the reason already told at the start, so the callback stays silent
        // instead of repeating it.
        QCOMPARE(later, 0);
    }

    // Lines that cannot be written are told once, not per line, and again
    // only after one has been written; with the console lines off, none.
    void unwritableIsToldOncePerSpell()
    {
        TempEnvironment env;
        ConsoleCapture console;
        Logger logger;
        logger.console_diagnostics = false;
        QStringList told;
        logger.on_unwritable = [&told](const QString& text) { told << text; };
        logger.log_message(QStringLiteral("info"), QStringLiteral("first"));
        {
            // Room for 5 more bytes, while the stamp with its space alone takes 22, so no line
            // fits. The limit ends with this block, and the next line can be written.
            const FileSizeLimit limit(QFileInfo(logger.get_log_file_path()).size() + 5);
            for (int i = 0; i < 3; ++i)
                logger.log_message(QStringLiteral("info"), QStringLiteral("lost %1").arg(i));
        }
        // Three lost lines made one report.
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].startsWith(QStringLiteral("Loggfilen kan inte skrivas: %1 (")
                                        .arg(QFileInfo(logger.get_log_file_path()).absoluteFilePath())),
                 qPrintable(told[0]));
        QVERIFY2(told[0].endsWith(QStringLiteral("); körningen fortsätter, men raderna sparas inte i loggfilen förrän "
                                                 "den kan skrivas igen")),
                 qPrintable(told[0]));
        // This line is written, which ends the first spell. It reports nothing itself, but makes
        // the next failure count as a new one.
        logger.log_message(QStringLiteral("info"), QStringLiteral("again"));
        QCOMPARE(told.size(), 1);
        // The log is moved aside so that a folder can take its name. A logger writing through a
        // file kept open would still reach the renamed one, and the second report would not come.
        QFile::rename(logger.get_log_file_path(), logger.get_log_file_path() + QStringLiteral(".old"));
        QDir().mkdir(logger.get_log_file_path()); // a folder where the file belongs
        logger.log_message(QStringLiteral("info"), QStringLiteral("lost again"));
        QCOMPARE(told.size(), 2);
        QCOMPARE(console.lines(), QStringList());
    }

    // A console sink that writes to the log, as a run without a window has
    // it: a log file that cannot be written must not lock the console
    // against itself. Run on a thread of its own, so a lock-up fails the
    // test instead of hanging it.
    void consoleSinkOnAnUnwritableLog()
    {
        TempEnvironment env;
        Logger logger;
        // Made before the first line is logged, so the very first write already fails.
        QDir().mkdir(logger.get_log_file_path());
        QStringList out;
        std::mutex out_mutex;
        // The sink logs before it takes out_mutex. The failed write may itself want to complain on
        // the console while print is still inside this sink, which is the loop that could lock up.
        console::set_sink([&](const QString& line) {
            logger.log_message(QStringLiteral("warning"), line);
            std::lock_guard lock(out_mutex);
            out << line;
        });
        // Shared and copied into the thread, because the thread is detached: if it locks up it
        // outlives this function, and the flag must still exist then.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread([done] {
            console::print(QStringLiteral("a complaint"));
            done->store(true);
        }).detach();
        // Polls until the flag is set, so the 60 seconds are spent only on a lock-up.
        QTRY_VERIFY_WITH_TIMEOUT(done->load(), 60'000);
        // The sink refers to logger, out and out_mutex by reference, so it is taken out before
        // these locals go.
        console::set_sink({});
        std::lock_guard lock(out_mutex);
        // Exactly one line: the complaint about the log file must not come back through the sink.
        QCOMPARE(out, QStringList{QStringLiteral("a complaint")});
    }

    // The file cannot be opened, or the disk is full: one console line each,
    // and the line is still returned for display.
    void unwritableLogFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("a folder in place of the file") << "folder";
        QTest::newRow("size limit reached") << "limit";
    }
    void unwritableLogFile()
    {
        QFETCH(QString, how);
        TempEnvironment env;
        ConsoleCapture console;
        Logger logger;
        if (how == QLatin1String("folder"))
            QDir().mkdir(logger.get_log_file_path());
        QString line;
        {
            // An optional, so that the limit is set in one row only and yet lasts past the if,
            // over the write below. It ends with the block.
            std::optional<FileSizeLimit> limit;
            if (how == QLatin1String("limit")) {
                // Creates the file, so there is a size to build the limit on.
                logger.log_message(QStringLiteral("info"), QStringLiteral("first"));
                limit.emplace(QFileInfo(logger.get_log_file_path()).size() + 5);
            }
            line = logger.log_message(QStringLiteral("error"), QStringLiteral("lost line"));
        }
        // The returned line is whole although the file did not take it, so the window can still
        // show it.
        QVERIFY(line.endsWith(QStringLiteral("[ERROR] lost line")));
        QCOMPARE(console.count_starting_with(QStringLiteral("Failed to write to log file: ")), 1);
        // The logger goes on once the file can be written again.
        if (how == QLatin1String("limit")) {
            logger.log_message(QStringLiteral("info"), QStringLiteral("after"));
            QVERIFY(file_lines(logger.get_log_file_path()).last().endsWith(QStringLiteral("[INFO] after")));
        }
    }

    // Every line in the file is whole: a write cut short by a full disk is
    // taken back, and a line always starts on a line of its own, also after
    // a file that someone else left ending inside a line.
    void wholeLinesOnly_data()
    {
        QTest::addColumn<int>("failing");        // lines written while the limit holds
        QTest::addColumn<QByteArray>("cut_off"); // appended by another writer first
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one line cut short")
            << 1 << QByteArray() << QStringList{"[INFO] first", "[INFO] after"};
        QTest::newRow("three lines cut short in a row")
            << 3 << QByteArray() << QStringList{"[INFO] first", "[INFO] after"};
        // The piece has a valid stamp of its own, which without_stamp removes; what is left shows
        // that the next line did not continue it.
        QTest::newRow("a file left ending inside a line")
            << 0 << QByteArray("[2026-01-01 00:00:00] [INFECTED] [2")
            << QStringList{"[INFO] first", "[INFECTED] [2", "[INFO] after"};
        QTest::newRow("cut off elsewhere, then a full disk")
            << 2 << QByteArray("half a line")
            << QStringList{"[INFO] first", "<no stamp> half a line", "[INFO] after"};
    }
    void wholeLinesOnly()
    {
        QFETCH(int, failing);
        QFETCH(QByteArray, cut_off);
        QFETCH(QStringList, expected);
        TempEnvironment env;
        ConsoleCapture console;
        Logger logger;
        const QString path = logger.get_log_file_path();
        logger.log_message(QStringLiteral("info"), QStringLiteral("first"));
        // The file object closes at the end of this block, so the size measured for the limit
        // includes these bytes.
        if (!cut_off.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write(cut_off);
        }
        if (failing > 0) {
            // Room for part of a line only.
            const FileSizeLimit limit(QFileInfo(path).size() + 10);
            // Each of these lines is far longer than the 10 bytes left, so each write stops inside
            // the stamp. Any piece not taken back would show up in the lines compared below.
            for (int i = 0; i < failing; ++i)
                logger.log_message(QStringLiteral("infected"),
                                   QStringLiteral("[2026-01-01 00:00:00] INFECTED: /a/b%1 - Sig").arg(i));
        }
        // The console gets one line for each lost line, unlike on_unwritable, which is called once
        // per spell.
        QCOMPARE(console.count_starting_with(QStringLiteral("Failed to write to log file: ")), failing);
        logger.log_message(QStringLiteral("info"), QStringLiteral("after"));
        QStringList got;
        for (const QString& line : file_lines(path))
            got << without_stamp(line);
        QCOMPARE(got, expected);
        // Checked on its own, because file_lines gives the same list with or without the final
        // newline.
        QVERIFY(read_file(path).endsWith('\n'));
    }

    void listsOnlyItsFilesNewestFirst()
    {
        TempEnvironment env;
        Logger logger;
        const QDateTime now = QDateTime::currentDateTime();
        // The times rise with the index, from 1000 seconds ago in steps of 100. Among the matching
        // names that makes 01-02 newest and 01-01 oldest, while sorting by name would put 01-03
        // first. The two that do not match are newer still, so listing them would show at once.
        const QStringList names{"clamav_scanner_2025-01-01.log", "clamav_scanner_2025-01-03.log",
                                "clamav_scanner_2025-01-02.log", "other.log", "clamav_scanner_x.txt"};
        for (int i = 0; i < names.size(); ++i) {
            QFile f(QStringLiteral("logs/") + names[i]);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(i + 1, 'x'));
            // Written out before the time is set; buffered bytes written on closing would move the
            // modification time to now.
            f.flush();
            f.setFileTime(now.addSecs(-1000 + 100 * i), QFileDevice::FileModificationTime);
        }
        // The name fits the pattern, but a folder is not a log file and must stay out of the list.
        QDir().mkdir(QStringLiteral("logs/clamav_scanner_dir.log"));
        const QList<LogFileInfo> files = logger.get_log_files();
        QStringList got;
        for (const LogFileInfo& f : files)
            got << f.name;
        QCOMPARE(got, (QStringList{"clamav_scanner_2025-01-02.log", "clamav_scanner_2025-01-03.log",
                                   "clamav_scanner_2025-01-01.log"}));
        // The third file was written with 3 bytes.
        QCOMPARE(files[0].size, 3);
        QCOMPARE(files[0].path, QStringLiteral("logs/clamav_scanner_2025-01-02.log"));
    }

    void listingAMissingFolder()
    {
        TempEnvironment env;
        ConsoleCapture console;
        Logger logger;
        // Making the Logger created the folder, so it is removed afterwards to get the missing
        // one.
        QDir(QStringLiteral("logs")).removeRecursively();
        QVERIFY(logger.get_log_files().isEmpty());
        QCOMPARE(console.count_starting_with(QStringLiteral("Error getting log files: ")), 1);
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "test_logger.moc"
