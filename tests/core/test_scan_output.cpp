/*
 * Turns captured scanner text into queue messages and parser events and compares these, as lists
 * of strings, with what each row expects, so order and number count as much as wording. Single
 * lines and finished results go straight into a ClamAVRunner, whose queue is drained afterwards
 * and stripped of its time stamps. Raw bytes go piece by piece into a ScanOutputParser, whose
 * handlers append to a local list. The parser may hold a verdict back, so those tests end with
 * flush, flush_named or finish before the last comparison. The picking out of temporary-file
 * errors is checked on its own.
 */
#include "scanner/clamav_runner.h"
#include "utils/logger.h"
#include "scanner/scan_output.h"
#include "support/test_support.h"
#include "utils/timestamp.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// "type|text" with a leading time stamp shown as [ts].
QStringList normalized(MessageQueue& queue)
{
    // Anchored at the start, so a stamp inside a path would stay. A message without a stamp passes
    // through unchanged, which is how the summary header row can expect text with no [ts].
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "));
    QStringList out;
    // Each message gives one entry, so an empty list in a row means that nothing at all was
    // posted.
    for (const QueueMessage& m : drain(queue))
        out << Logger::kind_name(m.type_or_default()) + QLatin1Char('|') + QString(m.message_or_default()).replace(stamp, QStringLiteral("[ts] "));
    return out;
}

// The colon after the drive letter is followed by a backslash, not a blank, so it is no ": " at
// which a line could be split. The result tests also pass this as the scanned path.
const QString WIN_SETUP = QStringLiteral("C:\\Users\\user\\Downloads\\setup.exe");

}

