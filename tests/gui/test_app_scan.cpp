// The scan commands of the main window: choosing a target, the refusals of
// the start command, whole runs through the dispatcher with a fake and the
// real scanner, and closing the window while a scan runs.
#include "gui/app.h"
#include "gui/run_app.h"
#include "support/gui_support.h"
#include "support/scan_support.h"
#include "support/tmpfs.h"
#include "utils/timestamp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <unistd.h>

using namespace scan_support;

namespace {

// Answers the next file dialog: chooses `path`, or cancels when it is empty.
class FileDialogAnswerer {
public:
    // Polls every 20 ms for an active modal file dialog. Create the answerer before the call that
    // opens the dialog: the tests read its findings straight after that call, so the answer has to
    // come from the timer while the dialog's own event loop runs.
    explicit FileDialogAnswerer(QString path) : path_(std::move(path))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // A dialog already answered is left alone while it closes. answered_ is a QPointer and
            // turns null when that dialog is destroyed, so a later dialog at the same address is
            // still answered.
            if (!dialog || answered_ == dialog)
                return;
            // Title, filters and mode are taken once, from the first dialog met, before anything
            // is typed into it.
            if (!seen) {
                seen = true;
                title = dialog->windowTitle();
                filters = dialog->nameFilters();
                directory_mode = dialog->fileMode() == QFileDialog::Directory;
            }
            if (path_.isEmpty()) {
                answered_ = dialog;
                // Rejecting in a later turn of the event loop keeps the dialog from closing inside
                // this timer's callback. With the dialog as context, the call is dropped if the
                // dialog is destroyed first.
                QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
                return;
            }
            // selectFile() leaves the name field alone once it has the focus: type the name.
            const QFileInfo chosen(path_);
            // The folder is set only when it differs, so that the ticks that follow do not reset a
            // dialog that is already in the right place.
            if (dialog->directory().absolutePath() != chosen.absolutePath())
                dialog->setDirectory(chosen.absolutePath());
            // fileNameEdit is the object name inside Qt's own widget dialog, so this finds the
            // field only there. A dialog without such a child skips the typing and is judged by
            // its selection below.
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(chosen.fileName());
            // Accepting waits until the dialog itself reports exactly this one path. Until then
            // the tick gives up and the next one, 20 ms later, tries again.
            if (dialog->selectedFiles() != QStringList{path_})
                return;
            answered_ = dialog;
            QTimer::singleShot(0, dialog, [dialog] {
                // done() is protected in QFileDialog, so it is called by name through the
                // meta-object. This also goes past accept(), where QFileDialog does its own
                // handling of the typed name.
                QMetaObject::invokeMethod(dialog, "done", Q_ARG(int, QDialog::Accepted));
            });
        });
        timer_.start();
    }
    bool seen = false;
    QString title;
    QStringList filters;
    bool directory_mode = false;

private:
    QString path_;
    QTimer timer_;
    QPointer<QFileDialog> answered_;
};

// The application on temporary home and working folders with the given scanner.
struct AppFixture {
    // Declared first and so destroyed last: the temporary folders outlive the application and the
    // window that use them.
    TempEnvironment env;
    // Owned by the fixture and deleted by hand in the destructor, after the application that holds
    // the same pointer.
    MainWindow* root = nullptr;
    std::unique_ptr<ClamAVScannerApp> app;

    // The order counts: the configuration file is written before the window and the application
    // exist, so that it is in place when settings are read.
    explicit AppFixture(const QString& clamscan)
    {
        // These runs read the classic scanner's own lines; the resident
        // engine has tests of its own.
        write_file(env.work() + QStringLiteral("/config.json"), R"({"scan_engine": "clamscan"})");
        root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{clamscan, QStringLiteral("/usr/bin/freshclam")};
        options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR); // no assets needed
        app = std::make_unique<ClamAVScannerApp>(root, options);
        app->update_ui_state();
        // The line at start about the signatures is not what these tests
        // read, in the view or in the log file.
        app->thread_handler()->poll_queue();
        // Cleared only after the queue has been emptied into the view. The other way round, a line
        // still waiting would turn up in the middle of a test's own lines.
        app->clear_log();
        // The log file restarts empty along with the view, which lets tests compare the two line
        // by line.
        QFile::remove(app->thread_handler()->logger->get_log_file_path());
    }
    // Takes things down from the running scan outwards: the runner is stopped and given up to 30
    // seconds to become inactive, then the setup dialog closes, then the application goes, and the
    // window last. A test may have set the runner to null, hence the check.
    ~AppFixture()
    {
        if (app->clamav_runner()) {
            app->clamav_runner()->stop();
            wait_until([this] { return !app->clamav_runner()->is_active(); }, 30'000);
        }
        if (app->setup_dialog())
            app->setup_dialog()->close();
        app.reset();
        delete root;
    }
    QString work(const QString& name) const { return env.work() + QLatin1Char('/') + name; }
    // Empty lines are dropped, so an index into the result counts only lines with text.
    QStringList log_view_lines() const
    {
        return main_window::log_text(root)->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString status_text() const { return main_window::status_label(root)->text(); }
    // Asks for both signs, the enabled button and the stopped progress bar. It is not the plain
    // opposite of busy_shown(): while only one of the two has changed, both functions return
    // false.
    bool at_rest() const
    {
        return main_window::scan_button(root)->isEnabled() && !main_window::progress_running(root);
    }
    bool busy_shown() const
    {
        return !main_window::scan_button(root)->isEnabled() && main_window::progress_running(root);
    }
};

}

