// The account of a run: how it ends and what its closing lines say, from
// what was told into it; an entry told twice counts once.
#include "account/run_account.h"

#include <QtTest>

using account::Kind;
using account::Outcome;
using account::Reason;
using account::RunAccount;
using Tone = account::EndLine::Tone;

// QTest keeps the values of a data table as variants, so a type of our own needs this before it
// can be a column or be read with QFETCH. The macro specializes a Qt template and has to stand
// outside any namespace, hence the full names.
Q_DECLARE_METATYPE(account::Kind)
Q_DECLARE_METATYPE(account::Outcome)
Q_DECLARE_METATYPE(account::EndLine::Tone)

namespace {

// What a run told, in a few words: "clean 3", "threat", "missing", "gone",
// "excluded", "excluded all", "failed", "stopped", "area failed".
RunAccount told(Kind kind, const QStringList& what)
{
    // One target on clamscan serves a file or a folder. The path must stay the same as the folder
    // named in the expected texts of outcome_and_end_data().
    RunAccount run(kind, {QByteArrayLiteral("/home/u/mapp")}, QStringLiteral("clamscan"));
    // A quick scan and a run of targets get three targets instead, which is where "3 områden" and
    // "3 mål" in the expected texts come from.
    if (kind == Kind::QuickScan || kind == Kind::Targets)
        run = RunAccount(kind, {QByteArrayLiteral("/a"), QByteArrayLiteral("/b"), QByteArrayLiteral("/c")},
                         QStringLiteral("clamd"));
    // The steps are told in the order of the list and compared as whole strings; a word that
    // matches no branch tells the run nothing. "missing" has one fixed path, so giving it twice
    // still makes one entry not scanned.
    for (const QString& step : what) {
        if (step == QLatin1String("clean"))
            run.scanned(1024);
        else if (step == QLatin1String("threat"))
            run.threat(file_ops::NativePath::from_tool_output("/home/u/mapp/x"), QStringLiteral("Sig"), 10);
        else if (step == QLatin1String("missing"))
            run.not_scanned("/home/u/mapp/locked/y", Reason::NoAccess);
        else if (step == QLatin1String("gone"))
            run.vanished();
        else if (step == QLatin1String("excluded"))
            run.excluded();
        else if (step == QLatin1String("failed"))
            run.fail(QStringLiteral("motorn försvann"));
        else if (step == QLatin1String("stopped"))
            run.stop();
        else if (step == QLatin1String("area failed"))
            run.item_failed(QStringLiteral("inga signaturer"));
        else if (step == QLatin1String("false alarm"))
            run.false_alarm(5);
    }
    // Every run is closed, also one that failed or was stopped. The 800 is in milliseconds and
    // shows as "0,8 s" in the summary lines.
    run.close(800);
    return run;
}

}

