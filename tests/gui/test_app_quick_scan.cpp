// The quick-scan command of the main window: its refusals, its question and
// a whole run through the dispatcher, with a fake scanner and the real one.
#include "gui/app.h"
#include "support/gui_support.h"
#include "support/quick_scan_texts.h"
#include "support/test_support.h"
#include "utils/quick_scan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>
#include <memory>

namespace {

// Follows directly on the summary of the areas; the two together must equal the text of the
// question box exactly.
const QString QUESTION_TAIL = QStringLiteral("\n\nVill du starta snabbskanningen?");


// The system folders among the candidates that this machine has, in order.
QStringList existing_system_candidates()
{
    // Order matters here: the tests compare the progress lines by position, with the system
    // folders ahead of those in the home folder.
    QStringList out;
    for (const QString& fixed : {QStringLiteral("/etc/xdg/autostart"), QStringLiteral("/tmp")})
        if (QFileInfo::exists(fixed))
            out.append(fixed);
    return out;
}

// Answers the quick-scan question with yes after running `before_answer`,
// which plays the user's file manager while the question is open.
class QuestionAnswerer {
public:
    // Must exist before the command is called, because the command comes back only after its boxes
    // are answered. The timer keeps firing inside the event loop of the open box and looks for it
    // every 20 ms.
    explicit QuestionAnswerer(std::function<void()> before_answer)
        : before_answer_(std::move(before_answer))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The cast gives null when no modal window is open or when it is another kind of
            // window. A box already handled is passed over, so it is recorded and answered once
            // even if it stays open for several ticks.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == last_)
                return;
            last_ = box;
            seen.append({box->windowTitle(), box->text(), box->icon()});
            // The callback belongs to the question alone; another box, such as a warning, is
            // answered without it.
            if (box->windowTitle() == QLatin1String("Snabbskanning") && before_answer_)
                before_answer_();
            // A box without a Yes button gets its first button instead, and value(0) gives null if
            // it has none.
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            QAbstractButton* b = yes ? yes : box->buttons().value(0);
            // The click is put off until this handler has returned, so the box does not close in
            // the middle of it. With the button as context, the click is dropped if the button is
            // destroyed first.
            if (b)
                QTimer::singleShot(0, b, [b] { b->click(); });
        });
        timer_.start();
    }
    QList<SeenBox> seen;

private:
    std::function<void()> before_answer_;
    QTimer timer_;
    // Turns null when the box is destroyed, so a later box that happens to get the same address is
    // not taken for the old one.
    QPointer<QMessageBox> last_;
};

// The list is set through a static function and so does not belong to one application object. The
// override has to live through the whole run it is meant for, and its end brings the usual
// candidates back for the next test.
struct CandidateOverride {
    explicit CandidateOverride(const QStringList& list) { QuickScanLocations::set_candidates_for_testing(list); }
    ~CandidateOverride() { QuickScanLocations::set_candidates_for_testing(std::nullopt); }
};

// The application on a temporary home and working folder, with the given
// scanner and the real updater.
struct AppFixture {
    // Declared first so that the temporary folders are there before the application and are
    // removed after it.
    TempEnvironment env;
    MainWindow* root = nullptr;
    std::unique_ptr<ClamAVScannerApp> app;