// Each test makes its scanner before its AppFixture, so the scanner file is still there while the
// fixture's destructor stops a run. Results reach the window through the event loop, which is why
// the tests poll with wait_until() after a start and do not read the view at once.
class TestAppScan : public QObject {
    Q_OBJECT

private slots:
    void choosing_a_target_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("name"); // empty: the dialog is cancelled
        QTest::newRow("file") << false << "to scan.txt";
        // As rich text this name would lose its tags and show the entity as a plain ampersand; the
        // label has to show it literally.
        QTest::newRow("file named like markup") << false << "<b>bold<i> &amp;.txt";
        QTest::newRow("file without a dot") << false << "README";
        QTest::newRow("file cancelled") << false << "";
        QTest::newRow("folder") << true << "mapp åäö";
        QTest::newRow("folder cancelled") << true << "";
    }
    // An empty name leaves path empty, and that is what makes FileDialogAnswerer cancel. In the
    // other rows the file or folder is created first, since the dialog has to be able to select
    // it.
    void choosing_a_target()
    {
        QFETCH(bool, folder);
        QFETCH(QString, name);
        FakeScanner fake;
        AppFixture f(fake.path());
        QString path;
        if (!name.isEmpty()) {
            path = f.work(name);
            if (folder)
                QDir().mkpath(path);
            else
                write_file(path, "x");
        }
        const QString label_before = main_window::target_label(f.root)->text();
        FileDialogAnswerer answer(path);
        if (folder)
            f.app->select_folder();
        else
            f.app->select_file();
        // Without this check a dialog that never opened would leave the answerer's default values
        // to be compared below.
        QVERIFY(answer.seen);
        QCOMPARE(answer.title, folder ? QStringLiteral("Välj mapp att skanna") : QStringLiteral("Välj fil att skanna"));
        QCOMPARE(answer.directory_mode, folder);
        if (!folder)
            QCOMPARE(answer.filters, QStringList{"Alla filer (*)"});
        if (name.isEmpty()) {
            // Cancelling leaves no target behind, and the label keeps the text it had before the
            // dialog.
            QVERIFY(!f.app->current_target());
            QCOMPARE(main_window::target_label(f.root)->text(), label_before);
            return;
        }
        QCOMPARE(f.app->current_target(), std::optional<QString>(path));
        QCOMPARE(main_window::target_label(f.root)->text(),
                 (folder ? QStringLiteral("  📂 ") : QStringLiteral("  📄 ")) + path);
        // text() returns the same string whatever the format, so the comparison above cannot tell
        // whether a name with tags would be drawn as markup. The format is checked by itself.
        QCOMPARE(main_window::target_label(f.root)->textFormat(), Qt::PlainText);
        QVERIFY(main_window::target_label(f.root)->styleSheet().contains(QStringLiteral("color: ") + theme::FG_TEXT));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("icon");
        QTest::newRow("no runner") << "no runner" << "Fel" << "ClamAV är inte konfigurerat" << int(QMessageBox::Critical);
        QTest::newRow("scanner gone since start-up") << "scanner gone" << "Fel" << "ClamAV är inte konfigurerat"
                                                     << int(QMessageBox::Critical);
        QTest::newRow("no target") << "no target" << "Varning" << "Välj en fil eller mapp att skanna" << int(QMessageBox::Warning);
        QTest::newRow("busy runner") << "busy" << "Varning" << "En skanning pågår redan" << int(QMessageBox::Warning);
    }
    // Each situation spoils one condition and leaves the others met. The target is set in every
    // row but "no target", so the box that appears belongs to the condition under test.
    void refusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, icon);
        FakeScanner fake;
        // The fake notes its calls in this file, so the file's mere existence shows that the
        // scanner was run.
        fake.set("FAKE_CLAMSCAN_LOG", (fake.dir() + QStringLiteral("/calls.log")).toUtf8());
        AppFixture f(fake.path());
        QVERIFY(f.app->clamav_runner());
        if (situation != QLatin1String("no target"))
            f.app->set_current_target(f.env.work());
        if (situation == QLatin1String("no runner"))
            f.app->set_clamav_runner(nullptr);
        // The runner was built while the file existed and stays in place; only the program it
        // points to disappears. The start therefore has to notice this by itself.
        if (situation == QLatin1String("scanner gone"))
            QFile::remove(fake.path());
        // Only the flag is raised, with no process behind it. It is lowered again at the end of
        // the test, before the fixture is taken down.
        if (situation == QLatin1String("busy"))
            f.app->clamav_runner()->is_scanning.store(true);

        // Has to exist before start_scan(), because the box it answers is expected to have come
        // and gone when that call returns.
        BoxAnswerer answerer;
        f.app->start_scan();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].title, title);
        QCOMPARE(answerer.seen[0].text, text);
        QCOMPARE(int(answerer.seen[0].icon), icon);
        QVERIFY(!f.app->scan_thread());
        QVERIFY(!main_window::progress_running(f.root));
        // A scanner started by mistake needs a moment to write its call file. Looking at once
        // could pass merely because the process had not got that far.
        QTest::qWait(300);
        QVERIFY2(!QFileInfo::exists(fake.dir() + QStringLiteral("/calls.log")), "a refused start ran the scanner");
        // The two rows with an error box, "no runner" and "scanner gone", also lead on to the
        // setup dialog; the two warnings are not checked for it.
        if (title == QLatin1String("Fel"))
            QVERIFY2(f.app->setup_dialog(), "the setup dialog did not open after the error box");
        if (situation == QLatin1String("busy"))
            f.app->clamav_runner()->is_scanning.store(false);
    }

    void a_target_deleted_before_the_start()
    {
        FakeScanner fake;
        AppFixture f(fake.path());
        const QString file = f.work(QStringLiteral("soon gone.txt"));
        write_file(file, "x");
        FileDialogAnswerer answer(file);
        f.app->select_file();
        // The file existed while it was chosen and is gone before the start, so the target itself
        // is set and only what it points to is missing.
        QVERIFY(QFile::remove(file));
        QVERIFY(wait_until([&] { return f.at_rest(); }));
        const QString status_before = f.status_text();

        f.app->start_scan();
        // A missing file is not refused with a box like the cases in refusals(): the run is shown
        // as started, and the message arrives in the log view afterwards.
        QVERIFY2(f.busy_shown(), "the start did not show the run at once");
        QVERIFY(wait_until([&] { return f.log_view_lines().contains(QStringLiteral("Ogiltig mål: ") + file); }));
        QElapsedTimer since;
        since.start();
        QVERIFY(wait_until([&] { return f.at_rest(); }, 3'000));
        qInfo("at rest %lld ms after the message", since.elapsed());
        // Such a run leaves the status line as it was, and its message is the only line in the
        // view: not even the scanner's version is shown.
        QCOMPARE(f.status_text(), status_before);
        QCOMPARE(f.log_view_lines(), QStringList{"Ogiltig mål: " + file});
    }

    void a_file_scan_with_a_fake_scanner()
    {
        FakeScanner fake;
        // Exit code 1 is clamscan's way of saying that a virus was found.
        fake.set("FAKE_CLAMSCAN_EXIT", "1");
        // Long enough for the polling below to catch the runner while it is active.
        fake.set("FAKE_CLAMSCAN_SLEEP", "0.6");
        // The output names /x/f, while the line expected in the view names the chosen file.
        fake.set("FAKE_CLAMSCAN_OUT", "/x/f: Demo.Sig FOUND\\n");
        AppFixture f(fake.path());
        const QString file = f.work(QStringLiteral("f.bin"));
        write_file(file, "x");
        f.app->set_current_target(file);

        f.app->start_scan();
        QVERIFY(f.busy_shown());
        QVERIFY(f.app->scan_thread());
        // First active, then inactive: waiting only for the second could succeed before the run
        // had begun.
        QVERIFY(wait_until([&] { return f.app->clamav_runner()->is_active(); }));
        QVERIFY(wait_until([&] { return !f.app->clamav_runner()->is_active(); }));
        QElapsedTimer since;
        since.start();
        QVERIFY(wait_until([&] { return f.at_rest(); }, 3'000));
        qInfo("at rest %lld ms after the run", since.elapsed());
        // Waited for separately, since the button and the progress bar may be back before the
        // status line has its final text.
        QVERIFY(wait_until([&] { return f.status_text() == QLatin1String("Status: Skanning klar: 1 hot hittades"); }));
        const QStringList lines = normalized_view(f);
        QCOMPARE(lines, (QStringList{"ClamAV version: ClamAV 0.0.0/fake", "Skannar fil: " + file,
                                     "[ts] INFECTED: " + file + " - Demo.Sig",
                                     "1 hot hittades. Högerklicka på en röd rad för att flytta filen till karantän "
                                     "(Karantän: Ctrl+K).",
                                     "Sammanfattning: 1 fil (*) — 1 hot", "Skanning klar: 1 hot hittades"}));
    }

    // The log file's disk turns read-only mid-scan: the window says so once,
    // goes on showing every line, ends the run and starts the next.
    void a_log_file_that_cannot_be_written_mid_scan()
    {
        if (::geteuid() != 0)
            QSKIP("only root mounts a disk that can turn read-only here");
        FakeScanner fake;
        fake.set("FAKE_CLAMSCAN_EXIT", "1");
        fake.set("FAKE_CLAMSCAN_SLEEP", "0.5");
        fake.set("FAKE_CLAMSCAN_OUT", "/x/f: Demo.Sig FOUND\\n");
        AppFixture f(fake.path());
        // Mounted over the log folder after the fixture has removed its first log file. Being
        // declared after the fixture, the mount is also gone before the temporary folders are
        // cleared away.
        Tmpfs disk(f.work(QStringLiteral("logs")), "size=1m");
        if (!disk.mounted())
            QSKIP(qPrintable(disk.reason()));
        const QString file = f.work(QStringLiteral("f.bin"));
        write_file(file, "x");
        f.app->set_current_target(file);
        const QString log = QFileInfo(f.app->thread_handler()->logger->get_log_file_path()).absoluteFilePath();

        f.app->start_scan();
        // Waiting for this line puts the switch to read-only after the start of the run, so the
        // log file has at least one line from before it.
        QVERIFY(wait_until([&] { return f.log_view_lines().contains(QStringLiteral("Skannar fil: ") + file); }));
        QVERIFY(disk.make_read_only());
        // Fits both the view's closing line and the status text, once the "Status: " in front of
        // the latter is removed.
        const auto ended = [](const QString& line) { return line.startsWith(QLatin1String("Skanning klar")); };
        QVERIFY2(wait_until([&] { return ended(f.status_text().remove(QStringLiteral("Status: "))) && f.at_rest(); },
                            60'000),
                 qPrintable(f.status_text() + "\n" + f.log_view_lines().join("\n")));
        const QString told = QStringLiteral("Loggfilen kan inte skrivas: %1 (filsystemet är skrivskyddat); körningen "
                                            "fortsätter, men raderna sparas inte i loggfilen förrän den kan skrivas igen")
                                 .arg(log);
        QStringList view = f.log_view_lines();
        // Several lines follow the failure, yet the notice stands in the view once.
        QCOMPARE(view.count(told), 1);
        QVERIFY2(ended(view.last()), qPrintable(view.join("\n")));
        QVERIFY(view.indexOf(told) > view.indexOf(QStringLiteral("Skannar fil: ") + file));
        const QString logged = QString::fromUtf8(read_file(log));
        QVERIFY2(logged.contains(QStringLiteral("Skannar fil: ") + file), qPrintable(logged));
        // The closing line reached the view but not the file, which shows that the disk really
        // refused writes by then.
        QVERIFY2(!logged.contains(view.last()), qPrintable(logged));

        // The next run is not held back, and the log file is not told again.
        f.app->start_scan();
        // view still holds the first run's lines. The second run on the same file ends with the
        // same text, so a count of two in the live view means that it got to its end as well.
        QVERIFY(wait_until([&] { return f.log_view_lines().count(view.last()) == 2 && f.at_rest(); }, 60'000));
        QCOMPARE(f.log_view_lines().count(told), 1);
    }

    void a_real_folder_scan_reaches_view_log_and_status()
    {
        if (!QFileInfo(QStringLiteral("/usr/bin/clamscan")).isExecutable())
            QSKIP("clamscan is not installed");
        AppFixture f(QStringLiteral("/usr/bin/clamscan"));
        // Without this database the real scanner would have no signature that matches the text
        // from marker().
        write_signature_db(Settings::default_database_dir());
        const QString root = f.work(QStringLiteral("tree"));
        const QString odd = root + QStringLiteral("/blanka och åäö");
        QDir().mkpath(odd);
        write_file(odd + QStringLiteral("/hit.txt"), marker());
        // The colon and blank in this name are also what clamscan prints between a path and its
        // verdict. The file is harmless and must not be taken for a detection.
        write_file(root + QStringLiteral("/x: y.txt"), "clean");
        write_file(root + QStringLiteral("/clean.txt"), "clean");
        f.app->set_current_target(root);

        f.app->start_scan();
        QVERIFY(f.busy_shown());
        QVERIFY(wait_until([&] { return f.status_text().startsWith(QLatin1String("Status: Skanning av mapp klar")); },
                           60'000));
        QCOMPARE(f.status_text(), QStringLiteral("Status: Skanning av mapp klar: ") + root + QStringLiteral(" — 1 hot hittades"));
        QVERIFY(wait_until([&] { return f.at_rest(); }, 3'000));

        const QStringList view = f.log_view_lines();
        // Guards the fixed indexes below: a shorter view fails here and is not read past its end.
        QVERIFY(view.size() > 5);
        QVERIFY(view[0].startsWith(QLatin1String("ClamAV version: ClamAV 1.")));
        QCOMPARE(view[1], QStringLiteral("Skannar mapp: ") + root);
        // Only the end is compared, because the line starts with a time stamp that differs from
        // run to run.
        QVERIFY(view[2].endsWith(QStringLiteral("] INFECTED: ") + odd + QStringLiteral("/hit.txt - ") + reported_signature()));
        QCOMPARE(view[3], QStringLiteral("----------- SCAN SUMMARY -----------"));
        QCOMPARE(view.last(), QStringLiteral("Skanning av mapp klar: ") + root + QStringLiteral(" — 1 hot hittades"));

        // The log file holds the same lines, each behind its own stamp and type.
        const QString log = f.work(QStringLiteral("logs/clamav_scanner_") + date_today() + QStringLiteral(".log"));
        const QStringList logged = QString::fromUtf8(read_file(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The sizes must agree before the loop, which uses one index for both lists.
        QCOMPARE(logged.size(), view.size());
        // Anchored to the start, so only the log file's own stamp and type are cut. A detection
        // has a second stamp inside its text, which the view shows too and which has to stay.
        static const QRegularExpression prefix(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] \\[[A-Z]+\\] "));
        for (int i = 0; i < view.size(); ++i)
            QCOMPARE(QString(logged[i]).remove(prefix), view[i]);
        // The third bracket opens the detection's own stamp, right after the type.
        QVERIFY(logged[2].contains(QLatin1String("] [INFECTED] [")));
    }

    // A name that once hid its detection as a summary line: red, in the status
    // line, once in the view and in the log file, escaped.
    void a_hostile_name_is_a_detection_in_view_status_and_log()
    {
        if (!QFileInfo(QStringLiteral("/usr/bin/clamscan")).isExecutable())
            QSKIP("clamscan is not installed");
        TempEnvironment scratch;
        // The real scanner, which lingers a little before it ends.
        const QString lingering = write_script(scratch.work(), QStringLiteral("clamscan"),
                                               QStringLiteral("#!/bin/sh\n/usr/bin/clamscan \"$@\"\nrc=$?\n"
                                                              "[ \"$1\" = --version ] || sleep 3\nexit $rc\n"));
        AppFixture f(lingering);
        write_signature_db(Settings::default_database_dir());
        const QString root = f.work(QStringLiteral("planted"));
        QDir().mkpath(root);
        // A line break, the words of a summary heading and a terminal escape sequence in one file
        // name. The hex escape ends at the bracket, which is no hex digit.
        const QByteArray name("a\nSCAN SUMMARY\x1b[2J");
        QVERIFY(write_raw_named_file(root, name, "x" + marker()));
        f.app->set_current_target(root);

        f.app->start_scan();
        // The line break is expected as the two characters \n and the escape byte as the four
        // characters \x1b, so the whole name stays on one line.
        const QString entry = QStringLiteral("INFECTED: ") + root + QStringLiteral("/a\\nSCAN SUMMARY\\x1b[2J - ")
                              + reported_signature();
        QVERIFY(wait_until([&] { return f.status_text().startsWith(QLatin1String("Status: VIRUS HITTADES")); },
                           60'000));
        // Copied now, because the end of the run puts another text in the status line.
        const QString status = f.status_text();
        QVERIFY2(status.endsWith(entry), qPrintable(status));
        QVERIFY(wait_until([&] { return f.at_rest(); }, 60'000));

        const QStringList view = f.log_view_lines();
        QCOMPARE(view.filter(QStringLiteral("INFECTED: ")).size(), 1);
        QVERIFY(view.filter(QStringLiteral("INFECTED: ")).first().endsWith(entry));
        // contains() on a list compares whole lines, so the detection with these words in its name
        // cannot stand in for the real heading.
        QVERIFY(view.contains(QStringLiteral("----------- SCAN SUMMARY -----------")));
        const QString log = f.work(QStringLiteral("logs/clamav_scanner_") + date_today() + QStringLiteral(".log"));
        const QStringList logged = QString::fromUtf8(read_file(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(logged.size(), view.size());
        QCOMPARE(logged.filter(QStringLiteral("] [INFECTED] [")).size(), 1);
        QVERIFY(logged.filter(QStringLiteral("] [INFECTED] [")).first().endsWith(entry));
        QVERIFY(!read_file(log).contains('\x1b'));
    }

    void closing_during_a_scan_leaves_no_scanner_running()
    {
        // No AppFixture here: talvik_main() is what is being tested, and it provides the
        // application and window itself.
        TempEnvironment env;
        FakeScanner fake;
        const QString pid_file = env.work() + QStringLiteral("/scanner.pid");
        fake.set("FAKE_CLAMSCAN_PID_FILE", pid_file.toUtf8());
        fake.set("FAKE_CLAMSCAN_SLEEP", "120");
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{fake.path(), QStringLiteral("/usr/bin/freshclam")};
        options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR);
        qint64 pid = 0;
        QElapsedTimer since_close;
        // Stays -1 unless the window is destroyed after the close was asked for.
        qint64 gone_after_ms = -1;
        // The callback sets up the scan and the timer; the closing then happens while
        // talvik_main() runs. The locals captured by reference are safe to use because they
        // outlive that call.
        const int status = talvik_main(*qApp, options, [&](ClamAVScannerApp& app) {
            app.set_current_target(env.work());
            app.start_scan();
            QObject::connect(app.root(), &QObject::destroyed, [&since_close, &gone_after_ms] {
                gone_after_ms = since_close.isValid() ? since_close.elapsed() : -1;
            });
            auto* poll = new QTimer(app.root());
            QObject::connect(poll, &QTimer::timeout, app.root(), [&app, &pid, &since_close, pid_file] {
                pid = read_pid(pid_file);
                // Closes only when the scanner has written its process id and the runner counts as
                // active, so that a scan is really under way. since_close becomes valid at that
                // moment and so also keeps the close from being repeated.
                if (pid > 0 && app.clamav_runner()->is_active() && !since_close.isValid()) {
                    since_close.start();
                    app.root()->close();
                }
            });
            poll->start(20);
        });
        QCOMPARE(status, 0);
        QVERIFY(pid > 0);
        QVERIFY(since_close.isValid());
        qInfo("the window went %lld ms and the program %lld ms after the close", gone_after_ms, since_close.elapsed());
        // The scanner would have slept for two minutes: a window that waited
        // for the scan to end by itself would have gone no sooner.
        QVERIFY(gone_after_ms >= 0);
        QVERIFY2(gone_after_ms < 60'000, "closing waited for the scan");
        // The window being gone is not enough: the scanner process itself must have ended, at most
        // two seconds later.
        QVERIFY(wait_until([&] { return !pid_alive(pid); }, 2'000));
    }

private:
    // The log view's lines with time stamps inside them shown as [ts].
    static QStringList normalized_view(const AppFixture& f)
    {
        static const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "));
        // A summary's size and time as (*).
        static const QRegularExpression measured(QStringLiteral("\\([^)]*\\) på [0-9,]+ s"));
        QStringList out;
        for (const QString& l : f.log_view_lines())
            out << QString(l).replace(stamp, QStringLiteral("[ts] ")).replace(measured, QStringLiteral("(*)"));
        return out;
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestAppScan)
#include "test_app_scan.moc"