// Most cases are rows of words that told() turns into a closed account, whose outcome, tone and
// Swedish text are then compared with the row. The cases about repeated entries and odd names
// build their account directly, since they need paths and reasons of their own.
class TestRunAccount : public QObject {
    Q_OBJECT
private slots:
    // The rows fix the order in which ends outweigh each other: stopped, failed, incomplete,
    // threats, clean. A change of that order in the account shows up here as a wrong outcome, tone
    // or text.
    void outcome_and_end_data()
    {
        // Values are matched to columns by position, so each row below has to give kind, words,
        // outcome, tone and text in this order.
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("what");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<Tone>("tone");
        QTest::addColumn<QString>("status");
        const QString folder = QStringLiteral("/home/u/mapp");
        QTest::newRow("a clean folder") << Kind::Folder << QStringList{"clean", "clean"} << Outcome::Clean << Tone::Good
                                        << "Skanning av mapp klar: " + folder;
        // Both threats have the same path and still count as two, unlike entries not scanned,
        // which count once for each path.
        QTest::newRow("threats are no clean end")
            << Kind::Folder << QStringList{"clean", "threat", "threat"} << Outcome::Threats << Tone::Bad
            << "Skanning av mapp klar: " + folder + " — 2 hot hittades";
        QTest::newRow("a folder it could not enter")
            << Kind::Folder << QStringList{"clean", "missing"} << Outcome::Incomplete << Tone::Warning
            << "Skanning av mapp klar, men 1 fil eller mapp kunde inte skannas: " + folder;
        // The gap decides the outcome and the tone, but the threat must still be named at the end
        // of the line: 1 entry not scanned and 1 hot.
        QTest::newRow("not whole, with a threat")
            << Kind::Folder << QStringList{"threat", "missing"} << Outcome::Incomplete << Tone::Warning
            << "Skanning av mapp klar, men 1 fil eller mapp kunde inte skannas: " + folder + " — 1 hot hittades";
        QTest::newRow("a file gone meanwhile is no gap")
            << Kind::Folder << QStringList{"clean", "gone"} << Outcome::Clean << Tone::Good
            << "Skanning av mapp klar: " + folder;
        // Nothing was missed by an error here, yet a run that scanned no file at all may not end
        // as clean. One scanned file beside the excluded one, as in the next row, is enough to
        // make it so.
        QTest::newRow("everything excluded scanned nothing")
            << Kind::Folder << QStringList{"excluded", "excluded"} << Outcome::Incomplete << Tone::Warning
            << "Skanning av mapp klar, men inget skannades: allt är undantaget i inställningarna: " + folder;
        QTest::newRow("some excluded is a whole scan")
            << Kind::Folder << QStringList{"excluded", "clean"} << Outcome::Clean << Tone::Good
            << "Skanning av mapp klar: " + folder;
        QTest::newRow("a false alarm is clean")
            << Kind::Folder << QStringList{"false alarm"} << Outcome::Clean << Tone::Good
            << "Skanning av mapp klar: " + folder;
        // A failed run gives neither its threat count nor the reason passed to fail() in the
        // status text.
        QTest::newRow("a failure outweighs threats")
            << Kind::Folder << QStringList{"threat", "failed"} << Outcome::Failed << Tone::Bad
            << "Skanning misslyckades: " + folder;
        // The stop is told last, after a failure, and still wins; its text leaves out the folder,
        // the gaps and the threat.
        QTest::newRow("a stop outweighs all")
            << Kind::Folder << QStringList{"threat", "missing", "failed", "stopped"} << Outcome::Stopped
            << Tone::Warning << "Skanning avbruten";
        QTest::newRow("a clean file") << Kind::File << QStringList{"clean"} << Outcome::Clean << Tone::Good
                                      << "Skanning klar";
        QTest::newRow("an infected file") << Kind::File << QStringList{"threat"} << Outcome::Threats << Tone::Bad
                                          << "Skanning klar: 1 hot hittades";
        // A single file is named by its path only when it could not be scanned, and the text says
        // "filen" instead of giving a count.
        QTest::newRow("a file over a limit")
            << Kind::File << QStringList{"missing"} << Outcome::Incomplete << Tone::Warning
            << "Skanning klar, men filen kunde inte skannas: " + folder;
        QTest::newRow("a quick scan") << Kind::QuickScan << QStringList{"clean"} << Outcome::Clean << Tone::Good
                                      << "Snabbskanning klar: 3 områden skannade";
        // One failed area makes the whole run Failed although another file was clean. The text
        // counts areas, 1 of the 3 targets, not files.
        QTest::newRow("a quick scan with an area failed")
            << Kind::QuickScan << QStringList{"clean", "area failed"} << Outcome::Failed << Tone::Bad
            << "Snabbskanning misslyckades: 1 av 3 områden kunde inte skannas";
        QTest::newRow("a quick scan stopped") << Kind::QuickScan << QStringList{"clean", "stopped"} << Outcome::Stopped
                                              << Tone::Warning << "Snabbskanning avbruten";
        QTest::newRow("targets not whole")
            << Kind::Targets << QStringList{"threat", "missing"} << Outcome::Incomplete << Tone::Warning
            << "Skanning klar: 3 mål skannade, men 1 fil eller mapp kunde inte skannas — 1 hot hittades";
    }
    void outcome_and_end()
    {
        QFETCH(Kind, kind);
        QFETCH(QStringList, what);
        QFETCH(Outcome, outcome);
        QFETCH(Tone, tone);
        QFETCH(QString, status);
        const RunAccount run = told(kind, what);
        QCOMPARE(run.outcome(), outcome);
        // Threats do not make a run incomplete: complete() tells whether everything was covered,
        // not whether it was clean.
        QCOMPARE(run.complete(), outcome == Outcome::Clean || outcome == Outcome::Threats);
        QCOMPARE(run.end_status().text, status);
        QCOMPARE(run.end_status().tone, tone);
        // The summary is in the same tone; a stop is told once, when it came.
        const account::EndLines lines = account::end_lines(run);
        QCOMPARE(lines.summary.tone, tone);
        QCOMPARE(lines.status_written, outcome != Outcome::Stopped);
        // The closing lines mention entries not scanned exactly when there are some, so a whole
        // run has no empty warning.
        QCOMPARE(lines.not_scanned.isEmpty(), run.not_scanned_count() == 0);
    }