    // kind: "fake" (a copy of the fake scanner in the home folder) or "real".
    explicit AppFixture(const QString& kind, const QByteArray& signatures = {})
    {
        // Used as it is for "real"; "fake" replaces it with a copy in the temporary home.
        QString clamscan = QStringLiteral("/usr/bin/clamscan");
        if (kind == QLatin1String("fake")) {
            clamscan = env.home() + QStringLiteral("/bin/clamscan");
            QDir().mkpath(env.home() + QStringLiteral("/bin"));
            QFile::copy(fixture(QStringLiteral("fake_quickscan_clamscan")), clamscan);
            // The owner's execute permission is set explicitly, so the copy can be started
            // whatever permissions the fixture file has.
            QFile::setPermissions(clamscan, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        // Without signatures no database folder is made. With them, the given bytes become the one
        // signature file in it.
        if (!signatures.isEmpty()) {
            const QString database = env.home() + QStringLiteral("/TALVIK_Antivirus/database");
            QDir().mkpath(database);
            write_file(database + QStringLiteral("/test.ndb"), signatures);
        }
        // These runs read the classic scanner's own lines; the resident
        // engine has tests of its own.
        write_file(env.work() + QStringLiteral("/config.json"), R"({"scan_engine": "clamscan"})");
        root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{clamscan, QStringLiteral("/usr/bin/freshclam")};
        // The configuration and the signatures are written above this line, so they are in place
        // however early the application reads them.
        app = std::make_unique<ClamAVScannerApp>(root, options);
        app->update_ui_state();
    }
    // The runner is missing in the test that takes it away. Otherwise a scan may still be going
    // after a failed check, so it is stopped and given up to 30 seconds to end before the
    // application and then the window are deleted.
    ~AppFixture()
    {
        if (app->clamav_runner()) {
            app->clamav_runner()->stop();
            wait_until([this] { return !app->clamav_runner()->is_active(); }, 30000);
        }
        if (app->setup_dialog())
            app->setup_dialog()->close();
        app.reset();
        delete root;
    }
    QString home(const QString& name) const { return env.home() + QLatin1Char('/') + name; }
    QString log_view() const { return main_window::log_text(root)->toPlainText(); }
    // The runner can be finished before the window has been brought up to date, so waiting for the
    // runner alone would be too early. The scan button and the progress bar have to be back at
    // rest as well. Needs a runner, as it is not checked for null.
    bool idle_and_at_rest() const
    {
        return !app->clamav_runner()->is_active() && main_window::scan_button(root)->isEnabled()
            && !main_window::progress_running(root);
    }
};

}

class TestAppQuickScan : public QObject {
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void busy_runner_data();
    void busy_runner();
    void run_with_fake_scanner_data();
    void run_with_fake_scanner();
    void run_with_real_scanner();
};

void TestAppQuickScan::refusals_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QStringList>("home_dirs");
    // One button for each box, in the order in which the boxes come.
    QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");

    QTest::newRow("not configured") << QStringLiteral("no runner") << QStringList{}
                                    << QList<QMessageBox::StandardButton>{QMessageBox::Ok};
    QTest::newRow("answer no") << QStringLiteral("") << QStringList{QStringLiteral("Downloads"), QStringLiteral("Desktop")}
                               << QList<QMessageBox::StandardButton>{QMessageBox::No};
    // Yes answers the question, and Ok then closes the warning that there is nothing to scan.
    QTest::newRow("yes with no candidate") << QStringLiteral("no candidate") << QStringList{}
                                           << QList<QMessageBox::StandardButton>{QMessageBox::Yes, QMessageBox::Ok};
}

