#include "scanner/clamav_runner.h"
#include "support/test_support.h"
#include "utils/timestamp.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// "type|text" with a leading time stamp shown as [ts].
QStringList normalized(MessageQueue& queue)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "));
    QStringList out;
    for (const QueueMessage& m : drain(queue))
        out << m.type_or_default() + QLatin1Char('|') + QString(m.message_or_default()).replace(stamp, QStringLiteral("[ts] "));
    return out;
}

const QString WIN_SETUP = QStringLiteral("C:\\Users\\user\\Downloads\\setup.exe");

}

class TestScanOutput : public QObject {
    Q_OBJECT

private slots:
    void scan_line_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("posted");
        // The worked examples.
        QTest::newRow("detection") << WIN_SETUP + QStringLiteral(": Demo.Sample-1 FOUND")
                                   << QStringList{"infected|[ts] INFECTED: " + WIN_SETUP + " - Demo.Sample-1"};
        QTest::newRow("clean") << QStringLiteral("C:\\Users\\user\\Downloads\\notes.txt: OK")
                               << QStringList{"clean|[ts] CLEAN: C:\\Users\\user\\Downloads\\notes.txt"};
        QTest::newRow("summary header") << QStringLiteral("----------- SCAN SUMMARY -----------")
                                        << QStringList{"info|----------- SCAN SUMMARY -----------"};
        QTest::newRow("summary line") << QStringLiteral("Scanned files: 12") << QStringList{"info|[ts] Scanned files: 12"};
        QTest::newRow("OK only in the path") << QStringLiteral("C:\\Users\\user\\BOOKS\\a.pdf: Access denied") << QStringList{};
        // Split at the last ": ": a path may hold ": " itself.
        QTest::newRow("colon blank in the path") << QStringLiteral("a: b: Demo.Sample-1 FOUND")
                                                 << QStringList{"infected|[ts] INFECTED: a: b - Demo.Sample-1"};
        QTest::newRow("empty") << QString() << QStringList{};
        // Edges.
        QTest::newRow("SCAN SUMMARY prefix wins") << QStringLiteral("SCAN SUMMARY x: Sig FOUND")
                                                  << QStringList{"info|SCAN SUMMARY x: Sig FOUND"};
        QTest::newRow("lower-case ok is no verdict") << QStringLiteral("/home/u/x: ok") << QStringList{"info|[ts] /home/u/x: ok"};
        QTest::newRow("mixed-case Found is no verdict") << QStringLiteral("/home/u/x: Demo Found")
                                                        << QStringList{"info|[ts] /home/u/x: Demo Found"};
        QTest::newRow("FOUND only in the path") << QStringLiteral("/FOUND/x.bin: Can't open") << QStringList{};
        QTest::newRow("FOUND inside the name") << QStringLiteral("/d/x: Demo.FOUNDRY-2 FOUND")
                                               << QStringList{"infected|[ts] INFECTED: /d/x - Demo.RY-2"};
        QTest::newRow("FOUND alone") << QStringLiteral("/d/x: FOUND") << QStringList{"infected|[ts] INFECTED: /d/x - "};
        QTest::newRow("clean file named with colon blank") << QStringLiteral("/x/a: b.txt: OK")
                                                           << QStringList{"clean|[ts] CLEAN: /x/a: b.txt"};
        QTest::newRow("path ending in OK") << QStringLiteral("/x/a: OK: Sig FOUND")
                                           << QStringList{"infected|[ts] INFECTED: /x/a: OK - Sig"};
        QTest::newRow("place markers in a path") << QStringLiteral("/x/%1 %2: Sig FOUND")
                                                 << QStringList{"infected|[ts] INFECTED: /x/%1 %2 - Sig"};
        QTest::newRow("replacement character kept") << QString::fromUtf8("/x/n\xEF\xBF\xBD: Sig FOUND")
                                                    << QStringList{QString::fromUtf8("infected|[ts] INFECTED: /x/n\xEF\xBF\xBD - Sig")};
    }
    void scan_line()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, posted);
        auto queue = std::make_shared<MessageQueue>();
        ClamAVRunner runner(QStringLiteral("clamscan"), queue);
        runner._process_scan_line(line);
        QCOMPARE(normalized(*queue), posted);
    }

    void scan_result_data()
    {
        QTest::addColumn<int>("returncode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QStringList>("posted");
        const QString summary = QStringLiteral("\n----------- SCAN SUMMARY -----------\nInfected files: 1\n");
        // The worked examples.
        QTest::newRow("0") << 0 << QString() << QStringLiteral("noise") << QStringList{"clean|[ts] CLEAN: " + WIN_SETUP};
        QTest::newRow("1 with detection") << 1 << WIN_SETUP + ": Demo.Sample-1 FOUND" + summary << QString()
                                          << QStringList{"infected|[ts] INFECTED: " + WIN_SETUP + " - " + WIN_SETUP + ": Demo.Sample-1"};
        QTest::newRow("1 without FOUND") << 1 << summary << QStringLiteral("x") << QStringList{};
        QTest::newRow("2 with error") << 2 << summary << QStringLiteral("Cannot open file\n")
                                      << QStringList{"error|[ts] ERROR: " + WIN_SETUP + " - Cannot open file"};
        QTest::newRow("2 without error") << 2 << summary << QString()
                                         << QStringList{"error|[ts] ERROR: " + WIN_SETUP + " - Return code: 2"};
        // Edges.
        QTest::newRow("0 although FOUND") << 0 << QStringLiteral("x: Sig FOUND") << QString()
                                          << QStringList{"clean|[ts] CLEAN: " + WIN_SETUP};
        QTest::newRow("1, lines before the detection") << 1 << QStringLiteral("  note\nf: Sig FOUND\nf2: S2 FOUND") << QString()
                                                       << QStringList{"infected|[ts] INFECTED: " + WIN_SETUP + " - note\nf: Sig"};
        QTest::newRow("2, blank standard error") << 2 << QString() << QStringLiteral(" \n ")
                                                 << QStringList{"error|[ts] ERROR: " + WIN_SETUP + " - "};
        QTest::newRow("killed by a signal") << -9 << QString() << QString()
                                            << QStringList{"error|[ts] ERROR: " + WIN_SETUP + " - Return code: -9"};
    }
    void scan_result()
    {
        QFETCH(int, returncode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QStringList, posted);
        auto queue = std::make_shared<MessageQueue>();
        ClamAVRunner runner(QStringLiteral("clamscan"), queue);
        runner._process_scan_result(WIN_SETUP, out, err, returncode);
        QCOMPARE(normalized(*queue), posted);
    }

    void time_stamp_is_the_local_time_of_the_call()
    {
        auto queue = std::make_shared<MessageQueue>();
        ClamAVRunner runner(QStringLiteral("clamscan"), queue);
        const QString before = timestamp_now();
        runner._process_scan_line(QStringLiteral("Scanned files: 1"));
        runner._process_scan_result(QStringLiteral("/f"), QString(), QString(), 0);
        const QString after = timestamp_now();
        const auto messages = drain(*queue);
        QCOMPARE(messages.size(), 2);
        for (const QueueMessage& m : messages) {
            const QString text = m.message_or_default();
            QVERIFY(text.startsWith(QLatin1Char('[')) && text.size() > 21 && text.at(20) == QLatin1Char(']'));
            const QString stamp = text.mid(1, 19);
            QVERIFY2(stamp >= before && stamp <= after, qPrintable(stamp));
        }
    }
};

QTEST_GUILESS_MAIN(TestScanOutput)
#include "test_scan_output.moc"
