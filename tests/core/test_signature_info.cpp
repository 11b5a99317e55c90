// The line that names the signatures in use: read from the database files'
// own headers, made here at test time.
#include "build_config.h"
#include "scanner/about_versions.h"
#include "scanner/clamav_runner.h"
#include "scanner/signature_info.h"
#include "support/signature_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

using signature_support::cvd;
using signature_support::shown;

// A fixed clock, noon UTC. It is handed to describe, so the ages in the table come out the same on
// whatever day the tests run.
const QDateTime NOW = QDateTime(QDate(2026, 3, 14), QTime(12, 0), Qt::UTC);

// "name" -> file contents; the header helpers above make the contents.
using Files = QList<QPair<QString, QByteArray>>;

}

// Qt Test runs each test slot once per row of the slot with the same name plus "_data". The table
// of file sets is judged against the fixed NOW. The posted line takes no clock argument, so its
// test must date its files from the real one.
class TestSignatureInfo : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the files to write, the expected message kind and the full expected text. The
    // kind travels as an int, and the test casts the real one to match.
    void line_for_a_set_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");

        // One date inside the seven-day limit and one far outside it. A set that mixes them shows
        // which database decides the age.
        const QDateTime two_days = NOW.addDays(-2);
        const QDateTime long_ago = NOW.addDays(-400);
        const QString update = QStringLiteral("Uppdatera virusdefinitionerna (🔄 Uppdatera definitioner).");
        const int info = int(MessageKind::Info);
        const int warning = int(MessageKind::Warning);

        // The files are given as main, daily, bytecode but named as bytecode, daily, main, so the
        // text has an order of its own. Two of the three are 400 days old, yet the kind is Info,
        // because only the newest date counts.
        QTest::newRow("recent set: every database, the newest date")
            << Files{{"main.cvd", cvd(62, long_ago)}, {"daily.cvd", cvd(27912, two_days)},
                     {"bytecode.cvd", cvd(335, long_ago)}}
            << info
            << "Virusdefinitioner i bruk: bytecode 335, daily 27912, main 62; senaste från " + shown(two_days);
        // The age here is 6 days, 23 hours and 59 minutes, one minute inside the limit.
        QTest::newRow("seven days old is still recent")
            << Files{{"daily.cvd", cvd(27000, NOW.addDays(-7).addSecs(60))}} << info
            << "Virusdefinitioner i bruk: daily 27000; senaste från " + shown(NOW.addDays(-7).addSecs(60));
        // Seven days and one hour is past the limit, while the age in the text is cut to whole
        // days: 7. Together with the row above, this pins the limit to the span between these two
        // ages.
        QTest::newRow("an hour past seven days is out of date")
            << Files{{"daily.cvd", cvd(27000, NOW.addDays(-7).addSecs(-3600))}} << warning
            << "Virusdefinitionerna är 7 dagar gamla: daily 27000; senaste från "
                   + shown(NOW.addDays(-7).addSecs(-3600)) + ". " + update;
        // The age comes from daily, the newest, so the text says 30 days although main is 400 days
        // old.
        QTest::newRow("old set: age in days and the advice to update")
            << Files{{"daily.cvd", cvd(26800, NOW.addDays(-30))}, {"main.cvd", cvd(62, long_ago)}} << warning
            << "Virusdefinitionerna är 30 dagar gamla: daily 26800, main 62; senaste från "
                   + shown(NOW.addDays(-30)) + ". " + update;
        // The updater keeps a .cld it patched beside an older .cvd; the
        // scanner loads the higher version, and so does the line.
        QTest::newRow("patched .cld newer than the .cvd")
            << Files{{"daily.cvd", cvd(26000, NOW.addDays(-90))}, {"daily.cld", cvd(27913, two_days)}} << info
            << "Virusdefinitioner i bruk: daily 27913; senaste från " + shown(two_days);
        // The row above with the two extensions swapped. The expected line is the same, so the
        // version decides (27913 over 26000) and neither extension wins by itself. The date must
        // come from the chosen file too, or the line would turn into a warning.
        QTest::newRow("stale .cld beside a fresh .cvd")
            << Files{{"daily.cld", cvd(26000, NOW.addDays(-90))}, {"daily.cvd", cvd(27913, two_days)}} << info
            << "Virusdefinitioner i bruk: daily 27913; senaste från " + shown(two_days);
        // Passing false leaves the seconds field out of the header, so the date has to be read
        // from the text field instead.
        QTest::newRow("header without the seconds field: the text date")
            << Files{{"daily.cvd", cvd(25000, NOW.addDays(-3), false)}} << info
            << "Virusdefinitioner i bruk: daily 25000; senaste från " + shown(NOW.addDays(-3));
        QTest::newRow("no databases: say to update") << Files{} << warning
                                                     << "Inga virusdefinitioner hittades. " + update;
        // Four ways to be passed over: no header at all, a version that is not a number, an empty
        // file, and a valid header in a file whose name is not a database's. If even one were
        // counted, the text would name a version.
        QTest::newRow("files that are not signed databases count as none")
            << Files{{"daily.cvd", "not a database at all"},
                     {"main.cvd", cvd(62, two_days).replace("62", "xx")},
                     {"daily.cld", QByteArray()},
                     {"freshclam.dat", cvd(62, two_days)}}
            << warning << "Inga virusdefinitioner hittades. " + update;
    }

    // Goes through real files: the row's contents are written to a folder, read_folder collects
    // the databases and describe words them. The text is compared first, so a failure shows the
    // whole wording before the kind.
    void line_for_a_set()
    {
        QFETCH(Files, files);
        QFETCH(int, kind);
        QFETCH(QString, text);
        // A new folder for each row, removed when the row ends, so that no row sees the files of
        // another.
        QTemporaryDir dir;
        for (const auto& [name, bytes] : files)
            write_file(dir.filePath(name), bytes);
        const signature_info::Line line = signature_info::describe(signature_info::read_folder(dir.path()), NOW);
        QCOMPARE(line.text, text);
        QCOMPARE(int(line.kind), kind);
    }

    // The folder read is the one the scanner is handed: the updater
    // configuration's DatabaseDirectory, else the per-user folder; and the
    // line at start names what lies there.
    void posted_line_reads_the_scanners_folder()
    {
        TempEnvironment env;
        auto queue = std::make_shared<MessageQueue>();
        ClamAVRunner runner(QStringLiteral("/usr/bin/clamscan"), queue);
        // The fallback folder. It and the folder named later both hold a daily.cvd, with versions
        // 111 and 222, so the number in the line tells which one was read.
        runner.database_dir = env.home() + QStringLiteral("/TALVIK_Antivirus/database");
        const QString named = env.home() + QStringLiteral("/elsewhere");
        QDir().mkpath(runner.database_dir);
        QDir().mkpath(named);
        // post_line is given no time, so a fixed date would grow old and turn the expected info
        // into a warning. One day back stays well within the seven-day limit.
        const QDateTime yesterday = QDateTime::currentDateTimeUtc().addDays(-1);
        write_file(runner.database_dir + QStringLiteral("/daily.cvd"), cvd(111, yesterday));
        write_file(named + QStringLiteral("/daily.cvd"), cvd(222, yesterday));

        // No updater configuration has been set on the runner yet, so the fallback applies.
        QCOMPARE(signature_info::folder_in_use(runner), runner.database_dir);
        signature_info::post_line(runner, *queue);
        QCOMPARE(summarize(drain(*queue)),
                 QStringList{"info|Virusdefinitioner i bruk: daily 111; senaste från " + shown(yesterday)});

        // From here the same runner is pointed at a configuration. The answer changes from 111 to
        // 222, which shows that the folder is worked out anew at each call and not kept from the
        // first.
        const QString conf = env.home() + QStringLiteral("/freshclam.conf");
        write_file(conf, "DatabaseDirectory " + named.toUtf8() + "\n");
        runner.updater_config = conf;
        QCOMPARE(signature_info::folder_in_use(runner), named);
        signature_info::post_line(runner, *queue);
        QCOMPARE(summarize(drain(*queue)),
                 QStringList{"info|Virusdefinitioner i bruk: daily 222; senaste från " + shown(yesterday)});

        // Signature files without a header are signatures all the same.
        QFile::remove(named + QStringLiteral("/daily.cvd"));
        // The only signature file left has no version or date. The line then names the folder in
        // place of versions and stays an info, as there is no age to warn about.
        write_file(named + QStringLiteral("/own.ndb"), "Talvik.Own:0:*:414243\n");
        signature_info::post_line(runner, *queue);
        QCOMPARE(summarize(drain(*queue)),
                 QStringList{"info|Virusdefinitioner i bruk: signaturfiler utan versionsuppgift i " + named});
    }

    // The About box's lines: ClamAV's version from its answer, the
    // signatures daily first with the newest build date.
    void about_lines_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("scanner_known");
        QTest::addColumn<int>("databases");
        QTest::addColumn<QString>("engine_line");
        QTest::addColumn<QString>("signature_line");
        // The date is shown in local time. Noon UTC is already the next day in zones twelve or
        // more hours ahead, so the expected text is computed here and not written out.
        const QString dated = QStringLiteral("Signaturer: daily 27500, bytecode 335, main 62 (%1)")
                                  .arg(QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC).toLocalTime()
                                           .toString(QStringLiteral("yyyy-MM-dd")));
        QTest::newRow("full answer") << "ClamAV 1.4.6/27500/Tue Dec 15 08:24:03 2026\n" << true << 3
                                     << "ClamAV 1.4.6" << dated;
        // An answer without slashes still gives a version.
        QTest::newRow("no signatures loaded") << "ClamAV 1.4.6" << true << 0 << "ClamAV 1.4.6"
                                              << "Signaturer: inga hittades";
        // The answer cannot be read, yet the signature line is complete: it is built from the
        // database list, not from the scanner's answer.
        QTest::newRow("an answer of another shape") << "ClamAV version 1.4" << true << 3 << "ClamAV: okänd version"
                                                    << dated;
        // scanner_known separates a scanner that is not set up from one whose answer could not be
        // read.
        QTest::newRow("no scanner set up") << "" << false << 0 << "ClamAV: inte konfigurerat"
                                           << "Signaturer: inga hittades";
    }
    void about_lines()
    {
        QFETCH(QString, answer);
        QFETCH(bool, scanner_known);
        QFETCH(int, databases);
        QFETCH(QString, engine_line);
        QFETCH(QString, signature_line);
        // Listed by name, while the expected line puts daily first, so the reordering is done by
        // the code under test. The row's count takes that many from the front: 0 gives an empty
        // list, 3 the whole.
        QList<signature_info::Database> dbs{
            {QStringLiteral("bytecode"), 335, QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC)},
            {QStringLiteral("daily"), 27500, QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC)},
            {QStringLiteral("main"), 62, QDateTime(QDate(2021, 9, 16), QTime(15, 0), Qt::UTC)}};
        const QStringList lines =
            about_versions::lines(about_versions::engine_version(answer), scanner_known, dbs.mid(0, databases));
        // The extra parentheses keep the macro from splitting the braced list at its commas.
        // TALVIK_VERSION must be a string literal, since it is joined to the text at compile time.
        QCOMPARE(lines, (QStringList{QStringLiteral("Version " TALVIK_VERSION), engine_line, signature_line}));
    }
};

QTEST_GUILESS_MAIN(TestSignatureInfo)
#include "test_signature_info.moc"