void TestAppQuickScan::refusals()
{
    QFETCH(QString, situation);
    QFETCH(QStringList, home_dirs);
    QFETCH(QList<QMessageBox::StandardButton>, answers);

    AppFixture f(QStringLiteral("fake"));
    for (const QString& d : home_dirs)
        QVERIFY(QDir(f.env.home()).mkpath(d));
    // The pointer lets a single situation have the override and still keeps it until the end of
    // the test. Declared outside the if, it is there when quick_scan looks for the folders.
    std::unique_ptr<CandidateOverride> none;
    // The six paths lie in the temporary home and are never created, so the question must count
    // zero areas whatever folders the machine has.
    if (situation == QLatin1String("no candidate"))
        none = std::make_unique<CandidateOverride>(QStringList{f.home(QStringLiteral("c1")), f.home(QStringLiteral("c2")),
                                                               f.home(QStringLiteral("c3")), f.home(QStringLiteral("c4")),
                                                               f.home(QStringLiteral("c5")), f.home(QStringLiteral("c6"))});
    // Taken away after construction, so the rest of the application is set up as usual and just
    // the runner is missing.
    if (situation == QLatin1String("no runner"))
        f.app->set_clamav_runner(nullptr);

    // Has to be there before the call, since the boxes wait for an answer inside quick_scan.
    BoxAnswerer answerer(answers);
    f.app->quick_scan();

    QList<SeenBox> want;
    if (situation == QLatin1String("no runner")) {
        want = {{QStringLiteral("Fel"), QStringLiteral("ClamAV är inte konfigurerat"), QMessageBox::Critical}};
    } else if (situation == QLatin1String("no candidate")) {
        want = {{QStringLiteral("Snabbskanning"), expected_summary(0) + QUESTION_TAIL, QMessageBox::Question},
                {QStringLiteral("Varning"), QStringLiteral("Inga kritiska områden hittades att skanna"),
                 QMessageBox::Warning}};
    } else {
        // The count covers the folders that exist. On a machine with both system folders, "answer
        // no" gives 2 + 2 = 4.
        want = {{QStringLiteral("Snabbskanning"),
                 expected_summary(existing_system_candidates().size() + home_dirs.size()) + QUESTION_TAIL,
                 QMessageBox::Question}};
    }
    // Comparing the sizes first keeps the loop within both lists and also catches a box too many.
    QCOMPARE(answerer.seen.size(), want.size());
    for (int i = 0; i < want.size(); ++i) {
        QCOMPARE(answerer.seen[i].title, want[i].title);
        QCOMPARE(answerer.seen[i].text, want[i].text);
        QCOMPARE(answerer.seen[i].icon, want[i].icon);
    }
    if (situation == QLatin1String("no runner"))
        QVERIFY2(f.app->setup_dialog(), "the setup dialog did not open after the error box");

    // Nothing started.
    QTest::qWait(300);
    QVERIFY(!f.app->scan_thread());
    QVERIFY(main_window::scan_button(f.root)->isEnabled());
    QVERIFY(!main_window::progress_running(f.root));
    QVERIFY(!f.log_view().contains(QLatin1String("Snabbskanning")));
}

void TestAppQuickScan::busy_runner_data()
{
    // A trailing slash marks a folder to be made; without one the target is a file.
    QTest::addColumn<QString>("target"); // what the running scan scans
    QTest::newRow("folder scan running") << QStringLiteral("waiting/");
    QTest::newRow("file scan running") << QStringLiteral("big.slow");
}

void TestAppQuickScan::busy_runner()
{
    QFETCH(QString, target);
    AppFixture f(QStringLiteral("fake"));
    // Gives the quick scan a folder to work on, so that a refusal can come from the running scan
    // and not from a lack of areas.
    QVERIFY(QDir(f.env.home()).mkpath(QStringLiteral("Downloads")));
    QString path = f.home(target);
    if (target.endsWith(QLatin1Char('/'))) {
        // The slash is just the mark from the table and is not part of the path handed to the
        // application.
        path.chop(1);
        QVERIFY(QDir().mkpath(path));
        write_file(path + QStringLiteral("/.burst"), "");
    } else {
        write_file(path, "data");
    }
    f.app->set_current_target(path);
    {
        // In a block of its own, so this answerer is gone before the next one is made and the two
        // never compete for a box. It also shows that the first scan began without any question or
        // error.
        BoxAnswerer none;
        f.app->start_scan();
        QVERIFY2(none.seen.isEmpty(), "the scan did not start");
    }
    // quick_scan must meet a runner that is really active, otherwise the refusal under test would
    // not be reached.
    QVERIFY(wait_until([&] { return f.app->clamav_runner()->is_active(); }, 10000));
    // Kept to compare after the refusal: the same worker must still be in place.
    const auto scan_worker = f.app->scan_thread();

    BoxAnswerer answerer({QMessageBox::Ok});
    f.app->quick_scan();

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Varning"));
    QCOMPARE(answerer.seen[0].text, QStringLiteral("En skanning pågår redan"));
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Warning);
    QCOMPARE(f.app->scan_thread(), scan_worker); // no second worker
    // The first scan is ended here, and the log is checked only once the window is at rest, so
    // late lines are seen too.
    f.app->stop_scan();
    QVERIFY(wait_until([&] { return f.idle_and_at_rest(); }, 20000));
    QVERIFY(!f.log_view().contains(QLatin1String("Snabbskanning")));
}

