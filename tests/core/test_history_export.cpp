// The history's export: runs with hostile names as CSV that Python's csv
// reader takes back field for field, formulas a spreadsheet would run
// defused, and as JSON that gives back every raw path.
#include "history/history_export.h"
#include "support/test_support.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <nlohmann/json.hpp>

using namespace history;
using file_ops::NativePath;

namespace {

const QDateTime T0 = QDateTime(QDate(2026, 6, 1), QTime(10, 0), Qt::UTC);

// Everything that breaks a naive CSV or drives a spreadsheet.
QList<RunRecord> hostile_runs()
{
    RunRecord a;
    a.id = QStringLiteral("0123456789abcdef");
    a.started = T0;
    a.ended = T0.addSecs(75);
    a.kind = RunKind::TargetsScan;
    a.origin = Origin::Schedule;
    a.targets = {QStringLiteral("/home/anna/\"citat\", komma; semikolon"), QStringLiteral("=HYPERLINK(\"http://x\")"),
                 QStringLiteral("rad\nbrytning\r\nigen")};
    a.engine = QStringLiteral("clamd");
    a.signature_versions = {QStringLiteral("daily 27500")};
    a.files_scanned = 3;
    a.bytes_scanned = 1234;
    a.not_scanned = {QStringLiteral("-åtkomst nekad: /srv/\"x\"")};
    a.outcome = Outcome::Failed;
    a.status = QStringLiteral("@SUM(A1) \u202e and \t tab");
    a.detections = {
        {NativePath::from_raw("/tmp/bad \xff\xfe name\n\"q\",;.exe"), QStringLiteral("+Win.Test,\"EICAR\""),
         DetectionState::Quarantined, T0.addSecs(200)},
        {NativePath::from_raw("/tmp/\xc3\xa5\xc3\xa4\xc3\xb6.com"), QStringLiteral("Eicar"), DetectionState::InPlace, {}},
    };
    RunRecord b;
    b.id = QStringLiteral("fedcba9876543210");
    b.started = T0.addDays(1);
    b.ended = T0.addDays(1).addSecs(3);
    b.kind = RunKind::Update;
    b.engine = QStringLiteral("freshclam");
    b.outcome = Outcome::Stopped;
    b.status = QStringLiteral("Uppdatering avbruten");
    return {a, b};
}

// The rows of a CSV file as Python's csv module reads them with `delimiter`;
// empty when python3 cannot be run or fails.
std::optional<nlohmann::json> read_back(const QString& path, char delimiter = ',')
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return std::nullopt;
    QProcess reader;
    reader.start(python, {QStringLiteral("-c"),
                          QStringLiteral("import csv, json, sys\n"
                                         "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                                         "    rows = list(csv.reader(f, delimiter=sys.argv[2]))\n"
                                         "sys.stdout.write(json.dumps(rows))\n"),
                          path, QString(QLatin1Char(delimiter))});
    if (!reader.waitForFinished(60'000) || reader.exitCode() != 0)
        return std::nullopt;
    return nlohmann::json::parse(reader.readAllStandardOutput().toStdString());
}

}

class TestHistoryExport : public QObject {
    Q_OBJECT

private slots:
    // Python's csv module reads the rows back exactly as written; the fields
    // are what the window shows, formulas defused with an apostrophe.
    void csv_read_back_by_python()
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("historik.csv"));
        const QList<RunRecord> runs = hostile_runs();
        QString error;
        QVERIFY2(write_export(path, to_csv(runs), &error), qPrintable(error));

        const auto read = read_back(path);
        QVERIFY(read);
        const auto& rows = *read;
        const auto field = [&](size_t r, int c) { return QString::fromStdString(rows.at(r).at(size_t(c)).get<std::string>()); };
        QCOMPARE(rows.size(), size_t(4)); // the header, two detections, the update
        for (int c = 0; c < csv_header().size(); ++c)
            QCOMPARE(field(0, c), csv_header().at(c));

