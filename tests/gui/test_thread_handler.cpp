/*
 * Tests that drive a ThreadHandler through its public calls and read back what it left in the log
 * view, the status line, the log file and its signals. Messages go into the handler's queue and
 * reach the widgets when poll_queue runs, called directly or by the handler's own timer while the
 * test waits. Some tests skip the queue and call add_log_entry to fill the view. The tests share
 * no state: a new Fixture brings its own environment, window and handler.
 */
#include "gui/thread_handler.h"
#include "support/test_support.h"
#include "utils/console.h"

#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <thread>

namespace {

// A window with a log view and a status line, and its dispatcher.
struct Fixture {
    // Declaration order matters here: the environment is set up before anything can touch files,
    // the window exists before its children, and the handler, declared last, is destroyed first,
    // while the widgets it was given are still alive.
    TempEnvironment env;
    QWidget window;
    // The window owns both widgets as their Qt parent, so the raw pointers need no delete. A test
    // may still delete one itself, since a QObject then takes itself off its parent's list.
    QPlainTextEdit* view = new QPlainTextEdit(&window);
    // The two leading spaces mark the untouched start text. Texts set by the handler begin with
    // "Status: " directly, so a test can tell that no update came.
    QLabel* status = new QLabel(QStringLiteral("  Status: Redo"), &window);
    std::unique_ptr<ThreadHandler> handler;
    Fixture()
    {
        view->setReadOnly(true);
        status->setTextFormat(Qt::PlainText);
        handler = std::make_unique<ThreadHandler>(&window, view, status);
    }
    QStringList log_lines() const
    {
        QString text = QString::fromUtf8(read_file(handler->logger->get_log_file_path()));
        // Drops the newline that ends the last record, as split would otherwise add an empty
        // entry. Only one character is cut, not all white space, so a record with an empty message
        // keeps the space after its tag, as in "[WARNING] ".
        text.chop(1);
        QStringList lines = text.split(QLatin1Char('\n'));
        for (QString& l : lines)
            l = l.mid(22); // drop the writer's "[YYYY-MM-DD HH:MM:SS] "
        return lines;
    }
    QColor color_of_block(int n) const
    {
        // Reads the colour of the first fragment alone, so block n must hold text. An empty block,
        // such as the one after the last newline, has no fragment to read.
        return view->document()->findBlockByNumber(n).begin().fragment().charFormat().foreground().color();
    }
    void add_lines(int n)
    {
        // Goes past the queue and adds n one-line entries at once, numbered from 0, so the first
        // line left in the view tells how many the cap has removed.
        for (int i = 0; i < n; ++i)
            handler->add_log_entry(QStringLiteral("line %1").arg(i), QStringLiteral("#b0bec5"));
    }
};

}

// Qt Test runs the private slots in order. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row.
class TestThreadHandler : public QObject {
    Q_OBJECT
private slots:
    void colourAndLogLinePerType_data()
    {
        QTest::addColumn<std::optional<MessageKind>>("type");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("logged");
        using O = std::optional<MessageKind>;
        QTest::newRow("status") << O(MessageKind::Status) << "#81c784" << "[STATUS] text";
        QTest::newRow("info") << O(MessageKind::Info) << "#b0bec5" << "[INFO] text";
        QTest::newRow("success") << O(MessageKind::Success) << "#66bb6a" << "[SUCCESS] text";
        QTest::newRow("warning") << O(MessageKind::Warning) << "#ffa726" << "[WARNING] text";
        QTest::newRow("error") << O(MessageKind::Error) << "#ef5350" << "[ERROR] text";
        QTest::newRow("clean") << O(MessageKind::Clean) << "#66bb6a" << "[CLEAN] text";
        QTest::newRow("infected") << O(MessageKind::Infected) << "#ef5350" << "[INFECTED] text";
        // An empty optional is a message without a type: it must get the colour and the log tag of
        // Info.
        QTest::newRow("no type") << O() << "#b0bec5" << "[INFO] text";
    }
    void colourAndLogLinePerType()
    {
        QFETCH(std::optional<MessageKind>, type);
        QFETCH(QString, color);
        QFETCH(QString, logged);
        Fixture f;
        QueueMessage m;
        m.type = type;
        m.message = QStringLiteral("text");
        f.handler->get_queue()->put(m);
        f.handler->poll_queue();
        // An entry ends with a newline, so one message gives two blocks: "text" and an empty one
        // after it. That is why line counts elsewhere are blockCount() - 1.
        QCOMPARE(f.view->toPlainText(), QStringLiteral("text\n"));
        QCOMPARE(f.color_of_block(0), QColor(color));
        QCOMPARE(f.log_lines(), QStringList{logged});
    }