void TestAppQuickScan::run_with_fake_scanner_data()
{
    QTest::addColumn<QStringList>("files");     // made in the home folder; "x/" is a folder
    QTest::addColumn<QString>("made");          // a candidate made while the question is open
    QTest::addColumn<QString>("removed");       // a candidate that vanishes during the run
    QTest::addColumn<QString>("detected");      // the file whose detection sets the status line

    // The detection comes in the first of the home folders, with others to scan after it, so the
    // status line is tested for lasting beyond the moment of the find.
    QTest::newRow("detection after the start")
        << QStringList{QStringLiteral("Downloads/setup.bad"), QStringLiteral("Desktop/"), QStringLiteral(".local/")}
        << QString() << QString() << QStringLiteral("Downloads/setup.bad");
    QTest::newRow("nothing found")
        << QStringList{QStringLiteral("Downloads/"), QStringLiteral(".config/"), QStringLiteral(".local/")}
        << QString() << QString() << QString();
    // The .remove file will hold the full path of Desktop. Downloads comes before Desktop in the
    // run, so Desktop can vanish after it was counted and before its turn.
    QTest::newRow("a candidate removed after the question")
        << QStringList{QStringLiteral("Downloads/.remove"), QStringLiteral("Desktop/"), QStringLiteral(".config/")}
        << QString() << QStringLiteral("Desktop") << QString();
    // Desktop does not exist when the question counts the areas, but it does when the answer
    // arrives.
    QTest::newRow("a candidate made while the question is open")
        << QStringList{QStringLiteral("Downloads/")} << QStringLiteral("Desktop") << QString() << QString();
}

