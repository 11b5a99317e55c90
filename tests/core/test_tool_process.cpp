/*
 * Runs small shell scripts as real child processes and checks how their output, exit codes, start
 * errors and ends are reported. The tests go two ways: run_to_end and probe give one finished
 * result, while StreamingProcess is started first and then driven by read_line, pause, terminate
 * or read_until_end. Scripts are written into a temporary folder that the tests share, and child
 * pids are checked with signal 0. Elapsed-time bounds are far wider than the waits they guard, so
 * a slow machine does not fail them but a blocked call does.
 */
#include "platform/platform.h"
#include "scanner/tool_process.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <sys/types.h>

using tool_process::Decoding;
using tool_process::StartError;
using tool_process::StreamingProcess;

// Lets StartError travel through QTest::addColumn and QFETCH, which carry table values by their
// meta-type.
Q_DECLARE_METATYPE(tool_process::StartError)

namespace {

// Signal 0 sends nothing and only asks whether the process exists. The check for a positive pid
// matters because kill() takes 0 and negative values as process groups. A child that has ended but
// was not yet waited for still counts as existing, so false for an own child also shows it was
// reaped.
bool pid_alive(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// A capture of a long run of `c`: its first and last part, and a note of
// how much was left out between them.
bool bounded_capture(const QString& text, char c)
{
    // The 200 extra characters leave room for the note about omitted bytes. Counting characters
    // against byte limits works here because the floods are plain ASCII, one byte for each
    // character.
    const qsizetype kept = tool_process::CAPTURE_LIMITS.head + tool_process::CAPTURE_LIMITS.tail;
    return text.size() < kept + 200 && text.startsWith(QString(100, QLatin1Char(c)))
           && text.contains(QStringLiteral(" byte utelämnade ...]"));
}

// Reads lines until the child has ended and its output is used up.
QStringList read_all_lines(StreamingProcess& p)
{
    QStringList lines;
    QElapsedTimer t;
    t.start();
    // The 20 seconds end the loop if a child hangs; the caller then sees a list that is too short
    // instead of a test that never returns.
    while (t.elapsed() < 20'000) {
        if (auto line = p.read_line(100)) {
            lines << *line;
            continue;
        }
        if (p.has_exited()) {
            // The end of the child does not mean its output has been read. Lines still buffered
            // are taken here with no waiting, and leaving at has_exited() alone could lose the
            // last ones.
            while (auto line = p.read_line(0))
                lines << *line;
            break;
        }
    }
    return lines;
}

}

class TestToolProcess : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString script(const QString& name, const QString& body)
    {
        // Rows of one test use the same file name, so each row replaces the script of the row
        // before.
        return write_script(dir_.path(), name, QStringLiteral("#!/bin/sh\n") + body);
    }

private slots:
    void run_to_end_keeps_outputs_apart_and_reports_exit_code_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("clean") << "echo version 1; exit 0" << 0 << "version 1\n" << "";
        QTest::newRow("found") << "echo 'f: Sig FOUND'; echo warn >&2; exit 1" << 1 << "f: Sig FOUND\n" << "warn\n";
        QTest::newRow("error") << "echo 'Cannot open' >&2; exit 2" << 2 << "" << "Cannot open\n";
        // Death by a signal is reported as the negated signal number: SIGKILL is 9, so the exit
        // code is -9 and cannot be mistaken for a normal exit status.
        QTest::newRow("killed by signal") << "kill -9 $$" << -9 << "" << "";
        // Octal 377 is byte FF, which no UTF-8 text contains, so it becomes U+FFFD (EF BF BD).
        // Octal 303 opens a two-byte character, but "(" cannot continue it: only the first byte is
        // replaced and "(" is kept. The literal is split before "b" because "b" is a hex digit and
        // would join the escape.
        QTest::newRow("invalid utf-8 replaced") << "printf 'a\\377b\\n'; printf '\\303(\\n' >&2" << 0
                                                << QString::fromUtf8("a\xEF\xBF\xBD" "b\n")
                                                << QString::fromUtf8("\xEF\xBF\xBD(\n");
    }
    void run_to_end_keeps_outputs_apart_and_reports_exit_code()
    {
        QFETCH(QString, body);
        QFETCH(int, exit_code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const auto r = tool_process::run_to_end(script(QStringLiteral("t.sh"), body + QLatin1Char('\n')), {},
                                                10'000, Decoding::Utf8);
        QVERIFY(r.started());
        QVERIFY(!r.timed_out);
        QCOMPARE(r.exit_code, exit_code);
        QCOMPARE(r.stdout_text, out);
        QCOMPARE(r.stderr_text, err);
    }

    void arguments_pass_without_a_shell()
    {
        // A blank, non-ASCII letters, shell characters and an empty string: each would be split,
        // expanded or dropped if a shell parsed the command line.
        const QStringList args{QStringLiteral("--infected"), QStringLiteral("/tmp/a b/å: ä;$(x) *"),
                               QStringLiteral("")};
        // The shell's printf repeats its format for every argument, so the brackets show where
        // each one begins and ends, and an empty argument still prints "[]".
        const auto r = tool_process::run_to_end(script(QStringLiteral("args.sh"), "printf '[%s]\\n' \"$@\"\n"),
                                                args, 10'000, Decoding::Utf8);
        QCOMPARE(r.stdout_text, QStringLiteral("[--infected]\n[/tmp/a b/å: ä;$(x) *]\n[]\n"));
    }

    void run_to_end_kills_at_the_limit()
    {
        const QString pid_file = dir_.filePath(QStringLiteral("hang.pid"));
        // exec makes sleep take over the shell's pid, so the number in the file is that of the
        // process that hangs. Without it, killing the shell could leave a separate sleep holding
        // the output pipe open.
        const QString path = script(QStringLiteral("hang.sh"),
                                    QStringLiteral("echo $$ > '%1'\necho partial\nexec sleep 60\n").arg(pid_file));
        QElapsedTimer t;
        t.start();
        const auto r = tool_process::run_to_end(path, {}, 300, Decoding::Utf8);
        QVERIFY2(t.elapsed() < 20'000, "the limit did not end the run");
        QVERIFY(r.started());
        QVERIFY(r.timed_out);
        QVERIFY(r.exit_code != 0);
        // What was printed before the kill is part of the result, so a timeout does not discard
        // output.
        QCOMPARE(r.stdout_text, QStringLiteral("partial\n"));
        const qint64 pid = read_file(pid_file).trimmed().toLongLong();
        QVERIFY(pid > 0);
        QVERIFY(!pid_alive(pid));
    }

    void start_failures_are_told_apart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<StartError>("expected");
        QTest::newRow("missing") << "missing" << StartError::NotFound;
        // Here a plain file stands where a folder is needed in the path. That is a different
        // system error from a missing file, but callers get the same NotFound.
        QTest::newRow("parent is a file") << "notdir" << StartError::NotFound;
        QTest::newRow("no execute bit") << "noexec" << StartError::AccessDenied;
        QTest::newRow("a folder") << "folder" << StartError::AccessDenied;
        QTest::newRow("no executable format") << "badformat" << StartError::BadFormat;
        QTest::newRow("empty executable") << "empty" << StartError::BadFormat;
    }
    void start_failures_are_told_apart()
    {
        QFETCH(QString, kind);
        QFETCH(StartError, expected);
        QString path;
        if (kind == QLatin1String("missing")) {
            path = dir_.filePath(QStringLiteral("no_such_tool"));
        } else if (kind == QLatin1String("notdir")) {
            write_file(dir_.filePath(QStringLiteral("plain")), "x");
            path = dir_.filePath(QStringLiteral("plain/tool"));
        } else if (kind == QLatin1String("noexec")) {
            // Root may run a file only when some execute bit is set.
            path = dir_.filePath(QStringLiteral("noexec.sh"));
            write_file(path, "#!/bin/sh\necho hi\n");
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        } else if (kind == QLatin1String("folder")) {
            path = dir_.path();
        } else if (kind == QLatin1String("badformat")) {
            // The file begins like an ELF binary but has no valid header and no "#!" line, so the
            // system cannot run it. The literal is split after 7f because the "E" would otherwise
            // be read as another hex digit.
            path = write_script(dir_.path(), QStringLiteral("garbage"), QStringLiteral("\x7f" "ELF garbage, no interpreter line\n"));
        } else {
            // An empty file has to end as BadFormat too, not run as an empty shell script that
            // succeeds.
            path = write_script(dir_.path(), QStringLiteral("empty"), QString());
        }
        const auto r = tool_process::run_to_end(path, {QStringLiteral("--version")}, 10'000, Decoding::System);
        QCOMPARE(r.start_error, expected);
        QVERIFY(!r.started());
        QVERIFY(!r.error_text.isEmpty());

        // Both ways of starting must agree on the error and its text. A process that never started
        // counts as exited and has no lines, so a loop such as read_all_lines() ends at once
        // instead of waiting for its limit.
        StreamingProcess p;
        QCOMPARE(p.start(path, {}, StreamingProcess::Channels::Separate), expected);
        QCOMPARE(p.start_error_text(), r.error_text);
        QVERIFY(p.has_exited());
        QCOMPARE(p.read_line(0), std::optional<QString>());
    }

    void classification_follows_the_error_code_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<platform::StartFailure>("expected");
        QTest::newRow("ENOENT") << ENOENT << platform::StartFailure::NotFound;
        QTest::newRow("EACCES") << EACCES << platform::StartFailure::AccessDenied;
        QTest::newRow("EPERM") << EPERM << platform::StartFailure::AccessDenied;
        QTest::newRow("ENOEXEC") << ENOEXEC << platform::StartFailure::BadFormat;
        // Too long an argument list and too little memory say nothing about the program file, so
        // they must not be classed as one of the file errors.
        QTest::newRow("E2BIG") << E2BIG << platform::StartFailure::Other;
        QTest::newRow("ENOMEM") << ENOMEM << platform::StartFailure::Other;
    }
    void classification_follows_the_error_code()
    {
        QFETCH(int, code);
        QFETCH(platform::StartFailure, expected);
        // The classifier is given a message, not a number. qt_error_string() builds the system's
        // own text for the code, so the row does not depend on one fixed wording.
        QCOMPARE(platform::classify_start_failure(QStringLiteral("execvp: ") + qt_error_string(code)), expected);
    }

    void lines_end_at_lf_crlf_or_lone_cr_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("LF") << "printf 'a\\nb\\n'" << QStringList{"a", "b"};
        QTest::newRow("CR LF") << "printf 'a\\r\\nb\\r\\n'" << QStringList{"a", "b"};
        QTest::newRow("lone CR") << "printf 'a\\rb\\r'" << QStringList{"a", "b"};
        // Traced: "a" ends at LF; CR LF alone gives an empty line; "b" ends at the first CR; the
        // second CR gives another empty line; "c" ends at LF. That makes five lines.
        QTest::newRow("mixed, empty lines kept") << "printf 'a\\n\\r\\nb\\r\\rc\\n'" << QStringList{"a", "", "b", "", "c"};
        // The CR arrives 0.3 seconds before its LF. The late LF belongs to the line that already
        // ended, so it must not add an empty line between "a" and "b".
        QTest::newRow("CR LF split across writes") << "printf 'a\\r'; sleep 0.3; printf '\\nb\\n'" << QStringList{"a", "b"};
        // The same pause, but text follows: the CR was a full line end, and "b" must not lose its
        // first character.
        QTest::newRow("CR then text after a pause") << "printf 'a\\r'; sleep 0.3; printf 'b\\n'" << QStringList{"a", "b"};
        // Text after the last line end is handed out once the output is over.
        QTest::newRow("last line without end") << "printf 'a\\nlast'" << QStringList{"a", "last"};
        QTest::newRow("blanks untrimmed") << "printf '  x  \\n'" << QStringList{"  x  "};
        QTest::newRow("invalid utf-8") << "printf 'n\\377\\n'" << QStringList{QString::fromUtf8("n\xEF\xBF\xBD")};
    }
    void lines_end_at_lf_crlf_or_lone_cr()
    {
        QFETCH(QString, body);
        QFETCH(QStringList, lines);
        StreamingProcess p;
        QCOMPARE(p.start(script(QStringLiteral("lines.sh"), body + QLatin1Char('\n')), {},
                         StreamingProcess::Channels::Separate),
                 StartError::None);
        QCOMPARE(read_all_lines(p), lines);
        QCOMPARE(p.exit_code(), 0);
    }

    void partial_line_stays_buffered()
    {
        StreamingProcess p;
        // "par" comes at once and the rest a second later, so the first read_line() finds text but
        // no line end.
        p.start(script(QStringLiteral("partial.sh"), "printf 'par'; sleep 1; printf 'tial\\nnext\\n'\n"), {},
                StreamingProcess::Channels::Separate);
        QElapsedTimer t;
        t.start();
        QCOMPARE(p.read_line(100), std::optional<QString>());
        // The bound lies below the script's one-second sleep: a read that waited for the line to
        // be completed would take longer than 900 ms.
        QVERIFY2(t.elapsed() < 900, "read_line waited past its limit for a partial line");
        QCOMPARE(read_all_lines(p), (QStringList{"partial", "next"}));
    }

    void read_line_returns_while_the_child_is_silent()
    {
        StreamingProcess p;
        // With exec the pid belongs to sleep itself, so the later checks on it cover the process
        // that is really running.
        p.start(script(QStringLiteral("silent.sh"), "exec sleep 30\n"), {}, StreamingProcess::Channels::Separate);
        QElapsedTimer t;
        t.start();
        QCOMPARE(p.read_line(100), std::optional<QString>());
        p.pause(100);
        QVERIFY2(t.elapsed() < 5'000, "read_line or pause blocked on a silent child");
        QVERIFY(!p.has_exited());
        const qint64 pid = p.process_id();
        QVERIFY(pid_alive(pid));
        p.terminate();
        // There is no waiting between these checks: terminate() may return only when the child has
        // ended and been reaped.
        QVERIFY(p.has_exited());
        QVERIFY(!pid_alive(pid));
        QVERIFY(p.exit_code() != 0);
    }

    void terminate_keeps_what_was_printed()
    {
        StreamingProcess p;
        p.start(script(QStringLiteral("stop.sh"), "echo one; echo two; echo oops >&2; exec sleep 30\n"), {},
                StreamingProcess::Channels::Separate);
        // "oops" is written last, so once it shows up both standard output lines are already in
        // the pipe. This also needs pause() to collect standard error while it waits.
        QVERIFY(wait_until([&] { p.pause(50); return p.stderr_text() == QLatin1String("oops\n"); }));
        p.terminate();
        // No line was read before the stop, so the rest is the whole standard output, line ends
        // included.
        QCOMPARE(p.wait_and_read_rest(), QStringLiteral("one\ntwo\n"));
        QCOMPARE(p.stderr_text(), QStringLiteral("oops\n"));
    }

    void pause_returns_early_when_the_child_ends()
    {
        StreamingProcess p;
        p.start(script(QStringLiteral("quick.sh"), "exit 3\n"), {}, StreamingProcess::Channels::Separate);
        QElapsedTimer t;
        t.start();
        p.pause(20'000);
        QVERIFY2(t.elapsed() < 10'000, "pause did not return at the child's end");
        QVERIFY(p.has_exited());
        QCOMPARE(p.exit_code(), 3);
        // The pid is gone once the child has ended. A test that needs it afterwards must fetch it
        // while the child runs.
        QCOMPARE(p.process_id(), 0);
    }

    void merged_channels_interleave_in_standard_output()
    {
        StreamingProcess p;
        // The sleeps keep the three writes apart, so the order of the lines is that of the script.
        p.start(script(QStringLiteral("merged.sh"), "echo out1; sleep 0.2; echo err1 >&2; sleep 0.2; echo out2\n"), {},
                StreamingProcess::Channels::Merged);
        QCOMPARE(read_all_lines(p), (QStringList{"out1", "err1", "out2"}));
        QCOMPARE(p.stderr_text(), QString());
    }

    void large_outputs_never_block_the_child_data()
    {
        QTest::addColumn<QString>("body");
        // Four million bytes are far more than a pipe holds. If standard error were left unread,
        // the child would block in its write and never reach "echo done".
        QTest::newRow("stderr only") << "head -c 4000000 /dev/zero | tr '\\0' 'e' >&2; echo done";
        QTest::newRow("stderr, then much stdout") << "head -c 3000000 /dev/zero | tr '\\0' 'e' >&2; "
                                                     "head -c 1000000 /dev/zero | tr '\\0' 'o'; echo; echo done";
    }
    void large_outputs_never_block_the_child()
    {
        QFETCH(QString, body);
        const QString path = script(QStringLiteral("flood.sh"), body + QLatin1Char('\n'));

        const auto r = tool_process::run_to_end(path, {}, 60'000, Decoding::Utf8);
        QVERIFY(!r.timed_out);
        QCOMPARE(r.exit_code, 0);
        QVERIFY(bounded_capture(r.stderr_text, 'e'));
        // The end of a long output is kept as well as its start, so the last line survives the
        // cut.
        QVERIFY(r.stdout_text.endsWith(QLatin1String("done\n")));

        StreamingProcess p;
        p.start(path, {}, StreamingProcess::Channels::Separate);
        QElapsedTimer t;
        t.start();
        // Only the reading loop's calls: a short read, then a pause, as a scan does.
        while (!p.has_exited() && t.elapsed() < 60'000) {
            p.read_line(100);
            p.pause(100);
        }
        // Reaching the end here shows that read_line() and pause() between them empty both pipes;
        // nothing else in the loop reads.
        QVERIFY(p.has_exited());
        QCOMPARE(p.exit_code(), 0);
        QVERIFY(bounded_capture(p.stderr_text(), 'e'));
    }

    // A tool that prints without end: what is kept stays bounded.
    void a_probe_keeps_a_short_text()
    {
        const auto outcome = tool_process::probe(
            script(QStringLiteral("chatty.sh"), "head -c 5000000 /dev/zero | tr '\\0' 'v'; echo; exit 0\n"), {}, 60'000);
        // Too much output does not turn an answer into a failure; only the kept text is cut.
        QCOMPARE(outcome.kind, tool_process::ProbeOutcome::Kind::Answered);
        // The 100 extra characters are room for the note that stands in place of the omitted
        // bytes.
        const qsizetype limit = tool_process::PROBE_LIMITS.head + tool_process::PROBE_LIMITS.tail + 100;
        QVERIFY2(outcome.result.stdout_text.size() < limit, qPrintable(QString::number(outcome.result.stdout_text.size())));
        QVERIFY(outcome.result.stdout_text.contains(QStringLiteral("byte utelämnade")));
    }

    void an_overlong_line_is_cut_and_the_next_kept()
    {
        StreamingProcess p;
        p.start(script(QStringLiteral("long.sh"), "head -c 300000 /dev/zero | tr '\\0' 'o'; printf '\\nnext\\n'\n"), {},
                StreamingProcess::Channels::Separate);
        const QStringList lines = read_all_lines(p);
        QCOMPARE(lines.size(), 2);
        // Of the 300,000 characters only LINE_LIMIT are returned. The rest is dropped up to the
        // line end, not handed out as further lines, which is why exactly two lines are expected.
        QCOMPARE(lines[0], QString(tool_process::LINE_LIMIT, QLatin1Char('o')));
        QCOMPARE(lines[1], QStringLiteral("next"));
    }

    // A flood on standard output: every line reaches the reader, the stop ends it.
    void a_flood_is_read_through_and_stopped()
    {
        StreamingProcess p;
        QCOMPARE(p.start(script(QStringLiteral("yes.sh"), "echo first: Sig FOUND; exec yes\n"), {},
                         StreamingProcess::Channels::Separate),
                 StartError::None);
        const qint64 pid = p.process_id();
        std::atomic<bool> stop{false};
        qint64 lines = 0;
        qint64 others = 0;
        bool first = false;
        bool stopped = false;
        tool_process::LineHandlers handlers;
        // Lines reach this handler as raw bytes with their line end, unlike those from
        // read_line(). A line that was split or joined with another matches neither text and is
        // counted in others.
        handlers.on_line = [&](const QByteArray& line) {
            if (++lines == 1)
                first = line == "first: Sig FOUND\n";
            else if (line != "y\n")
                ++others;
            // The stop is requested from inside the handler while the child is still printing.
            // More lines may follow before the flag is noticed, so the check below accepts a
            // higher count.
            if (lines == 2'000'000)
                stop.store(true);
        };
        handlers.on_stop = [&] { stopped = true; };
        QVERIFY(tool_process::read_until_end(p, stop, handlers));
        QVERIFY(stopped);
        QVERIFY(first);
        QCOMPARE(others, 0);
        QVERIFY(lines >= 2'000'000);
        QVERIFY(!pid_alive(pid));
    }

    void registered_children_are_ended_at_exit()
    {
        StreamingProcess p;
        p.start(script(QStringLiteral("orphan.sh"), "exec sleep 30\n"), {}, StreamingProcess::Channels::Separate);
        const qint64 pid = p.process_id();
        QVERIFY(pid_alive(pid));
        platform::terminate_registered_children();
        // The children are ended behind the back of p, so its own view of the exit may lag and is
        // polled.
        QVERIFY(wait_until([&] { return p.has_exited(); }, 10'000));
        QVERIFY(!pid_alive(pid));
    }
};

// Needs only an application object without a GUI, so the tests run with no display.
QTEST_GUILESS_MAIN(TestToolProcess)
#include "test_tool_process.moc"