// Qt Test calls the private slots. A slot whose name ends in _data fills the table for the slot of
// the same name without that ending, which then runs once for each row.
class TestScanOutput : public QObject {
    Q_OBJECT

private slots:
    // Only ClamAV's errors about its temporary files count; the first one
    // is given, escaped.
    void temp_file_trouble_data()
    {
        // An empty "trouble" means that the text holds no such error.
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("trouble");
        // The ordinary verdict before the error is passed over, and the line end is not part of
        // what is returned.
        QTest::newRow("no folder for a scan")
            << QByteArray("x: OK\nLibClamAV Error: Can't create temporary directory for scan: /t/s.1\n")
            << "LibClamAV Error: Can't create temporary directory for scan: /t/s.1";
        QTest::newRow("no file, the first of two")
            << QByteArray("LibClamAV Error: cli_gentempfd_with_prefix: Can't create temporary file /t/a: No space left on device\n"
                          "LibClamAV Error: Can't create temporary directory for scan: /t/s.2\n")
            << "LibClamAV Error: cli_gentempfd_with_prefix: Can't create temporary file /t/a: No space left on device";
        // Neither the word "temporary" nor a line end is present here: a failed write counts as
        // well, and the last line need not be closed.
        QTest::newRow("a write that failed") << QByteArray("LibClamAV Error: cli_writen: write error: No space left on device")
                                             << "LibClamAV Error: cli_writen: write error: No space left on device";
        // The one escape byte comes back as the four characters \x1b, so the text can be shown
        // without steering a terminal.
        QTest::newRow("a control character in the path")
            << QByteArray("LibClamAV Error: Can't create temporary directory for scan: /t/a\x1b[31m\n")
            << "LibClamAV Error: Can't create temporary directory for scan: /t/a\\x1b[31m";
        // The words "temporary directory" are there, but the line is a warning and not an error.
        QTest::newRow("a warning") << QByteArray("LibClamAV Warning: temporary directory is slow\n") << "";
        QTest::newRow("another error") << QByteArray("LibClamAV Error: cli_scanxz: decompress file size exceeds limits\n")
                                       << "";
        // A path can hold both "temporary" and "no space left"; without the library's error prefix
        // it is an ordinary verdict line.
        QTest::newRow("a file's name") << QByteArray("/home/u/temporary no space left.txt: OK\n") << "";
        QTest::newRow("nothing") << QByteArray() << "";
    }
    void temp_file_trouble()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, trouble);
        // The leading :: is needed, since this slot has the same name as the global function and
        // would hide it.
        QCOMPARE(::temp_file_trouble(text), trouble);
    }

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
        // The capitals OK occur inside BOOKS, but the text after the last ": " is "Access denied".
        // Such a line posts nothing, whereas the lower-case "ok" row further down is passed on as
        // info.
        QTest::newRow("OK only in the path") << QStringLiteral("C:\\Users\\user\\BOOKS\\a.pdf: Access denied") << QStringList{};
        // Split at the last ": ": a path may hold ": " itself.
        QTest::newRow("colon blank in the path") << QStringLiteral("a: b: Demo.Sample-1 FOUND")
                                                 << QStringList{"infected|[ts] INFECTED: a: b - Demo.Sample-1"};
        QTest::newRow("empty") << QString() << QStringList{};
        // Edges.
        // Only the dashed header opens the summary: a name may start with these words.
        QTest::newRow("SCAN SUMMARY at the start is no summary") << QStringLiteral("SCAN SUMMARY x: Sig FOUND")
                                                                 << QStringList{"infected|[ts] INFECTED: SCAN SUMMARY x - Sig"};
        QTest::newRow("control characters escaped") << QString::fromUtf8("/d/\x1b[31mred\xe2\x80\xae: Sig FOUND")
                                                    << QStringList{"infected|[ts] INFECTED: /d/\\x1b[31mred\\u202e - Sig"};
        QTest::newRow("lower-case ok is no verdict") << QStringLiteral("/home/u/x: ok") << QStringList{"info|[ts] /home/u/x: ok"};
        QTest::newRow("mixed-case Found is no verdict") << QStringLiteral("/home/u/x: Demo Found")
                                                        << QStringList{"info|[ts] /home/u/x: Demo Found"};
        QTest::newRow("FOUND only in the path") << QStringLiteral("/FOUND/x.bin: Can't open") << QStringList{};
        // FOUND is taken out of the signature part wherever it stands: " Demo.FOUNDRY-2 FOUND"
        // loses both and, with its blanks trimmed, leaves Demo.RY-2.
        QTest::newRow("FOUND inside the name") << QStringLiteral("/d/x: Demo.FOUNDRY-2 FOUND")
                                               << QStringList{"infected|[ts] INFECTED: /d/x - Demo.RY-2"};
        // With no signature the message is still posted and ends in the separator with its blank.
        QTest::newRow("FOUND alone") << QStringLiteral("/d/x: FOUND") << QStringList{"infected|[ts] INFECTED: /d/x - "};
        QTest::newRow("clean file named with colon blank") << QStringLiteral("/x/a: b.txt: OK")
                                                           << QStringList{"clean|[ts] CLEAN: /x/a: b.txt"};
        // The last ": " lies after OK, so the path is "/x/a: OK" and the line counts as a
        // detection, not as a clean file.
        QTest::newRow("path ending in OK") << QStringLiteral("/x/a: OK: Sig FOUND")
                                           << QStringList{"infected|[ts] INFECTED: /x/a: OK - Sig"};
        // A message built with chained QString::arg calls could put the signature in place of the
        // %2 in the path; the expected text shows both markers untouched.
        QTest::newRow("place markers in a path") << QStringLiteral("/x/%1 %2: Sig FOUND")
                                                 << QStringList{"infected|[ts] INFECTED: /x/%1 %2 - Sig"};
        // U+FFFD stands for bytes that could not be decoded. It is no control character and so is
        // not escaped.
        QTest::newRow("replacement character kept") << QString::fromUtf8("/x/n\xEF\xBF\xBD: Sig FOUND")
                                                    << QStringList{QString::fromUtf8("infected|[ts] INFECTED: /x/n\xEF\xBF\xBD - Sig")};
    }
    void scan_line()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, posted);
        // The queue is shared with the runner, so the test can drain it after the call.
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
        // It starts with a line break so that it can be appended straight after a verdict that has
        // no line end of its own.
        const QString summary = QStringLiteral("\n----------- SCAN SUMMARY -----------\nInfected files: 1\n");
        // The worked examples.
        QTest::newRow("0") << 0 << QString() << QStringLiteral("noise") << QStringList{"clean|[ts] CLEAN: " + WIN_SETUP};
        QTest::newRow("1 with detection") << 1 << WIN_SETUP + ": Demo.Sample-1 FOUND" + summary << QString()
                                          << QStringList{"infected|[ts] INFECTED: " + WIN_SETUP + " - Demo.Sample-1"};
        // "Infected files: 1" in the summary names no signature, so return code 1 alone posts
        // nothing.
        QTest::newRow("1 without FOUND") << 1 << summary << QStringLiteral("x") << QStringList{};
        // The error text is trimmed, so its line end does not reach the message.
        QTest::newRow("2 with error") << 2 << summary << QStringLiteral("Cannot open file\n")
                                      << QStringList{"error|[ts] ERROR: " + WIN_SETUP + " - Cannot open file"};
        QTest::newRow("2 without error") << 2 << summary << QString()
                                         << QStringList{"error|[ts] ERROR: " + WIN_SETUP + " - Return code: 2"};
        // Edges.
        QTest::newRow("0 although FOUND") << 0 << QStringLiteral("x: Sig FOUND") << QString()
                                          << QStringList{"clean|[ts] CLEAN: " + WIN_SETUP};
        // The first verdict gives the signature, Sig and not S2, while the path in the message is
        // the one handed in, not the "f" that was printed.
        QTest::newRow("1, lines before the detection") << 1 << QStringLiteral("  note\nf: Sig FOUND\nf2: S2 FOUND") << QString()
                                                       << QStringList{"infected|[ts] INFECTED: " + WIN_SETUP + " - Sig"};
        // Standard error is not empty here, so the fallback to the return code is not taken; the
        // text is then trimmed and nothing follows the separator. Compare the row above with truly
        // empty error text.
        QTest::newRow("2, blank standard error") << 2 << QString() << QStringLiteral(" \n ")
                                                 << QStringList{"error|[ts] ERROR: " + WIN_SETUP + " - "};
        // Negative codes are reported in the same way as 2, with the sign kept.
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
        // The arguments come in another order than the columns: path, output, error text and then
        // the return code.
        runner._process_scan_result(WIN_SETUP, out, err, returncode);
        QCOMPARE(normalized(*queue), posted);
    }

    // A file run's verdict follows the path it was given, whatever that holds.
    void file_result_names_the_signature_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("posted");
        // The path itself holds FOUND twice. What follows the whole path and ": " is the verdict,
        // so the signature is Sig.X.
        QTest::newRow("FOUND in the path") << "/d/FOUND x/FOUND.txt" << "/d/FOUND x/FOUND.txt: Sig.X FOUND\n"
                                           << "infected|[ts] INFECTED: /d/FOUND x/FOUND.txt - Sig.X";
        // The name covers two printed lines, and the first alone reads as a verdict "Fake" on
        // /d/a. Matching the given path in full yields Real, and the line break is posted as a
        // backslash and an n.
        QTest::newRow("a verdict inside the name") << "/d/a: Fake FOUND\nb" << "/d/a: Fake FOUND\nb: Real FOUND\n"
                                                   << "infected|[ts] INFECTED: /d/a: Fake FOUND\\nb - Real";
        // The CR within the name is kept and escaped, while the CR of the CR LF line end does not
        // become part of the signature.
        QTest::newRow("CR in the name") << "/d/a\rb" << "/d/a\rb: Sig FOUND\r\n"
                                        << "infected|[ts] INFECTED: /d/a\\rb - Sig";
        // The output does not start with "./x: ", so the path cannot be matched as given. The
        // signature is still read from the line, and the given path is reported.
        QTest::newRow("printed under another form") << "./x" << "x: Sig FOUND\n" << "infected|[ts] INFECTED: ./x - Sig";
    }
    void file_result_names_the_signature()
    {
        QFETCH(QString, file);
        QFETCH(QString, out);
        QFETCH(QString, posted);
        auto queue = std::make_shared<MessageQueue>();
        ClamAVRunner runner(QStringLiteral("clamscan"), queue);
        runner._process_scan_result(file, out + QStringLiteral("\n----------- SCAN SUMMARY -----------\n"), QString(), 1);
        // A list of one: a second message would fail the test as well.
        QCOMPARE(normalized(*queue), QStringList{posted});
    }

    // Raw output whose names hold line breaks and verdict-like text: each
    // verdict is rebuilt with the name that exists.
    void parser_rebuilds_names_data()
    {
        // "existing" plays the file system: the parser asks about a candidate name and gets true
        // if it is listed. The first word of each event tells which handler was called.
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArrayList>("existing");
        QTest::addColumn<QStringList>("events");
        const QByteArray header("----------- SCAN SUMMARY -----------\n");
        QTest::newRow("plain") << QByteArray("D/f: Sig FOUND\n") << QByteArrayList{"D/f"} << QStringList{"infected|D/f|Sig"};
        // The second piece starts with SCAN SUMMARY but lacks the dashes, so it is the end of a
        // name and not the start of the summary.
        QTest::newRow("LF then SCAN SUMMARY") << QByteArray("D/a\nSCAN SUMMARY: Sig FOUND\n")
                                              << QByteArrayList{"D/a\nSCAN SUMMARY"} << QStringList{"infected|D/a\nSCAN SUMMARY|Sig"};
        QTest::newRow("lone CR") << QByteArray("D/b\rc: Sig FOUND\n") << QByteArrayList{"D/b\rc"}
                                 << QStringList{"infected|D/b\rc|Sig"};
        // CR LF ends a single piece, yet both bytes have to be back in the rebuilt name.
        QTest::newRow("CR LF") << QByteArray("D/b\r\nc: Sig FOUND\n") << QByteArrayList{"D/b\r\nc"}
                               << QStringList{"infected|D/b\r\nc|Sig"};
        QTest::newRow("ends in LF") << QByteArray("D/x\n: Sig FOUND\n") << QByteArrayList{"D/x\n"}
                                    << QStringList{"infected|D/x\n|Sig"};
        // Blanks at both ends of the second line and the empty line belong to the name, since the
        // name with them exists. A name that does not exist is treated otherwise, as in the "gone
        // since" row.
        QTest::newRow("blank lines and blanks") << QByteArray("D/a\n\n  b : Sig FOUND\n") << QByteArrayList{"D/a\n\n  b "}
                                                << QStringList{"infected|D/a\n\n  b |Sig"};
        // Both D/a and the longer name exist. The longer one wins and a single event comes out;
        // reporting D/a at once would name the wrong file and the wrong signature.
        QTest::newRow("a verdict inside the name, decoy present")
            << QByteArray("D/a: Fake FOUND\nb: Real FOUND\n") << QByteArrayList{"D/a", "D/a: Fake FOUND\nb"}
            << QStringList{"infected|D/a: Fake FOUND\nb|Real"};
        // The first header and "Infected files: 0" turn out to be part of the name once its
        // verdict arrives. The second header opens the real summary, and the empty line before it
        // gives no event.
        QTest::newRow("a summary inside the name")
            << QByteArray("D/x\n" + header + "Infected files: 0\ny: Sig FOUND\n\n" + header + "Infected files: 1\n")
            << QByteArrayList{"D/x\n" + header + "Infected files: 0\ny"}
            << QStringList{"infected|D/x\n" + QString::fromUtf8(header) + "Infected files: 0\ny|Sig",
                           "summary|----------- SCAN SUMMARY -----------", "summary|Infected files: 1"};
        // After S1 the gathering starts afresh, so the second name does not take up anything from
        // the first.
        QTest::newRow("two such names in a row") << QByteArray("D/p\nq: S1 FOUND\nD/r\ns: S2 FOUND\n")
                                                 << QByteArrayList{"D/p\nq", "D/r\ns"}
                                                 << QStringList{"infected|D/p\nq|S1", "infected|D/r\ns|S2"};
        // No candidate exists, so the line is split by itself, and the blank before the colon is
        // dropped from the name.
        QTest::newRow("gone since: the line decides") << QByteArray("D/gone : Sig FOUND\n") << QByteArrayList{}
                                                      << QStringList{"infected|D/gone|Sig"};
        // "stray line" joined to D/f is no entry, but D/f is, so the first line is handed to
        // on_other before the verdict.
        QTest::newRow("a stray line before") << QByteArray("stray line\nD/f: Sig FOUND\n") << QByteArrayList{"D/f"}
                                             << QStringList{"other|stray line", "infected|D/f|Sig"};
        QTest::newRow("clean verdicts too") << QByteArray("D/o\nk: OK\nD/f: Sig FOUND\n") << QByteArrayList{"D/o\nk", "D/f"}
                                            << QStringList{"clean|D/o\nk", "infected|D/f|Sig"};
        QTest::newRow("no line end at the end") << QByteArray("D/f: Sig FOUND") << QByteArrayList{"D/f"}
                                                << QStringList{"infected|D/f|Sig"};
    }
    void parser_rebuilds_names()
    {
        QFETCH(QByteArray, output);
        QFETCH(QByteArrayList, existing);
        QFETCH(QStringList, events);
        QStringList seen;
        // The handlers capture the local list by reference, so it is declared before them and
        // outlives the parser.
        ScanOutputParser::Handlers handlers;
        handlers.on_infected = [&](const QByteArray& path, const QString& sig) {
            seen << QStringLiteral("infected|") + QString::fromUtf8(path) + QLatin1Char('|') + sig;
        };
        handlers.on_clean = [&](const QByteArray& path) { seen << QStringLiteral("clean|") + QString::fromUtf8(path); };
        handlers.on_other = [&](const QByteArray& line) { seen << QStringLiteral("other|") + QString::fromUtf8(line); };
        handlers.on_summary_line = [&](const QByteArray& line) { seen << QStringLiteral("summary|") + QString::fromUtf8(line); };
        ScanOutputParser parser(handlers, [&](const QByteArray& path) { return existing.contains(path); });
        // Lines as the reader hands them on: each with its own end.
        qsizetype start = 0;
        for (qsizetype i = 0; i < output.size(); ++i) {
            const char c = output.at(i);
            // A CR directly before an LF does not cut; the LF does. "D/b\r\nc" thus gives a first
            // piece of five bytes, and "D/b\rc" one of four.
            if (c == '\n' || (c == '\r' && (i + 1 >= output.size() || output.at(i + 1) != '\n'))) {
                parser.feed(output.mid(start, i + 1 - start));
                start = i + 1;
            }
        }
        // Output without a closing line end leaves a rest, which is fed as it is.
        if (start < output.size())
            parser.feed(output.mid(start));
        // This lets out what is still held, so it has to come before the comparison.
        parser.finish();
        QCOMPARE(seen, events);
    }

    void a_held_verdict_goes_out_at_a_pause()
    {
        QStringList seen;
        ScanOutputParser::Handlers handlers;
        handlers.on_infected = [&](const QByteArray& path, const QString&) { seen << QString::fromUtf8(path); };
        // Every name counts as existing here, so the held verdict needs no further line to be
        // settled.
        ScanOutputParser parser(handlers, [](const QByteArray&) { return true; });
        parser.feed("D/f: Sig FOUND\n");
        parser.flush();
        QCOMPARE(seen, QStringList{"D/f"});
        // Finishing after a flush must not deliver the same verdict a second time.
        parser.finish();
        QCOMPARE(seen, QStringList{"D/f"});
    }

    // At a short pause only a verdict that names an entry goes out; one that
    // names nothing may be the start of a longer name whose rest is late, and
    // waits for it (or for the longer pause).
    void a_short_pause_hands_on_only_a_named_verdict()
    {
        const QList<QByteArray> entries{"D/a", "D/x: S FOUND\ny.txt"};
        QStringList seen;
        ScanOutputParser::Handlers handlers;
        handlers.on_infected = [&](const QByteArray& path, const QString& sig) {
            seen << QString::fromUtf8(path) + QLatin1Char('|') + sig;
        };
        ScanOutputParser parser(handlers, [&](const QByteArray& p) { return entries.contains(p); });
        parser.feed("D/a: One FOUND\n");
        parser.flush_named();
        QCOMPARE(seen, QStringList{"D/a|One"});

        // "D/x" is no entry: the rest of its name comes after the pause.
        parser.feed("D/x: S FOUND\n");
        parser.flush_named();
        QCOMPARE(seen, QStringList{"D/a|One"});
        // Joined to the held line, this completes the listed name "D/x: S FOUND\ny.txt", so the
        // signature is Two and the S of the first line is never reported.
        parser.feed("y.txt: Two FOUND\n");
        parser.flush_named();
        // The extra parentheses keep the commas within the braces from splitting the macro's
        // arguments.
        QCOMPARE(seen, (QStringList{"D/a|One", "D/x: S FOUND\ny.txt|Two"}));

        // A verdict of a name that is gone still goes out at the long pause.
        parser.feed("D/gone: Three FOUND\n");
        parser.flush_named();
        // D/gone is not among the entries, so the short pause adds nothing and the count stays at
        // two.
        QCOMPARE(seen.size(), 2);
        parser.flush();
        QCOMPARE(seen.last(), QStringLiteral("D/gone|Three"));
    }

    void summary_is_read_after_the_header()
    {
        // No handler is set: the summary is gathered in the parser itself and does not depend on
        // one.
        ScanOutputParser parser({}, [](const QByteArray&) { return false; });
        // The first "Known viruses" comes before the header and must not count, so the value
        // expected below is 1 and not 5. The last line belongs to none of the fields compared.
        for (const char* line : {"Known viruses: 5\n", "----------- SCAN SUMMARY -----------\n", "Known viruses: 1\n",
                                 "Scanned directories: 3\n", "Scanned files: 7\n", "Infected files: 2\n",
                                 "Total errors: 4\n", "Data read: 0.00 MB (ratio 0.00:1)\n"})
            parser.feed(line);
        parser.finish();
        // QVERIFY leaves the function on failure, so an empty optional is not dereferenced below.
        QVERIFY(parser.summary().has_value());
        const ScanSummary& s = *parser.summary();
        QCOMPARE(s.known_viruses, std::optional<qint64>(1));
        QCOMPARE(s.scanned_directories, std::optional<qint64>(3));
        QCOMPARE(s.scanned_files, std::optional<qint64>(7));
        QCOMPARE(s.infected_files, std::optional<qint64>(2));
        QCOMPARE(s.total_errors, std::optional<qint64>(4));

        // The same kind of line without any header gives no summary at all, rather than one with a
        // single field set.
        ScanOutputParser without({}, [](const QByteArray&) { return false; });
        without.feed("Known viruses: 5\n");
        without.finish();
        QVERIFY(!without.summary().has_value());
    }

    void time_stamp_is_the_local_time_of_the_call()
    {
        auto queue = std::make_shared<MessageQueue>();
        ClamAVRunner runner(QStringLiteral("clamscan"), queue);
        // The stamps are taken between two readings of the clock. Their fixed width, largest unit
        // first, makes comparing them as text the same as comparing the times, as long as the
        // local clock is not set back.
        const QString before = timestamp_now();
        runner._process_scan_line(QStringLiteral("Scanned files: 1"));
        runner._process_scan_result(QStringLiteral("/f"), QString(), QString(), 0);
        const QString after = timestamp_now();
        const auto messages = drain(*queue);
        QCOMPARE(messages.size(), 2);
        for (const QueueMessage& m : messages) {
            const QString text = m.message_or_default();
            // The bracket at 0, nineteen characters at 1 to 19 and the bracket at 20. The size is
            // tested first, so that reading position 20 stays within the text.
            QVERIFY(text.startsWith(QLatin1Char('[')) && text.size() > 21 && text.at(20) == QLatin1Char(']'));
            const QString stamp = text.mid(1, 19);
            QVERIFY2(stamp >= before && stamp <= after, qPrintable(stamp));
        }
    }
};

// Starts the tests with a core application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file itself.
QTEST_GUILESS_MAIN(TestScanOutput)
#include "test_scan_output.moc"