void TestAppQuickScan::run_with_fake_scanner()
{
    QFETCH(QStringList, files);
    QFETCH(QString, made);
    QFETCH(QString, removed);
    QFETCH(QString, detected);

    AppFixture f(QStringLiteral("fake"));
    // The same order in which the run is expected to visit the folders; the progress lines below
    // are compared by index.
    const QStringList home_order = {QStringLiteral("Downloads"), QStringLiteral("Desktop"), QStringLiteral(".config"),
                                    QStringLiteral(".local")};
    for (const QString& entry : files) {
        // Takes the part before the first slash: "Downloads/setup.bad" and "Downloads/" both give
        // "Downloads".
        QVERIFY(QDir(f.env.home()).mkpath(entry.section(QLatin1Char('/'), 0, 0)));
        if (!entry.endsWith(QLatin1Char('/')))
            write_file(f.home(entry), entry.endsWith(QLatin1String(".remove")) ? f.home(removed).toUtf8() : "x");
    }
    // Looks at the disk anew on each call, so the lists before and after the question can differ.
    const auto existing = [&] {
        QStringList out = existing_system_candidates();
        for (const QString& d : home_order)
            if (QFileInfo::exists(f.home(d)))
                out.append(f.home(d));
        return out;
    };
    const qsizetype asked = existing().size();

    // A target chosen before stays as it is.
    const QString chosen = f.home(QStringLiteral("chosen.txt"));
    write_file(chosen, "x");
    // The target is set in the application and in the label, because both are compared at the end
    // to show that the quick scan left them alone.
    f.app->set_current_target(chosen);
    main_window::target_label(f.root)->setText(QStringLiteral("  📄 ") + chosen);

    // Runs while the question is open, just before Yes is pressed.
    QuestionAnswerer answerer([&] {
        if (!made.isEmpty())
            QDir(f.env.home()).mkpath(made);
    });
    f.app->quick_scan();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("Snabbskanning"));
    QCOMPARE(answerer.seen[0].text, expected_summary(asked) + QUESTION_TAIL);
    QCOMPARE(answerer.seen[0].icon, QMessageBox::Question);
    // The folders are listed again after the answer.
    const QStringList candidates = existing();
    const qsizetype n = candidates.size();
    // With both system folders present and Downloads alone in the home folder, the question names
    // 3 areas and the run covers 4 once Desktop has been made.
    QCOMPARE(n, asked + (made.isEmpty() ? 0 : 1));
    QVERIFY(f.app->scan_thread());
    QVERIFY(!main_window::scan_button(f.root)->isEnabled()); // at once, before any refresh
    QVERIFY(main_window::progress_running(f.root));

    // n also counts a folder that vanishes during the run. With both system folders, the first row
    // gives 2 + 3 = 5 areas, and the text about one threat is added.
    const QString done = QStringLiteral("Snabbskanning klar: %1 områden skannade").arg(n)
                         + (detected.isEmpty() ? QString() : QStringLiteral(" — 1 hot hittades"));
    QVERIFY2(wait_until([&] { return f.log_view().contains(done); }, 60000), qPrintable(f.log_view()));
    QVERIFY(wait_until([&] { return f.idle_and_at_rest(); }, 3000));

    const QString log = f.log_view();
    const QStringList lines = log.split(QLatin1Char('\n'));
    // Searching the list matches whole lines, so a longer line that contains this text does not
    // count. The position is the starting point for the order check below.
    qsizetype at = lines.indexOf(QStringLiteral("Snabbskanning: %1 kritiska områden").arg(n));
    QVERIFY2(at >= 0, qPrintable(log));
    for (qsizetype i = 0; i < n; ++i) {
        // When nothing is removed, f.home(removed) is the home folder with a slash at its end,
        // which equals no candidate, so each area is expected to be scanned.
        const QString progress = candidates[i] == f.home(removed)
            ? QStringLiteral("[%1/%2] Hoppar över (finns inte): %3").arg(i + 1).arg(n).arg(candidates[i])
            : QStringLiteral("[%1/%2] Skannar: %3").arg(i + 1).arg(n).arg(candidates[i]);
        // Each search starts behind the line found before. A missing line gives -1, and one in the
        // wrong place is not found either, so both fail the check below.
        const qsizetype next = lines.indexOf(progress, at + 1);
        QVERIFY2(next > at, qPrintable(progress + QStringLiteral(" missing or out of order in\n") + log));
        at = next;
    }
    QVERIFY2(lines.indexOf(done, at + 1) > at, qPrintable(log));
    QVERIFY(!log.contains(QLatin1String("noise")));
    QVERIFY(!log.contains(QLatin1String("ClamAV fel")));
    // The search is case-sensitive, so "Snabbskanning klar" with its small s does not match. What
    // must not appear is the closing line of an ordinary scan.
    QVERIFY(!log.contains(QLatin1String("Skanning klar")));

    // The status line ends on how the run ended, also after a detection.
    QCOMPARE(main_window::status_label(f.root)->text(), QStringLiteral("Status: ") + done);
    QCOMPARE(f.app->current_target(), std::optional<QString>(chosen));
    QCOMPARE(main_window::target_label(f.root)->text(), QStringLiteral("  📄 ") + chosen);
}

