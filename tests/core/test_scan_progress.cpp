// The progress bar's text: by data, files done and in all, and the time
// left once it can be told; nothing claimed before the count is known.
#include "scanner/scan_progress.h"

#include <QtTest>

class TestScanProgress : public QObject {
    Q_OBJECT

private slots:
    void text_data()
    {
        QTest::addColumn<qint64>("done_bytes");
        QTest::addColumn<qint64>("total_bytes");
        QTest::addColumn<qint64>("done_files");
        QTest::addColumn<qint64>("total_files");
        QTest::addColumn<qint64>("elapsed_ms");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("text");
        // A total of -1 means not counted yet: the percentage is -1 too, and no share or time is
        // shown even after a minute.
        QTest::newRow("total not known yet") << 10LL << -1LL << 1234LL << -1LL << 60'000LL << -1 << "1 234 filer";
        QTest::newRow("by data, not by files: one large file weighs more")
            << 900LL << 1000LL << 1LL << 5000LL << 1000LL << 90 << "90 % — 1 av 5 000 filer";
        // By proportion about 2.8 s would remain, but after 2 s of running no estimate is given
        // yet.
        QTest::newRow("too early for the time left")
            << 420LL << 1000LL << 1234LL << 5000LL << 2000LL << 42 << "42 % — 1 234 av 5 000 filer";
        // The time left is elapsed time by data left over data done: 87 s × 58 / 42 is about 120
        // s, hence 2 min.
        QTest::newRow("minutes left")
            << 42LL << 100LL << 1234LL << 5000LL << 87'000LL << 42 << "42 % — 1 234 av 5 000 filer — ca 2 min kvar";
        // 41 s × 50 / 50 gives 41 s, which is rounded up to 45.
        QTest::newRow("seconds left, rounded to five")
            << 50LL << 100LL << 10LL << 20LL << 41'000LL << 50 << "50 % — 10 av 20 filer — ca 45 s kvar";
        // 600 s × 90 / 10 is 5400 s, or 1 h 30 min.
        QTest::newRow("hours left")
            << 10LL << 100LL << 1LL << 10LL << 600'000LL << 10 << "10 % — 1 av 10 filer — ca 1 h 30 min kvar";
        QTest::newRow("done") << 100LL << 100LL << 20LL << 20LL << 9000LL << 100 << "100 % — 20 av 20 filer";
        // Zero of zero bytes counts as done, so there is no division by zero.
        QTest::newRow("only empty files") << 0LL << 0LL << 0LL << 0LL << 10LL << 100 << "100 % — 0 av 0 filer";
        QTest::newRow("a million files") << 1LL << 2LL << 999'999LL << 1'000'000LL << 100LL << 50
                                         << "50 % — 999 999 av 1 000 000 filer";
    }
    void text()
    {
        QFETCH(qint64, done_bytes);
        QFETCH(qint64, total_bytes);
        QFETCH(qint64, done_files);
        QFETCH(qint64, total_files);
        QFETCH(qint64, elapsed_ms);
        QFETCH(int, percent);
        QFETCH(QString, text);
        const ScanProgress progress{done_bytes, total_bytes, done_files, total_files, elapsed_ms};
        QCOMPARE(progress.percent(), percent);
        QCOMPARE(progress.text(), text);
    }

    void a_rate_limit_lets_the_first_through_then_waits()
    {
        // An hour is far longer than the test runs, so the second call cannot be due.
        RateLimit limit(std::chrono::hours(1));
        QVERIFY(limit.due());
        QVERIFY(!limit.due());
        // With no interval, calls in direct succession are all due.
        RateLimit none(std::chrono::milliseconds(0));
        QVERIFY(none.due());
        QVERIFY(none.due());
    }
};

QTEST_GUILESS_MAIN(TestScanProgress)
#include "test_scan_progress.moc"