    void statusLineTexts()
    {
        Fixture f;
        // Kept for the comparison after the Infected message, which may change the text of the
        // status line but not its style.
        const QString style_before = f.status->styleSheet();
        auto q = f.handler->get_queue();
        q->post(MessageKind::Status, QStringLiteral("Skannar mapp: /tmp/x"));
        f.handler->poll_queue();
        QCOMPARE(f.status->text(), QStringLiteral("Status: Skannar mapp: /tmp/x"));
        q->post(MessageKind::Infected, QStringLiteral("[2025-05-14 10:31:08] INFECTED: /d/<b>a</b> - Sig"));
        // Polled together with the Infected message and after it, so the status line must still
        // show the virus: an Info message goes to the view and leaves the status alone.
        q->post(MessageKind::Info, QStringLiteral("after"));
        f.handler->poll_queue();
        // The status line gets the "VIRUS HITTADES: " prefix, while the view shows the same
        // message without it.
        QCOMPARE(f.status->text(),
                 QStringLiteral("Status: VIRUS HITTADES: [2025-05-14 10:31:08] INFECTED: /d/<b>a</b> - Sig"));
        QCOMPARE(f.status->styleSheet(), style_before);
        // Markup in names is shown as it is.
        QCOMPARE(f.view->toPlainText(),
                 QStringLiteral("Skannar mapp: /tmp/x\n[2025-05-14 10:31:08] INFECTED: /d/<b>a</b> - Sig\nafter\n"));
    }

    void missingMessageAddsEmptyLine()
    {
        Fixture f;
        QueueMessage m;
        // The message text is left unset, not set to an empty string. It must still give one line
        // in the view and one record in the log file.
        m.type = MessageKind::Warning;
        f.handler->get_queue()->put(m);
        f.handler->poll_queue();
        QCOMPARE(f.view->toPlainText(), QStringLiteral("\n"));
        QCOMPARE(f.log_lines(), QStringList{"[WARNING] "});
    }

    void internalTypesWithoutListenersAreOnlyLogged()
    {
        Fixture f;
        auto q = f.handler->get_queue();
        q->put(QueueMessage::internal(MessageKind::CreateConfigNeeded,
                                      {{"freshclam_dir", "/opt"}, {"freshclam_conf", "/opt/freshclam.conf"}}));
        q->put(QueueMessage::internal(MessageKind::UpdateFreshclamConfig, {{"new_config_path", "/x"}}));
        q->put(QueueMessage::internal(MessageKind::FixConfigNeeded, {{"config_file", "/x"}}));
        f.handler->poll_queue();
        // These three kinds carry requests for the program, not text for the user, so neither the
        // view nor the status line may change. The log file gets the tag with an empty text.
        QCOMPARE(f.view->toPlainText(), QString());
        QCOMPARE(f.status->text(), QStringLiteral("  Status: Redo"));
        QCOMPARE(f.log_lines(), (QStringList{"[CREATE_CONFIG_NEEDED] ", "[UPDATE_FRESHCLAM_CONFIG] ",
                                             "[FIX_CONFIG_NEEDED] "}));
    }