void TestAppQuickScan::run_with_real_scanner()
{
    // The real scanner may be missing on a machine, and then the test is skipped and does not
    // count as failed.
    if (!QFileInfo(QStringLiteral("/usr/bin/clamscan")).isExecutable())
        QSKIP("clamscan is not installed");
    const QByteArray marker = "talvik-quickscan-gui-marker-93d1";
    // A signature line holds a name, the target type 0 for any file, "*" for any offset, and the
    // bytes in hex, so the marker begins with 74616c76696b for "talvik". The scanner adds
    // ".UNOFFICIAL" to the name, as the expected detection line shows.
    AppFixture f(QStringLiteral("real"), "Talvik.Test.Marker:0:*:" + marker.toHex() + "\n");
    QVERIFY(QDir(f.env.home()).mkpath(QStringLiteral("Downloads/nya filer")));
    QVERIFY(QDir(f.env.home()).mkpath(QStringLiteral("Desktop")));
    // The blank in the folder name and the double extension must come through to the log
    // unchanged.
    const QString infected = f.home(QStringLiteral("Downloads/nya filer/faktura.pdf.exe"));
    write_file(infected, "MZ " + marker + " end");
    write_file(f.home(QStringLiteral("Desktop/notes.txt")), "clean");
    // Every area is the test's own, the system's two made in the temporary
    // home: the machine's own temporary folder may hold any amount.
    for (const char* area : {"system/autostart", "system/tmp", ".config", ".local/share"})
        QVERIFY(QDir(f.env.home()).mkpath(QString::fromLatin1(area)));
    write_file(f.home(QStringLiteral("system/tmp/session.log")), "clean");
    // Downloads stands directly before Desktop; the check of the detection further down relies on
    // that order.
    const QStringList candidates = {f.home(QStringLiteral("system/autostart")), f.home(QStringLiteral("system/tmp")),
                                    f.home(QStringLiteral("Downloads")),        f.home(QStringLiteral("Desktop")),
                                    f.home(QStringLiteral(".config")),          f.home(QStringLiteral(".local/share"))};
    // Declared after the fixture and kept to the end of the test, so the whole run uses these six
    // folders.
    const CandidateOverride areas(candidates);
    const qsizetype n = candidates.size();
    const QString before = main_window::target_label(f.root)->text();

    BoxAnswerer answerer({QMessageBox::Yes});
    f.app->quick_scan();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text, expected_summary(n) + QUESTION_TAIL);

    // The number of threats is not part of this text, but it may follow it; the status line is
    // checked for that at the end.
    const QString done = QStringLiteral("Snabbskanning klar: %1 områden skannade").arg(n);
    QVERIFY2(wait_until([&] { return f.log_view().contains(done); }, 180000), qPrintable(f.log_view()));
    const QString log = f.log_view();
    QVERIFY2(log.contains(QLatin1String("ClamAV version: ClamAV 1.")), qPrintable(log));
    // Starting at -1 makes the first search begin at 0. Unlike in the fake run, the positions are
    // characters in the whole log and not line numbers.
    qsizetype at = -1;
    for (qsizetype i = 0; i < n; ++i) {
        const QString progress = QStringLiteral("[%1/%2] Skannar: %3").arg(i + 1).arg(n).arg(candidates[i]);
        const qsizetype next = log.indexOf(progress, at + 1);
        QVERIFY2(next > at, qPrintable(progress + QStringLiteral(" missing or out of order in\n") + log));
        at = next;
    }
    // The detection in the downloads folder comes within its own run.
    const QString detection = QStringLiteral("] INFECTED: %1 - Talvik.Test.Marker.UNOFFICIAL").arg(infected);
    // The start of each run is found without its number, by the text after the bracket. The loop
    // above has already shown that both lines are there, so neither position is -1.
    const qsizetype downloads_run = log.indexOf(QStringLiteral("] Skannar: ") + f.home(QStringLiteral("Downloads")));
    const qsizetype desktop_run = log.indexOf(QStringLiteral("] Skannar: ") + f.home(QStringLiteral("Desktop")));
    const qsizetype found = log.indexOf(detection, downloads_run);
    QVERIFY2(found > downloads_run && found < desktop_run, qPrintable(log));
    QVERIFY(!log.contains(QLatin1String("ClamAV fel")));

    QVERIFY(wait_until([&] { return f.idle_and_at_rest(); }, 3000));
    // The status line ends on how the run ended; what the system's own areas
    // hold besides is theirs.
    const QString status = main_window::status_label(f.root)->text();
    QVERIFY2(status.startsWith(QStringLiteral("Status: ") + done) && status.contains(QStringLiteral("hot hittades")),
             qPrintable(status));
    // No target was chosen before the run, and the quick scan must not leave one of its own areas
    // behind as the target.
    QVERIFY(!f.app->current_target());
    QCOMPARE(main_window::target_label(f.root)->text(), before);
}

QTEST_MAIN(TestAppQuickScan)
#include "test_app_quick_scan.moc"
