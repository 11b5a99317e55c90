#include "support/test_support.h"
#include "utils/console.h"
#include "utils/logger.h"
#include "utils/timestamp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

namespace {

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
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] "));
    const auto m = stamp.match(line);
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
        QCOMPARE(logger.get_log_file_path(),
                 QStringLiteral("logs/clamav_scanner_%1.log").arg(QDate::currentDate().toString("yyyy-MM-dd")));
        QVERIFY(QFileInfo(QStringLiteral("logs")).isDir());
        QVERIFY(!QFileInfo::exists(logger.get_log_file_path())); // created by the first line
    }

    void lineFormat_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("status") << "status" << "Skannar mapp: /home/u/Hämtade"
                                << QStringList{"[STATUS] Skannar mapp: /home/u/Hämtade"};
        QTest::newRow("internal type, no text") << "fix_config_needed" << ""
                                                << QStringList{"[FIX_CONFIG_NEEDED] "};
        QTest::newRow("unknown type") << "debug" << "x" << QStringList{"[DEBUG] x"};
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
        QCOMPARE(lines.size(), expected.size());
        QCOMPARE(without_stamp(lines.first()), expected.first());
        QCOMPARE(lines.mid(1), expected.mid(1));
        QCOMPARE(returned, lines.join(QLatin1Char('\n')));
        QVERIFY(!read_file(logger.get_log_file_path()).contains('\r'));
    }

    void fixedVocabulary()
    {
        TempEnvironment env;
        Logger logger;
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
        QCOMPARE(file_lines(logger.get_log_file_path()).size(), 10);
    }

    // A second run on the same day appends to the same file.
    void runsOfOneDayShareTheFile()
    {
        TempEnvironment env;
        { Logger first; first.log_message(QStringLiteral("info"), QStringLiteral("one")); }
        Logger second;
        second.log_message(QStringLiteral("info"), QStringLiteral("two"));
        const QStringList lines = file_lines(second.get_log_file_path());
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(QStringLiteral("[INFO] one")));
        QVERIFY(lines[1].endsWith(QStringLiteral("[INFO] two")));
    }

    void folderInTheWayThrows()
    {
        TempEnvironment env;
        write_file(QStringLiteral("logs"), "a file");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, Logger());
        QCOMPARE(read_file(QStringLiteral("logs")), QByteArray("a file"));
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
            std::optional<FileSizeLimit> limit;
            if (how == QLatin1String("limit")) {
                logger.log_message(QStringLiteral("info"), QStringLiteral("first"));
                limit.emplace(QFileInfo(logger.get_log_file_path()).size() + 5);
            }
            line = logger.log_message(QStringLiteral("error"), QStringLiteral("lost line"));
        }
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
        if (!cut_off.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write(cut_off);
        }
        if (failing > 0) {
            // Room for part of a line only.
            const FileSizeLimit limit(QFileInfo(path).size() + 10);
            for (int i = 0; i < failing; ++i)
                logger.log_message(QStringLiteral("infected"),
                                   QStringLiteral("[2026-01-01 00:00:00] INFECTED: /a/b%1 - Sig").arg(i));
        }
        QCOMPARE(console.count_starting_with(QStringLiteral("Failed to write to log file: ")), failing);
        logger.log_message(QStringLiteral("info"), QStringLiteral("after"));
        QStringList got;
        for (const QString& line : file_lines(path))
            got << without_stamp(line);
        QCOMPARE(got, expected);
        QVERIFY(read_file(path).endsWith('\n'));
    }

    void listsOnlyItsFilesNewestFirst()
    {
        TempEnvironment env;
        Logger logger;
        const QDateTime now = QDateTime::currentDateTime();
        const QStringList names{"clamav_scanner_2025-01-01.log", "clamav_scanner_2025-01-03.log",
                                "clamav_scanner_2025-01-02.log", "other.log", "clamav_scanner_x.txt"};
        for (int i = 0; i < names.size(); ++i) {
            QFile f(QStringLiteral("logs/") + names[i]);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(i + 1, 'x'));
            f.flush();
            f.setFileTime(now.addSecs(-1000 + 100 * i), QFileDevice::FileModificationTime);
        }
        QDir().mkdir(QStringLiteral("logs/clamav_scanner_dir.log"));
        const QList<LogFileInfo> files = logger.get_log_files();
        QStringList got;
        for (const LogFileInfo& f : files)
            got << f.name;
        QCOMPARE(got, (QStringList{"clamav_scanner_2025-01-02.log", "clamav_scanner_2025-01-03.log",
                                   "clamav_scanner_2025-01-01.log"}));
        QCOMPARE(files[0].size, 3);
        QCOMPARE(files[0].path, QStringLiteral("logs/clamav_scanner_2025-01-02.log"));
    }

    void listingAMissingFolder()
    {
        TempEnvironment env;
        ConsoleCapture console;
        Logger logger;
        QDir(QStringLiteral("logs")).removeRecursively();
        QVERIFY(logger.get_log_files().isEmpty());
        QCOMPARE(console.count_starting_with(QStringLiteral("Error getting log files: ")), 1);
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "test_logger.moc"