    // The requests reach whoever listens, with their fields, in order.
    void internalTypesAreSignals()
    {
        Fixture f;
        QStringList heard;
        // Turns an absent field into visible text, so that a field left out of the message differs
        // from one that is present but empty.
        auto text = [](const std::optional<QString>& v) { return v.value_or(QStringLiteral("(none)")); };
        // Connected without a context object, the lambdas run directly inside the emit, so the
        // list is complete when poll_queue returns.
        QObject::connect(f.handler.get(), &ThreadHandler::create_config_needed,
                         [&](const std::optional<QString>& dir, const std::optional<QString>& conf) {
                             heard << QStringLiteral("create ") + text(dir) + QLatin1Char(' ') + text(conf);
                         });
        QObject::connect(f.handler.get(), &ThreadHandler::update_freshclam_config,
                         [&](const std::optional<QString>& path) { heard << QStringLiteral("update ") + text(path); });
        QObject::connect(f.handler.get(), &ThreadHandler::fix_config_needed,
                         [&](const std::optional<QString>& conf) { heard << QStringLiteral("fix ") + text(conf); });
        auto q = f.handler->get_queue();
        q->put(QueueMessage::internal(MessageKind::FixConfigNeeded, {{"config_file", "/etc/a.conf"}}));
        // Leaves out freshclam_conf, which must reach the listener as an empty optional and be
        // heard as "create /opt (none)".
        q->put(QueueMessage::internal(MessageKind::CreateConfigNeeded, {{"freshclam_dir", "/opt"}}));
        q->put(QueueMessage::internal(MessageKind::UpdateFreshclamConfig, {{"new_config_path", "/x"}}));
        f.handler->poll_queue();
        QCOMPARE(heard, (QStringList{"fix /etc/a.conf", "create /opt (none)", "update /x"}));
        QCOMPARE(f.view->toPlainText(), QString());
    }