        const int DURATION = 2, TARGETS = 5, STATUS = 7, NOT_SCANNED = 13, PATH = 14, SIGNATURE = 15, STATE = 16,
                  RESTORED_TO = 17, ID = 18;
        QCOMPARE(field(1, TARGETS), QStringLiteral("/home/anna/\"citat\", komma; semikolon; =HYPERLINK(\"http://x\"); "
                                                   "rad\nbrytning\r\nigen"));
        QCOMPARE(field(1, STATUS), QStringLiteral("'@SUM(A1) \u202e and \t tab"));
        QCOMPARE(field(1, NOT_SCANNED), QStringLiteral("'-åtkomst nekad: /srv/\"x\""));
        // The path as the program shows it: the bytes that are not UTF-8 and
        // the line break escaped, the rest as it is.
        QCOMPARE(field(1, PATH), QStringLiteral("/tmp/bad \\xff\\xfe name\\n\"q\",;.exe"));
        QCOMPARE(field(1, SIGNATURE), QStringLiteral("'+Win.Test,\"EICAR\""));
        QCOMPARE(field(1, STATE), QStringLiteral("i karantän"));
        QCOMPARE(field(2, PATH), QStringLiteral("/tmp/åäö.com"));
        QCOMPARE(field(2, STATE), QStringLiteral("kvar på sin plats"));
        QCOMPARE(field(1, ID), runs[0].id);
        QCOMPARE(field(2, ID), runs[0].id);
        QCOMPARE(field(3, PATH), QString());
        QCOMPARE(field(3, 3), QStringLiteral("Uppdatering"));
        QCOMPARE(field(3, 6), QStringLiteral("avbruten"));
        QCOMPARE(field(1, 4), QStringLiteral("schemat"));
        QCOMPARE(field(1, 11), QStringLiteral("1234"));
        QCOMPARE(field(1, 12), QStringLiteral("2"));
        QCOMPARE(field(1, DURATION), QStringLiteral("75.0"));
        QCOMPARE(field(3, DURATION), QStringLiteral("3.0"));
        QCOMPARE(field(1, RESTORED_TO), QString());
        QCOMPARE(field(1, 0), shown_time(T0));
    }

    // For a Swedish spreadsheet: fields split at semicolons, decimals with a
    // comma; a semicolon or comma inside a field stays in it. Python reads
    // the same fields back as from the comma-separated file, decimals aside;
    // a restore to another place names where the file went.
    void semicolons_and_decimal_commas()
    {
        QTemporaryDir dir;
        QList<RunRecord> runs = hostile_runs();
        runs[0].ended = runs[0].started.addMSecs(75'260);
        runs[0].detections[1].state = DetectionState::Restored;
        runs[0].detections[1].restored_to = NativePath::from_raw("/home/anna/återställt; här/åäö.com");
        const QString swedish = dir.filePath(QStringLiteral("sv.csv"));
        const QString plain = dir.filePath(QStringLiteral("en.csv"));
        QString error;
        QVERIFY2(write_export(swedish, to_csv(runs, COMMA_AND_SEMICOLON), &error), qPrintable(error));
        QVERIFY2(write_export(plain, to_csv(runs, POINT_AND_COMMA), &error), qPrintable(error));
        const auto sv = read_back(swedish, ';');
        const auto en = read_back(plain, ',');
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
            QSKIP("python3 is not installed");
        QVERIFY(sv && en);
        QCOMPARE(sv->size(), size_t(4));
        const int DURATION = 2, TARGETS = 5, STATE = 16, RESTORED_TO = 17;
        for (size_t r = 0; r < sv->size(); ++r) {
            QCOMPARE(sv->at(r).size(), size_t(csv_header().size()));
            for (int c = 0; c < csv_header().size(); ++c)
                if (c != DURATION || r == 0)
                    QCOMPARE(sv->at(r).at(size_t(c)), en->at(r).at(size_t(c)));
        }
        const auto field = [&](size_t r, int c) { return QString::fromStdString(sv->at(r).at(size_t(c)).get<std::string>()); };
        QCOMPARE(field(1, DURATION), QStringLiteral("75,3"));
        QCOMPARE(QString::fromStdString(en->at(1).at(DURATION).get<std::string>()), QStringLiteral("75.3"));
        QCOMPARE(field(3, DURATION), QStringLiteral("3,0"));
        QVERIFY(field(1, TARGETS).contains(QStringLiteral("komma; semikolon")));
        QCOMPARE(field(2, STATE), QStringLiteral("återställd"));
        QCOMPARE(field(2, RESTORED_TO), QStringLiteral("/home/anna/återställt; här/åäö.com"));
        QCOMPARE(field(1, RESTORED_TO), QString()); // in quarantine: no place of its own
    }

    // The spreadsheet's format follows the locale's decimal sign.
    void format_by_locale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("decimal");
        QTest::newRow("Swedish") << QLocale(QLocale::Swedish, QLocale::Sweden) << ";" << ",";
        QTest::newRow("Finland's Swedish") << QLocale(QLocale::Swedish, QLocale::Finland) << ";" << ",";
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << ";" << ",";
        QTest::newRow("English (US)") << QLocale(QLocale::English, QLocale::UnitedStates) << "," << ".";
        QTest::newRow("C") << QLocale::c() << "," << ".";
    }
    void format_by_locale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, separator);
        QFETCH(QString, decimal);
        const CsvFormat f = csv_format_for(locale);
        QCOMPARE(QString(f.separator), separator);
        QCOMPARE(QString(f.decimal), decimal);
    }

    // Only a leading character that a spreadsheet reads as a formula is
    // defused; the same character elsewhere, and other texts, stay as they are.
    void formulas_defused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("equals") << QStringLiteral("=1+1") << QStringLiteral("'=1+1");
        QTest::newRow("plus") << QStringLiteral("+46") << QStringLiteral("'+46");
        QTest::newRow("minus") << QStringLiteral("-2") << QStringLiteral("'-2");
        QTest::newRow("at") << QStringLiteral("@x") << QStringLiteral("'@x");
        QTest::newRow("tab") << QStringLiteral("\t=1") << QStringLiteral("'\t=1");
        QTest::newRow("carriage return") << QStringLiteral("\r=1") << QStringLiteral("'\r=1");
        QTest::newRow("inside") << QStringLiteral("a=1-2+3@") << QStringLiteral("a=1-2+3@");
        QTest::newRow("apostrophe") << QStringLiteral("'quoted") << QStringLiteral("'quoted");
        QTest::newRow("empty") << QString() << QString();
    }
    void formulas_defused()
    {
        QFETCH(QString, text);
        QFETCH(QString, field);
        QCOMPARE(csv_field(text), field);
    }

    // The JSON export keeps everything exact: raw paths in base64, the
    // texts unchanged (no apostrophes), times in UTC.
    void json_keeps_everything()
    {
        const QList<RunRecord> runs = hostile_runs();
        const auto doc = nlohmann::json::parse(to_json(runs).toStdString());
        QCOMPARE(doc.size(), size_t(2));
        const auto& a = doc.at(0);
        QCOMPARE(QString::fromStdString(a.at("id").get<std::string>()), runs[0].id);
        QCOMPARE(QString::fromStdString(a.at("started").get<std::string>()), QStringLiteral("2026-06-01T10:00:00.000Z"));
        QCOMPARE(a.at("duration_ms").get<qint64>(), qint64(75000));
        QCOMPARE(QString::fromStdString(a.at("outcome").get<std::string>()), QStringLiteral("misslyckades"));
        QCOMPARE(QString::fromStdString(a.at("status").get<std::string>()), runs[0].status);
        QCOMPARE(a.at("targets").size(), size_t(3));
        QCOMPARE(QString::fromStdString(a.at("targets").at(2).get<std::string>()), runs[0].targets[2]);
        const auto& d = a.at("detections").at(0);
        const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(d.at("path_raw_base64").get<std::string>()));
        QCOMPARE(raw, runs[0].detections[0].path.raw());
        QCOMPARE(QString::fromStdString(d.at("signature").get<std::string>()), runs[0].detections[0].signature);
        QCOMPARE(QString::fromStdString(d.at("state").get<std::string>()), QStringLiteral("i karantän"));
        QCOMPARE(QString::fromStdString(d.at("state_at").get<std::string>()), time_text(T0.addSecs(200)));
        QVERIFY(!a.at("detections").at(1).contains("state_at"));
        QCOMPARE(doc.at(1).at("detections").size(), size_t(0));
    }

    // An export to a place that cannot be written says why and leaves nothing.
    void an_export_that_cannot_be_written()
    {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!write_export(dir.filePath(QStringLiteral("no/such/folder/x.csv")), "x", &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
    }

    void durations_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << QStringLiteral("0 s");
        QTest::newRow("rounded") << qint64(42'499) << QStringLiteral("42 s");
        QTest::newRow("minutes") << qint64(65'000) << QStringLiteral("1 min 05 s");
        QTest::newRow("hours") << qint64(7'380'000) << QStringLiteral("2 h 03 min");
        QTest::newRow("clock set back") << qint64(-5000) << QStringLiteral("0 s");
    }
    void durations()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(shown_duration(ms), text);
    }
};

QTEST_GUILESS_MAIN(TestHistoryExport)
#include "test_history_export.moc"