    // Each source of the run (the engine, the program's own walk) may tell
    // the same entry; it counts once, with the reason first told.
    void an_entry_counts_once()
    {
        RunAccount run(Kind::Folder, {"/t"}, QStringLiteral("clamd"));
        run.not_scanned("/t/a", Reason::NoAccess);
        run.not_scanned("/t/a", Reason::Unreadable);
        run.not_scanned("/t/b", Reason::SizeLimit, QStringLiteral("större än gränsen 1 MB i Inställningar"));
        run.close(10);
        QCOMPARE(run.not_scanned_count(), 2);
        // The second telling of /t/a is dropped with its reason, so Unreadable stays at 0 instead
        // of both reasons counting the one entry.
        QCOMPARE(run.not_scanned_count(Reason::NoAccess), 1);
        QCOMPARE(run.not_scanned_count(Reason::Unreadable), 0);
        // The texts keep the order of telling. Without a detail the text comes from the reason, as
        // for /t/a; a detail given, as for /t/b, takes its place.
        QCOMPARE(run.not_scanned_texts(),
                 (QStringList{"/t/a (ingen åtkomst till mappen)", "/t/b (större än gränsen 1 MB i Inställningar)"}));
    }

    // Names are shown escaped wherever the account is told: a line break or
    // an escape in a name never reaches a line of its own.
    void names_are_escaped()
    {
        // Both the target and the entry carry control characters, since each reaches different
        // texts: the target the status line, the entry the warning and the list.
        RunAccount run(Kind::Folder, {QByteArrayLiteral("/t/\x1b[31mröd\n")}, QStringLiteral("clamscan"));
        run.not_scanned(QByteArrayLiteral("/t/x\n[INFECTED] forged.exe\r\xff"), Reason::Unreadable);
        run.close(10);
        for (const QString& text : {run.not_scanned_warning(), run.end_status().text, run.summary_line().text,
                                    run.not_scanned_texts().join(QString())}) {
            QVERIFY2(!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))
                         && !text.contains(QChar(0x1b)),
                     qPrintable(text));
        }
        // The name must still be readable after escaping, not cut or emptied. The byte that is no
        // valid UTF-8 may be written with hex digits in either case.
        QVERIFY2(run.not_scanned_warning().contains(QStringLiteral("x\\n[INFECTED] forged.exe\\r\\xFF"))
                     || run.not_scanned_warning().contains(QStringLiteral("x\\n[INFECTED] forged.exe\\r\\xff")),
                 qPrintable(run.not_scanned_warning()));
    }

    // The rows without a counted tree give -1 as the total, and their texts show no "av" part.
    void summary_lines_data()
    {
        QTest::addColumn<QStringList>("what");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("summary");
        // The files are the two clean ones and the one with a threat, 3 in all; the entry not
        // scanned is told apart and is not among them.
        QTest::newRow("done") << QStringList{"clean", "clean", "threat", "missing"} << qint64(-1)
                              << "Sammanfattning: 3 filer (2,0 kB) på 0,8 s — 1 hot, 1 fil eller mapp kunde inte skannas";
        QTest::newRow("clean") << QStringList{"clean"} << qint64(-1)
                               << "Sammanfattning: 1 fil (1,0 kB) på 0,8 s — inga hot";
        // A stopped run tells how far it came in place of size and time: the clean file and the
        // threat make 2 of 239 500.
        QTest::newRow("stopped, the tree counted")
            << QStringList{"clean", "threat", "stopped"} << qint64(239500)
            << "Sammanfattning: avbruten efter 2 av 239 500 filer — 1 hot";
        // Files that vanished or were excluded are listed on their own and do not raise the file
        // count, which stays at 1.
        QTest::newRow("gone and left out")
            << QStringList{"clean", "gone", "excluded"} << qint64(-1)
            << "Sammanfattning: 1 fil (1,0 kB) på 0,8 s — inga hot, 1 fil försvann under skanningen, 1 undantagna i "
               "inställningarna";
    }
    void summary_lines()
    {
        QFETCH(QStringList, what);
        QFETCH(qint64, total);
        QFETCH(QString, summary);
        RunAccount run = told(Kind::Folder, what);
        // The total is set after told() has closed the run, so the summary has to be put together
        // when it is asked for, not at close().
        run.set_total_files(total);
        QCOMPARE(run.summary_line().text, summary);
    }
};

// The account needs no window, so the test runs with a core application and no display.
QTEST_GUILESS_MAIN(TestRunAccount)
#include "test_run_account.moc"