    // The cap deletes exactly one line per entry once the count passes 1000.
    void lineCap_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("entry_lines");
        QTest::addColumn<int>("lines_after");
        QTest::addColumn<QString>("first_after");
        QTest::newRow("998 then one") << 998 << 1 << 999 << "line 0";
        QTest::newRow("999 then one") << 999 << 1 << 999 << "line 1";
        // 999 lines plus 17 make 1016 lines, or 1017 blocks. The entry removes one line, not
        // seventeen, which leaves 1015.
        QTest::newRow("999 then 17 lines") << 999 << 17 << 1015 << "line 1";
    }
    void lineCap()
    {
        QFETCH(int, before);
        QFETCH(int, entry_lines);
        QFETCH(int, lines_after);
        QFETCH(QString, first_after);
        Fixture f;
        f.add_lines(before);
        QStringList entry;
        for (int i = 0; i < entry_lines; ++i)
            entry << QStringLiteral("part %1").arg(i);
        f.handler->add_log_entry(entry.join(QLatin1Char('\n')), QStringLiteral("#ef5350"));
        QCOMPARE(f.view->document()->blockCount() - 1, lines_after);
        QCOMPARE(f.view->document()->firstBlock().text(), first_after);
        QVERIFY(f.view->isReadOnly());
    }

    // Past the limit by a multi-line entry, the view stays above it.
    void excessStaysUntilCleared()
    {
        Fixture f;
        f.add_lines(999);
        // Seventeen lines in one entry, which bring the view to 1015 lines as in the last row of
        // lineCap. The 50 single lines that follow each add one and remove one, so the count
        // stands still.
        f.handler->add_log_entry(QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no\np\nq"),
                                 QStringLiteral("#ef5350"));
        f.add_lines(50);
        QCOMPARE(f.view->document()->blockCount() - 1, 1015);
        f.handler->clear_log();
        QCOMPARE(f.view->toPlainText(), QString());
        QVERIFY(f.view->isReadOnly());
        // After a clear the view fills from nothing again: three entries give three lines, and no
        // earlier excess is carried over.
        f.add_lines(3);
        QCOMPARE(f.view->document()->blockCount() - 1, 3);
    }

    void oneFormatPerColour()
    {
        Fixture f;
        f.handler->add_log_entry(QStringLiteral("a"), QStringLiteral("#ef5350"));
        f.handler->add_log_entry(QStringLiteral("b"), QStringLiteral("#66bb6a"));
        // Returns to the first colour after another one was used, so an entry that simply kept the
        // latest format would show up as a wrong colour in block 2.
        f.handler->add_log_entry(QStringLiteral("c"), QStringLiteral("#ef5350"));
        QCOMPARE(f.color_of_block(0), QColor("#ef5350"));
        QCOMPARE(f.color_of_block(1), QColor("#66bb6a"));
        QCOMPARE(f.color_of_block(2), QColor("#ef5350"));
        // A clear keeps the formats; the next entry in a known colour reuses it.
        f.handler->clear_log();
        f.handler->add_log_entry(QStringLiteral("d"), QStringLiteral("#66bb6a"));
        QCOMPARE(f.color_of_block(0), QColor("#66bb6a"));
    }

    // Messages from workers are shown in posting order by the timer's polls;
    // after stop_polling, one more poll drains the queue and none follows.
    void pollingAndStop()
    {
        Fixture f;
        auto q = f.handler->get_queue();
        std::thread producer([q] {
            for (int i = 0; i < 200; ++i)
                q->post(MessageKind::Info, QString::number(i));
        });
        // All 200 messages are queued before the wait begins. This test does not call poll_queue,
        // so only the handler's timer can bring them to the view: 200 lines and the empty last
        // block make 201.
        producer.join();
        QVERIFY(wait_until([&] { return f.view->document()->blockCount() == 201; }, 5000));
        QStringList expected;
        for (int i = 0; i < 200; ++i)
            expected << QString::number(i);
        QCOMPARE(f.view->toPlainText(), expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));

        f.handler->stop_polling();
        q->post(MessageKind::Info, QStringLiteral("drained by the last poll"));
        // An empty queue shows that the last poll has run. Posting the next message before that
        // would let the same poll take it too.
        QVERIFY(wait_until([&] { return q->empty(); }, 2000));
        q->post(MessageKind::Info, QStringLiteral("never shown"));
        // Gives a timer that was still running time to poll. The message left in the queue
        // afterwards is the proof that none did.
        QTest::qWait(400);
        QVERIFY(!q->empty());
        QVERIFY(f.view->toPlainText().endsWith(QStringLiteral("drained by the last poll\n")));
    }

    // A burst longer than one slice of the drain: every message shown and
    // logged in order, the window's events handled in between, and a stop
    // during the drain lets that drain finish.
    void longBurstDrainsInOrderAndYields_data()
    {
        QTest::addColumn<bool>("stop_during_drain");
        QTest::newRow("polling on") << false;
        QTest::newRow("stop during the drain") << true;
    }
    void longBurstDrainsInOrderAndYields()
    {
        QFETCH(bool, stop_during_drain);
        Fixture f;
        auto q = f.handler->get_queue();
        // Has to be more than one slice can handle, as the test needs messages left over when the
        // first poll_queue call returns.
        constexpr int burst = 30000;
        for (int i = 0; i < burst; ++i)
            q->post(MessageKind::Info, QString::number(i));
        bool event_ran_mid_drain = false;
        // A zero timer fires once control is back in the event loop, so it runs after the first
        // slice. If the queue still holds messages then, the drain has let other events in. In the
        // second row it also stops the polling at that point.
        QTimer::singleShot(0, &f.window, [&] {
            event_ran_mid_drain = !q->empty();
            if (stop_during_drain)
                f.handler->stop_polling();
        });
        f.handler->poll_queue();
        QVERIFY(!q->empty()); // the first slice yielded
        QVERIFY(wait_until([&] { return q->empty(); }, 60000));
        QVERIFY(event_ran_mid_drain);
        const QStringList lines = f.log_lines();
        // The cap applies to the view and not to the log file, which must hold all 30000 records.
        QCOMPARE(lines.size(), burst);
        // Samples every 997th record, from 0 to 29910, to keep the number of comparisons small.
        // The last record, 29999, falls outside these steps and is compared on its own.
        for (int i = 0; i < burst; i += 997)
            QCOMPARE(lines[i], QStringLiteral("[INFO] %1").arg(i));
        QCOMPARE(lines.last(), QStringLiteral("[INFO] %1").arg(burst - 1));
        // The view keeps the last entries under the cap, in order.
        QCOMPARE(f.view->document()->lastBlock().previous().text(), QString::number(burst - 1));
        QCOMPARE(f.view->document()->blockCount() - 1, 999);
        if (stop_during_drain) {
            q->post(MessageKind::Info, QStringLiteral("after the stop"));
            QTest::qWait(300);
            QVERIFY(!q->empty());
        }
    }

    // Entries and clearing keep the view selectable by mouse and keyboard.
    void viewStaysSelectable()
    {
        Fixture f;
        // Turning read-only on makes Qt reset these flags to a default that need not include the
        // keyboard. A handler that switched read-only off and on to write would lose the flag set
        // here.
        f.view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        f.handler->get_queue()->post(MessageKind::Info, QStringLiteral("x"));
        f.handler->poll_queue();
        QVERIFY(f.view->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        f.handler->clear_log();
        QVERIFY(f.view->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QVERIFY(f.view->isReadOnly());
    }

    // Messages posted while a poll dispatches are taken in the same poll.
    // The log file cannot be written (a folder in its place, or a full disk):
    // each message gives one console line and is still shown; the view says
    // once that the log file cannot be written, and why.
    void unwritableLogFileStillShows_data()
    {
        QTest::addColumn<bool>("full_disk");
        QTest::addColumn<QString>("why");
        QTest::newRow("a folder in place of the file") << false << "en mapp ligger där loggfilen ska vara";
        // The system's text for a write past the file size limit; a limit of 0 makes writing fail
        // here as on a full disk.
        QTest::newRow("full disk") << true << "File too large";
    }
    void unwritableLogFileStillShows()
    {
        QFETCH(bool, full_disk);
        QFETCH(QString, why);
        Fixture f;
        auto q = f.handler->get_queue();
        q->post(MessageKind::Info, QStringLiteral("a"));
        // Two messages, so that the two counts differ: two failed writes on the console, but one
        // notice in the view.
        q->post(MessageKind::Status, QStringLiteral("b"));
        ConsoleCapture console;
        std::optional<FileSizeLimit> limit;
        if (full_disk)
            limit.emplace(0);
        else
            QDir().mkdir(f.handler->logger->get_log_file_path());
        f.handler->poll_queue();
        // Lifted as soon as the poll is over, so that the checks and their reports do not run
        // under the limit.
        limit.reset();
        const QString told = QStringLiteral("Loggfilen kan inte skrivas: %1 (%2); körningen fortsätter, men raderna "
                                            "sparas inte i loggfilen förrän den kan skrivas igen")
                                 .arg(QFileInfo(f.handler->logger->get_log_file_path()).absoluteFilePath(), why);
        // The notice stands above "a", the message whose write failed first, and is not repeated
        // for "b".
        QCOMPARE(f.view->toPlainText(), told + QStringLiteral("\na\nb\n"));
        QCOMPARE(f.status->text(), QStringLiteral("Status: b"));
        QCOMPARE(console.count_starting_with(QStringLiteral("Failed to write to log file: ")), 2);
    }

    void goneWidgetsAreDiagnosedNotFatal()
    {
        Fixture f;
        ConsoleCapture console;
        delete f.view;
        delete f.status;
        // A Status message goes to both the status line and the view, so this one message must
        // give one error for each deleted widget. clear_log then adds the third.
        f.handler->get_queue()->post(MessageKind::Status, QStringLiteral("x"));
        f.handler->poll_queue();
        f.handler->clear_log();
        QCOMPARE(console.count_starting_with(QStringLiteral("Error updating status: ")), 1);
        QCOMPARE(console.count_starting_with(QStringLiteral("Error adding log entry: ")), 1);
        QCOMPARE(console.count_starting_with(QStringLiteral("Error clearing log: ")), 1);
    }
};

// Supplies a main that creates the QApplication before the tests run, which the widgets in Fixture
// need.
QTEST_MAIN(TestThreadHandler)
#include "test_thread_handler.moc"
