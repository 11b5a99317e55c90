// The update command and the repair dialogs in the window: refusals, a missing
// configuration file repaired end to end, the per-user fallback, the mirror
// repair, the switch of the updater's file, the real updater through the
// window, and closing the window while an update runs.
#include "config/freshclam_conf.h"
#include "gui/app.h"
#include "gui/run_app.h"
#include "scanner/help_texts.h"
#include "support/gui_support.h"
#include "support/update_support.h"
#include "support/widget_parts.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QtTest>
#include <memory>

using namespace scan_support;
using namespace update_support;

namespace {

// Expected both as a log line and as a marker. In the real-updater tests this line comes after the
// version probe and before the run itself, so its absence shows that an update was held back at
// the checks.
const QString UPDATING = QStringLiteral("Uppdaterar virusdefinitioner...");

// The application on temporary home and working folders with the given tools.
struct AppFixture {
    // Declared first, so it is built before the constructor body creates the application and
    // destroyed after the destructor body has finished. The temporary home and working folders
    // therefore exist for the application's whole life.
    TempEnvironment env;
    // A raw pointer that this fixture owns: the destructor deletes it after the application, which
    // was handed the same window, has been reset.
    MainWindow* root = nullptr;
    std::unique_ptr<ClamAVScannerApp> app;

    // Builds the window, then the application on it with just these two tool paths as the standard
    // ones. A test that wants to change files or the runner does so after this returns, when the
    // start-up defaults have already been written.
    explicit AppFixture(const QString& freshclam, const QString& clamscan = QStringLiteral("/usr/bin/clamscan"))
    {
        root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{clamscan, freshclam};
        options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR); // no assets needed
        app = std::make_unique<ClamAVScannerApp>(root, options);
        app->update_ui_state();
        // The line at start about the signatures is not what these tests read.
        app->thread_handler()->poll_queue();
        // The poll before this shows what start-up had queued, so that clearing removes it too.
        // Cleared first, the line would turn up later and break the tests that compare the whole
        // log.
        app->clear_log();
        root->show();
    }
    // A failed QVERIFY or QCOMPARE returns from the test function, so this also runs for a test
    // that stopped halfway, with an update or a dialog possibly still open. The order is runners,
    // dialogs, application, window.
    ~AppFixture()
    {
        // The check for null is needed because some tests take the runner away. Stopping is a
        // request, so the wait gives the run up to 30 seconds to end before the objects it reports
        // to are destroyed.
        if (app->freshclam_runner()) {
            app->freshclam_runner()->stop();
            wait_until([this] { return !app->freshclam_runner()->is_active(); }, 30'000);
        }
        if (app->clamav_runner()) {
            app->clamav_runner()->stop();
            wait_until([this] { return !app->clamav_runner()->is_active(); }, 30'000);
        }
        if (app->repair_dialog())
            app->repair_dialog()->close();
        if (app->setup_dialog())
            app->setup_dialog()->close();
        // The application goes before the window it works on. The other way round it would be left
        // holding a pointer to a deleted window during its own destruction.
        app.reset();
        delete root;
    }
    QString work(const QString& name) const { return env.work() + QLatin1Char('/') + name; }
    QPushButton* update_button() const { return main_window::update_button(root); }
    QLabel* status_line() const { return main_window::status_label(root); }
    QPlainTextEdit* log_view() const { return main_window::log_text(root); }
    // The log view's lines, a leading time stamp shown as [ts].
    QStringList log_lines() const
    {
        // Makes lines comparable whatever the time of the run: "[2024-05-01 12:30:00] Database
        // updated" becomes "[ts] Database updated". The pattern is anchored at the line start, so
        // a date further along in a line is left as it is.
        static const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "));
        QStringList out;
        // Splitting an empty view gives one empty string, which the removal below takes away
        // again. An empty log thus yields an empty list. A single trailing empty line is dropped,
        // and blank lines inside an entry stay.
        for (const QString& l : log_view()->toPlainText().split(QLatin1Char('\n')))
            out << QString(l).replace(stamp, QStringLiteral("[ts] "));
        // The view's text ends with the last entry's line break.
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }
    // Patterns are tried line by line, so an entry of several lines can't be matched as one text.
    // The tests write * for a part that varies, such as an error text or an exit code.
    bool log_has(const QString& pattern) const
    {
        for (const QString& l : log_lines())
            if (matches(l, pattern))
                return true;
        return false;
    }
    // Looks at the whole log, so a line from an earlier run satisfies it at once. Tests that run
    // the updater twice note the number of lines before the second run and look at the lines after
    // it.
    bool wait_for_log(const QString& pattern, int timeout_ms = 20'000) const
    {
        return wait_until([&] { return log_has(pattern); }, timeout_ms);
    }
    // An update is over for the user when the runner is idle, the button works again and the
    // progress bar stands still. These need not change at the same moment, so all three are asked.
    // A missing runner counts as idle.
    bool at_rest() const
    {
        return (!app->freshclam_runner() || !app->freshclam_runner()->is_active()) && update_button()->isEnabled()
            && !main_window::progress_running(root);
    }
    // The colour of the first log view line that matches.
    QString colour_of(const QString& pattern) const
    {
        // The colour is read from the first text fragment of the line, so a line in several
        // colours is judged by its beginning. Without a match the result is an empty string, which
        // makes a comparison with a colour fail instead of passing unnoticed.
        static const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "));
        for (QTextBlock b = log_view()->document()->begin(); b.isValid(); b = b.next()) {
            if (matches(QString(b.text()).replace(stamp, QStringLiteral("[ts] ")), pattern))
                return b.begin().fragment().charFormat().foreground().color().name();
        }
        return QString();
    }
    QDialog* wait_for_repair_dialog(int timeout_ms = 10'000) const
    {
        // The result of the wait is dropped on purpose of the return below: after a timeout the
        // caller gets whatever the application holds, which may be null, and has to check it
        // before use.
        wait_until([this] { return app->repair_dialog() && app->repair_dialog()->isVisible(); }, timeout_ms);
        return app->repair_dialog();
    }
};

// A multi-line entry as the log view's lines show it.
QStringList as_log_lines(const QString& text)
{
    // Blank lines in the text are kept as empty strings, as log_lines() keeps them, so the two
    // lists can be compared element by element.
    return text.split(QLatin1Char('\n'));
}

bool contains_in_order(const QStringList& haystack, const QStringList& needles)
{
    const qsizetype at = haystack.indexOf(needles.first());
    if (at < 0)
        return false;
    return haystack.mid(at, needles.size()) == needles;
}

// Lets the user `clamav`, whom freshclam becomes when started by root, into
// the per-user folder and its signature folder.
void open_for_the_updater_user(const QString& home)
{
    // The folders have to exist before their permissions can be set, and mkpath creates the user
    // folder on the way to the signature folder. It also succeeds when they are already there.
    const QString user_dir = home + QStringLiteral("/TALVIK_Antivirus");
    QDir().mkpath(user_dir + QStringLiteral("/database"));
    // The other user needs to pass through the home folder to reach what lies below it. Read and
    // execute are enough for that, so writing in the home folder stays with the owner.
    QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // One hexadecimal digit each for owner, user, group and other, with 7 = 4 (read) + 2 (write) +
    // 1 (execute). Everyone may therefore create files here and in the signature folder.
    QFile::setPermissions(user_dir, QFileDevice::Permissions(0x7777));
    QFile::setPermissions(user_dir + QStringLiteral("/database"), QFileDevice::Permissions(0x7777));
}

}

// Each private slot is one test, and a slot ending in _data supplies the rows for the slot of the
// same name, which then runs once per row. The tests share no members. Helpers such as the fake
// updater are declared before the fixture, so they outlive the application that uses them.
class TestUpdateRepair : public QObject {
    Q_OBJECT

private slots:
    // The first two rows expect the same answer for two different causes: no updater runner at
    // all, and a runner whose program has vanished. Both lead on to the setup dialog. A busy
    // runner is configured well enough, so it gets a warning and no setup.
    void refusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("icon");
        QTest::addColumn<bool>("setup_opens");
        QTest::newRow("no runner") << "no runner" << "Fel" << "ClamAV är inte konfigurerat" << int(QMessageBox::Critical)
                                   << true;
        QTest::newRow("updater gone since start-up") << "updater gone" << "Fel" << "ClamAV är inte konfigurerat"
                                                     << int(QMessageBox::Critical) << true;
        QTest::newRow("busy runner") << "busy" << "Varning" << "En uppdatering pågår redan" << int(QMessageBox::Warning)
                                     << false;
    }
    void refusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, icon);
        QFETCH(bool, setup_opens);
        FakeUpdater fake;
        write_file(fake.conf_beside(), "DatabaseMirror x\n");
        AppFixture f(fake.path());
        QVERIFY(f.app->freshclam_runner());
        if (situation == QLatin1String("no runner"))
            f.app->set_freshclam_runner(nullptr);
        // The runner was created while the file existed and is still there, so the command has to
        // look for the program again at the moment of the update.
        if (situation == QLatin1String("updater gone"))
            QFile::remove(fake.path());
        // Marks the runner as busy without starting a process, which keeps the fake's list of
        // calls empty for the check further down.
        if (situation == QLatin1String("busy"))
            f.app->freshclam_runner()->is_updating.store(true);

        // Has to exist before the command is given, because the message box comes up during the
        // call and its record is read straight after it.
        BoxAnswerer answerer;
        f.app->update_database();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].title, title);
        QCOMPARE(answerer.seen[0].text, text);
        QCOMPARE(int(answerer.seen[0].icon), icon);
        QCOMPARE(bool(f.app->setup_dialog()), setup_opens);
        QVERIFY2(!f.app->update_thread(), "a refused command started a worker");
        QVERIFY(f.update_button()->isEnabled());
        // The condition is never true, so this is a plain pause of 300 ms. An updater started by
        // mistake gets time to leave its trace; asking for the calls at once would prove little.
        wait_until([] { return false; }, 300);
        QVERIFY2(fake.calls().isEmpty(), "a refused command ran the updater");
        // Undoes the mark set by hand, since no real run exists that would clear it, before the
        // fixture's destructor waits for the runner to become idle.
        if (situation == QLatin1String("busy"))
            f.app->freshclam_runner()->is_updating.store(false);
    }

    void an_update_through_the_window()
    {
        FakeUpdater fake;
        // The doubled backslash puts a backslash and the letter n into the value, not a line
        // break. The fake's output still has to arrive as two separate log lines.
        fake.set("FAKE_FRESHCLAM_OUT", "ClamAV update process started\\nDatabase updated\\n");
        fake.set("FAKE_FRESHCLAM_ERR", "ERROR: a red line\\nWARNING: an orange line\\n");
        fake.set("FAKE_FRESHCLAM_SLEEP", "1");
        fake.set("FAKE_FRESHCLAM_EXIT", "0");
        AppFixture f(fake.path());
        const QString conf = f.app->settings().get_freshclam_config_path();
        f.update_button()->click();
        // Checked straight after the click, without waiting: the button has to be disabled before
        // the click handler returns, or a fast second click could start another update.
        QVERIFY(!f.update_button()->isEnabled());
        QVERIFY(main_window::progress_running(f.root));
        QVERIFY(f.app->update_thread());
        QVERIFY(f.wait_for_log(QStringLiteral("Virusdefinitioner uppdaterade")));
        QVERIFY(wait_until([&] { return f.at_rest(); }));
        // The complete log in order. The configuration file is named twice because the updater is
        // called twice: once to ask for its version with that file, and once, after the status
        // line, for the update itself.
        QStringList want{"Använder konfigurationsfil: " + conf, "freshclam version: ClamAV 0.0.0/fake", UPDATING,
                         "Använder konfigurationsfil: " + conf, "[ts] ClamAV update process started",
                         "[ts] Database updated", "[ts] ERROR: a red line", "[ts] WARNING: an orange line",
                         "Virusdefinitioner uppdaterade", "Uppdatering klar"};
        // Last, the signatures now in use (what this machine has), once the
        // run is over.
        QVERIFY(wait_until([&] { return f.log_lines().contains(QStringLiteral("Uppdatering klar")); }));
        // The closing line about the signatures arrives after "Uppdatering klar". Without this
        // wait the log might be read one line short, and takeLast() would remove the wrong line.
        QVERIFY(wait_until([&] { return !f.log_lines().last().startsWith(QStringLiteral("Uppdatering klar")); }));
        QStringList lines = f.log_lines();
        // What this line says depends on the machine, so it is taken off before the exact
        // comparison. The search text leaves out the first letter to match the word with a capital
        // or a small v.
        QVERIFY(!lines.isEmpty() && lines.takeLast().contains(QStringLiteral("irusdefinitioner")));
        QCOMPARE(lines, want);
        // The colours follow from the text of the updater's lines: red for ERROR, orange for
        // WARNING and green for the successful update.
        QCOMPARE(f.colour_of(QStringLiteral("[ts] ERROR: a red line")), QStringLiteral("#ef5350"));
        QCOMPARE(f.colour_of(QStringLiteral("[ts] WARNING: an orange line")), QStringLiteral("#ffa726"));
        QCOMPARE(f.colour_of(QStringLiteral("[ts] Database updated")), QStringLiteral("#66bb6a"));
        QCOMPARE(f.status_line()->text(), QStringLiteral("Status: Uppdatering klar"));
    }

    // config_file names a missing file and none lies beside the updater,
    // which on Linux is the per-user folder.
    void a_missing_file_is_created_beside_the_updater()
    {
        FakeUpdater fake;
        fake.set("FAKE_FRESHCLAM_OUT", "Database updated\\n");
        AppFixture f(fake.path());
        const QString missing = f.work(QStringLiteral("gone.conf"));
        // Naming a missing file is not enough to get the dialog, because the file beside the
        // updater serves as a substitute. Start-up has created that one, so it has to be removed
        // as well.
        f.app->freshclam_runner()->config_file = std::optional<QString>(missing);
        const QString beside = fake.conf_beside();
        QVERIFY(QFile::remove(beside)); // the start-up default
        // Kept to show that an update stopped for want of a file leaves the status line as it was.
        const QString status_before = f.status_line()->text();

        f.update_button()->click();
        QDialog* dialog = f.wait_for_repair_dialog();
        QVERIFY(dialog);
        // The warning names the substitute location, not the missing file the runner was set to,
        // since that is where the new file would be created. The help text follows it line by
        // line.
        QStringList expected_log{"Konfigurationsfil saknas: " + beside};
        expected_log += as_log_lines(help_texts::MISSING_CONFIG_HELP_TEXT(FakeUpdater::beside_dir(), beside));
        QCOMPARE(f.log_lines(), expected_log);
        QCOMPARE(f.colour_of(QStringLiteral("Konfigurationsfil saknas: *")), QStringLiteral("#ffa726"));
        QCOMPARE(f.colour_of(QStringLiteral("KONFIGURATIONSFIL SAKNAS: freshclam.conf")), QStringLiteral("#ef5350"));
        QCOMPARE(f.status_line()->text(), status_before);
        // The missing file is noticed before anything is started, so not even the version probe
        // has been run.
        QVERIFY(fake.calls().isEmpty());
        QVERIFY(wait_until([&] { return f.at_rest(); }));

        // The dialog's layout.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Skapa freshclam.conf"));
        QCOMPARE(dialog->parentWidget(), static_cast<QWidget*>(f.root));
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        // The window modality is a property of the dialog; this asks Qt whether the dialog really
        // is the one blocking the application now.
        QCOMPARE(QApplication::activeModalWidget(), dialog);
        QVERIFY(dialog->width() >= 500 && dialog->height() >= 300);
        auto* frame = part<QFrame>(dialog, "repair_frame");
        QVERIFY(frame);
        QCOMPARE(theme::style_of(frame), QStringLiteral("TFrame"));
        auto* question = part<QLabel>(dialog, "repair_question");
        QVERIFY(question);
        QCOMPARE(question->text(), QStringLiteral("Konfigurationsfilen freshclam.conf saknas.\n"
                                                  "Vill du skapa en grundläggande konfigurationsfil automatiskt?"));
        QVERIFY(question->wordWrap());
        // The width limit and the word wrap belong together: a long question has to grow downwards
        // instead of widening the dialog.
        QVERIFY(question->width() <= 400);
        QVERIFY(question->alignment() & Qt::AlignHCenter);
        QCOMPARE(question->font().pointSize(), 11);
        auto* box = part<QGroupBox>(dialog, "repair_path_box");
        QVERIFY(box);
        QCOMPARE(box->title(), QStringLiteral("Fil som ska skapas:"));
        QCOMPARE(theme::style_of(box), QStringLiteral("TLabelframe"));
        auto* path = part<QLabel>(dialog, "repair_path");
        QVERIFY(path);
        QCOMPARE(path->text(), beside);
        // Plain text keeps a path with characters such as < from being read as markup. The mirror
        // repair test uses such a file name.
        QCOMPARE(path->textFormat(), Qt::PlainText);
        QCOMPARE(path->font().pointSize(), 9);
        // A label given less height than its size hint is cut off although its text() is still
        // right, so the text comparison above would not notice.
        QVERIFY2(path->height() >= path->sizeHint().height(), "the path is squeezed out of sight");
        auto* action = part<QPushButton>(dialog, "repair_action");
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("Skapa freshclam.conf"));
        QVERIFY(action->styleSheet().contains(QLatin1String("#4CAF50")));
        QVERIFY(action->font().bold());
        QCOMPARE(action->font().pointSize(), 11);
        QCOMPARE(action->cursor().shape(), Qt::PointingHandCursor);
        auto* cancel = part<QPushButton>(dialog, "repair_cancel");
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("Avbryt"));
        QCOMPARE(cancel->font().pointSize(), 10);

        // Its button writes the basic file and the database folder beside the
        // updater, and nothing beside the executable.
        BoxAnswerer answerer;
        // The confirmation is answered while this click is being handled, which is why its record
        // can be read in the next line. The dialog itself may take a little longer to go, hence
        // the wait after it.
        action->click();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Klar"));
        QCOMPARE(answerer.seen[0].text,
                 QStringLiteral("Konfigurationsfilen har skapats!\n\nFörsök uppdatera virusdefinitioner igen."));
        QCOMPARE(int(answerer.seen[0].icon), int(QMessageBox::Information));
        QVERIFY(wait_until([&] { return !f.app->repair_dialog(); }));
        const QString database = FakeUpdater::beside_dir() + QStringLiteral("/database");
        // The whole file is compared, including the database path written into it, so a file with
        // the right name but pointing at another signature folder fails.
        QCOMPARE(QString::fromUtf8(read_file(beside)), freshclam_conf::BASIC_FRESHCLAM_CONF(database, beside));
        QVERIFY(QFileInfo(database).isDir());
        QVERIFY(!QFileInfo::exists(fake.dir() + QStringLiteral("/database")));
        QVERIFY(!QFileInfo::exists(fake.dir() + QStringLiteral("/freshclam.conf")));
        QVERIFY(f.wait_for_log("Konfigurationsfil skapad: " + beside));
        // Creating the file in the requested place does not change the runner's setting, which
        // still names the missing file. The next update finds the new file through the same
        // substitution that was used before.
        QCOMPARE(f.app->freshclam_runner()->config_file.load(), std::optional<QString>(missing));

        // The next update probes with that file and hands it to the updater.
        f.update_button()->click();
        QVERIFY(f.wait_for_log(QStringLiteral("Virusdefinitioner uppdaterade")));
        // Exactly two calls, both with the new file, and none from the attempt that ended in the
        // dialog. The log line checked next shows that the configured file was tried first and
        // passed over.
        QCOMPARE(fake.calls(), (QStringList{"--version --config-file " + beside, "--config-file " + beside + " --verbose"}));
        QVERIFY(f.log_has("Konfigurationsfil hittas inte: " + missing));
    }

    // Creating "database" in the folder a request names is denied (on
    // Windows the updater's own folder): the per-user folder instead.
    void creation_falls_back_to_the_user_folder()
    {
        // The tests may run as root, for whom ordinary permission bits are no obstacle. A folder
        // is needed that refuses a new subfolder even then, and where none is found the test is
        // skipped.
        DeniedFolder denied;
        if (denied.path().isEmpty())
            QSKIP("no folder here refuses root a new folder");
        FakeUpdater fake;
        AppFixture f(fake.path());
        const QString user_dir = Settings::user_dir();
        const QString user_conf = user_dir + QStringLiteral("/freshclam.conf");
        QVERIFY(QFileInfo::exists(user_conf)); // the start-up default
        const QString beside = denied.path() + QStringLiteral("/freshclam.conf");
        f.app->freshclam_runner()->config_file = std::optional<QString>(f.work(QStringLiteral("gone.conf")));
        // Puts the request on the queue directly instead of clicking the button, because an update
        // here would offer the per-user folder and not the denied one.
        f.app->thread_handler()->get_queue()->put(QueueMessage::internal(
            MessageKind::CreateConfigNeeded,
            {{QStringLiteral("freshclam_dir"), denied.path()}, {QStringLiteral("freshclam_conf"), beside}}));
        QDialog* dialog = f.wait_for_repair_dialog();
        QVERIFY(dialog);
        QCOMPARE(part<QLabel>(dialog, "repair_path")->text(), beside);
        // Used as an index: mid(before) leaves out everything logged up to the opening of the
        // dialog, so the list below holds just what the repair itself wrote.
        const int before = f.log_lines().size();

        BoxAnswerer answerer;
        part<QPushButton>(dialog, "repair_action")->click();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Klar"));
        QVERIFY(wait_until([&] { return !f.app->repair_dialog(); }));
        // This is the last of the five lines. Waiting for it means the other four are there too
        // when the list is compared.
        QVERIFY(f.wait_for_log("freshclam kommer nu att använda: " + user_conf));
        QCOMPARE(f.log_lines().mid(before),
                 (QStringList{"Använder användarmapp på grund av behörighetsproblem: " + user_dir,
                              "Konfigurationsfil skapad: " + user_conf,
                              "VIKTIGT: Konfigurationsfilen skapades på: " + user_conf,
                              "Du behöver uppdatera freshclam sökvägen till denna fil i konfigurationen.",
                              "freshclam kommer nu att använda: " + user_conf}));
        // Unlike a creation in the requested place, the fallback switches the runner to the new
        // file, since nobody would look for it under the path that was asked for.
        QCOMPARE(f.app->freshclam_runner()->config_file.load(), std::optional<QString>(user_conf));
        // The file was already there from start-up, so this also shows that the fallback replaces
        // its content with the basic configuration.
        QCOMPARE(QString::fromUtf8(read_file(user_conf)),
                 freshclam_conf::BASIC_FRESHCLAM_CONF(user_dir + QStringLiteral("/database"), user_conf));
    }

    // A failed creation leaves the dialog open for another try.
    void a_failed_creation_keeps_the_dialog_data()
    {
        QTest::addColumn<QString>("situation");
        // With the database folder present, creating it can't be what is denied. The failure then
        // comes from writing the file, and for that the per-user folder is not used as a way out.
        QTest::newRow("database present, folder not writable") << "immutable";
        QTest::newRow("a folder where the file goes") << "folder in the way";
    }
    void a_failed_creation_keeps_the_dialog()
    {
        QFETCH(QString, situation);
        FakeUpdater fake;
        AppFixture f(fake.path());
        const QString dir = f.work(QStringLiteral("ClamAV"));
        QDir().mkpath(dir + QStringLiteral("/database"));
        const QString conf = dir + QStringLiteral("/freshclam.conf");
        // Declared after the fixture and so destroyed before it, while the temporary folders it
        // refers to still exist. It is filled after the database folder has been made, because
        // nothing can be created in an immutable folder.
        std::unique_ptr<Immutable> immutable;
        if (situation == QLatin1String("immutable")) {
            immutable = std::make_unique<Immutable>(dir);
            if (!immutable->active())
                QSKIP("this file system has no immutable flag");
        } else {
            // A folder of the file's own name makes opening it for writing fail for any user, root
            // included, and needs no support from the file system.
            QDir().mkpath(conf);
        }
        const QString user_conf = Settings::user_dir() + QStringLiteral("/freshclam.conf");
        // Compared after the failure to show that the per-user file was not touched, as a fallback
        // would have rewritten it.
        const QByteArray user_before = read_file(user_conf);

        // Returns while the dialog is open, so the test can go on to press its buttons. Here it is
        // called directly, without a request through the queue.
        f.app->show_create_config_dialog(dir, conf);
        QDialog* dialog = f.app->repair_dialog();
        QVERIFY(dialog && dialog->isVisible());
        BoxAnswerer answerer;
        part<QPushButton>(dialog, "repair_action")->click();
        QVERIFY(f.wait_for_log(QStringLiteral("Kunde inte skapa konfigurationsfil: *")));
        // No message box appears on failure. The log line is the report, and the dialog stays up
        // so the user can try again.
        QVERIFY(answerer.seen.isEmpty());
        QVERIFY(f.app->repair_dialog() && f.app->repair_dialog()->isVisible());
        QCOMPARE(read_file(user_conf), user_before);
        QVERIFY(!f.log_has(QStringLiteral("Använder användarmapp*")));
        QCOMPARE(f.colour_of(QStringLiteral("Kunde inte skapa konfigurationsfil: *")), QStringLiteral("#ef5350"));

        // "Avbryt" closes it.
        part<QPushButton>(f.app->repair_dialog(), "repair_cancel")->click();
        QVERIFY(wait_until([&] { return !f.app->repair_dialog(); }));
    }

    // The updater rejects a file without a mirror; the dialog repairs it.
    void mirror_repair_through_the_dialog_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("outcome"); // appended | already | denied
        QTest::newRow("no mirror") << QByteArray("DatabaseDirectory /db\n") << "appended";
        // The line names a mirror but is a comment, so it doesn't count as one. A search of the
        // file for the word alone would wrongly end in "already".
        QTest::newRow("mirror lines only in comments") << QByteArray("# DatabaseMirror database.clamav.net\n") << "appended";
        QTest::newRow("an active mirror") << QByteArray("DatabaseMirror database.clamav.net\n") << "already";
        QTest::newRow("a file that may not be written") << QByteArray("DatabaseDirectory /db\n") << "denied";
    }
    void mirror_repair_through_the_dialog()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, outcome);
        FakeUpdater fake;
        // Makes the version probe itself fail with the updater's complaint about mirrors. The
        // repair is therefore offered because of what the updater said, before the update run is
        // started.
        fake.set("FAKE_FRESHCLAM_VERSION_EXIT", "9");
        fake.set("FAKE_FRESHCLAM_VERSION_ERR",
                 "ERROR: No DatabaseMirror or PrivateMirror servers set in freshclam config file.\\n");
        AppFixture f(fake.path());
        // The markup in the name would vanish from the dialog if the path were shown as rich text.
        const QString conf = f.work(QStringLiteral("<b>fresh<i>clam.conf"));
        write_file(conf, content);
        std::unique_ptr<Immutable> immutable;
        if (outcome == QLatin1String("denied")) {
            // Set after the content has been written, as the flag blocks that too. It goes on the
            // file and not on its folder: the repair has to change an existing file.
            immutable = std::make_unique<Immutable>(conf);
            if (!immutable->active())
                QSKIP("this file system has no immutable flag");
        }
        f.app->freshclam_runner()->config_file = std::optional<QString>(conf);

        f.update_button()->click();
        QDialog* dialog = f.wait_for_repair_dialog();
        QVERIFY(dialog);
        QVERIFY(f.log_has(QStringLiteral("Konfigurationsfel: ERROR: No DatabaseMirror or PrivateMirror servers set in "
                                         "freshclam config file.")));
        // The long help text stays out of the log here, since the dialog deals with this
        // particular fault.
        QVERIFY(!f.log_has(QStringLiteral("KONFIGURATIONSFEL: freshclam.conf")));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Fixa freshclam.conf"));
        QVERIFY(dialog->width() >= 500 && dialog->height() >= 250);
        QCOMPARE(part<QLabel>(dialog, "repair_question")->text(),
                 QStringLiteral("freshclam.conf saknar databasservrar.\n"
                                "Vill du lägga till nödvändiga servrar automatiskt?"));
        QCOMPARE(part<QGroupBox>(dialog, "repair_path_box")->title(), QStringLiteral("Konfigurationsfil:"));
        QCOMPARE(part<QLabel>(dialog, "repair_path")->text(), conf);
        QCOMPARE(part<QLabel>(dialog, "repair_path")->textFormat(), Qt::PlainText);
        QCOMPARE(part<QPushButton>(dialog, "repair_action")->text(), QStringLiteral("Lägg till databasservrar"));
        const int before = f.log_lines().size();

        BoxAnswerer answerer;
        part<QPushButton>(dialog, "repair_action")->click();
        if (outcome == QLatin1String("denied")) {
            QVERIFY(f.wait_for_log(QStringLiteral("Kunde inte uppdatera konfiguration: *")));
            QVERIFY(answerer.seen.isEmpty());
            QVERIFY(f.app->repair_dialog() && f.app->repair_dialog()->isVisible());
            // The refused write has left the file as it was, neither cut short nor half extended.
            QCOMPARE(read_file(conf), content);
            // Escape ends it as "Avbryt" does.
            QTest::keyClick(f.app->repair_dialog(), Qt::Key_Escape);
            QVERIFY(wait_until([&] { return !f.app->repair_dialog(); }));
            return;
        }
        // The outcomes "appended" and "already" end with the same message box. They are told apart
        // by the log line and by whether the file has grown.
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Klar"));
        QCOMPARE(answerer.seen[0].text,
                 QStringLiteral("Databasservrar har lagts till!\n\nFörsök uppdatera virusdefinitioner igen."));
        QVERIFY(wait_until([&] { return !f.app->repair_dialog(); }));
        if (outcome == QLatin1String("already")) {
            QVERIFY(f.wait_for_log(QStringLiteral("Konfigurationsfilen innehåller redan DatabaseMirror-inställningar")));
            QCOMPARE(read_file(conf), content);
        } else {
            QVERIFY(f.wait_for_log("Databasservrar tillagda i: " + conf));
            // The lines are added at the end and nothing before them changes: "DatabaseDirectory
            // /db" stays the first line, and the mirror lines follow.
            QCOMPARE(read_file(conf), content + freshclam_conf::MIRROR_LINES().toUtf8());
        }
        // The repair logs exactly one line in either case, so a second message or a repeated entry
        // would show here.
        QCOMPARE(f.log_lines().size(), before + 1);
    }

    // With the real updater in /usr/bin, the missing file is looked for and
    // created in the per-user folder, and the next run is told that file.
    void the_real_updater_is_never_offered_its_system_folder()
    {
        AppFixture f(QStringLiteral("/usr/bin/freshclam"));
        const QString user_dir = Settings::user_dir();
        const QString conf = user_dir + QStringLiteral("/freshclam.conf");
        // The check is on the removal itself: it fails if start-up did not create the per-user
        // file, in which case the rest would test a different situation.
        QVERIFY(QFile::remove(conf));
        f.update_button()->click();
        QDialog* dialog = f.wait_for_repair_dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Skapa freshclam.conf"));
        QCOMPARE(part<QLabel>(dialog, "repair_path")->text(), conf);
        QVERIFY(f.log_has("Konfigurationsfil saknas: " + conf));
        // The whole log is searched, so a mention of the system folder in the help text would be
        // caught as well as one in the warning.
        QVERIFY(!f.log_has(QStringLiteral("*/usr/bin/freshclam.conf*")));
        QVERIFY(!f.log_has(QStringLiteral("*/usr/bin/database*")));

        BoxAnswerer answerer;
        part<QPushButton>(dialog, "repair_action")->click();
        QCOMPARE(answerer.seen.size(), 1);
        QVERIFY(wait_until([&] { return !f.app->repair_dialog(); }));
        QCOMPARE(QString::fromUtf8(read_file(conf)),
                 freshclam_conf::BASIC_FRESHCLAM_CONF(user_dir + QStringLiteral("/database"), conf));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/usr/bin/freshclam.conf")));

        // The next run names the per-user file; it is stopped once it has.
        append_file(conf, LOOPBACK_ONLY);
        open_for_the_updater_user(f.env.home());
        // A disabled button ignores click(), so the first attempt has to be completely over before
        // the second can be started.
        QVERIFY(wait_until([&] { return f.at_rest(); }));
        const int before = f.log_lines().size();
        f.update_button()->click();
        QVERIFY(f.wait_for_log(UPDATING, 60'000));
        QVERIFY(f.wait_for_log("Använder konfigurationsfil: " + conf, 60'000));
        // The same stop command that ends a scan ends an update. The test needs the run to begin
        // with the right file, not to finish.
        f.app->stop_scan();
        QVERIFY(wait_until([&] { return f.at_rest(); }, 60'000));
        const QStringList run = f.log_lines().mid(before);
        const qsizetype status_at = run.indexOf(UPDATING);
        QVERIFY(status_at >= 0);
        // The file is also named before the probe, so the line directly after the status line is
        // the one that belongs to the run. value() gives an empty string when there is no such
        // line, which fails the comparison instead of reading past the end.
        QCOMPARE(run.value(status_at + 1), "Använder konfigurationsfil: " + conf);
    }

    // The real updater accepts a file whose mirror line is commented out
    // when probed, and fails only when it runs: the pre-flight check offers
    // the mirror repair instead, and after it the run gets past the mirror.
    void the_mirror_repair_with_the_real_updater()
    {
        AppFixture f(QStringLiteral("/usr/bin/freshclam"));
        open_for_the_updater_user(f.env.home());
        const QString conf = f.app->settings().get_freshclam_config_path();
        QString text = freshclam_conf::DEFAULT_FRESHCLAM_CONF(f.app->settings().get_database_dir(), conf);
        // The leading line break limits the change to lines that begin with the keyword:
        // "DatabaseMirror x" becomes "# DatabaseMirror x", while a line that is already a comment
        // is left alone.
        text.replace(QStringLiteral("\nDatabaseMirror "), QStringLiteral("\n# DatabaseMirror "));
        // DatabaseOwner names the user freshclam changes to when it is started by root. Set to
        // root, it keeps the rights it was started with.
        write_file(conf, text.toUtf8() + "DatabaseOwner root\n" + LOOPBACK_ONLY);

        f.update_button()->click();
        QDialog* dialog = f.wait_for_repair_dialog(60'000);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Fixa freshclam.conf"));
        QCOMPARE(part<QLabel>(dialog, "repair_path")->text(), conf);
        // The version line shows that the probe succeeded with this file, so the message checked
        // next comes from the program's own reading of the configuration.
        QVERIFY(f.log_has(QStringLiteral("freshclam version: ClamAV 1.*")));
        QVERIFY(f.log_has("Konfigurationsfel: " + conf + " anger ingen aktiv DatabaseMirror eller PrivateMirror"));
        QCOMPARE(f.colour_of(QStringLiteral("Konfigurationsfel: *")), QStringLiteral("#ef5350"));
        // Without this line the update run has not begun: the check held it back.
        QVERIFY(!f.log_has(UPDATING));
        QVERIFY(wait_until([&] { return f.at_rest(); }));

        BoxAnswerer answerer;
        part<QPushButton>(dialog, "repair_action")->click();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].text,
                 QStringLiteral("Databasservrar har lagts till!\n\nFörsök uppdatera virusdefinitioner igen."));
        QVERIFY(wait_until([&] { return !f.app->repair_dialog(); }));
        QVERIFY(f.wait_for_log("Databasservrar tillagda i: " + conf));

        // Offline, the next run fails for want of a network, not of a mirror.
        const int before = f.log_lines().size();
        f.update_button()->click();
        QVERIFY(f.wait_for_log(QStringLiteral("Uppdatering misslyckades (kod: *)"), 300'000));
        QVERIFY(wait_until([&] { return f.at_rest(); }));
        const QStringList run = f.log_lines().mid(before);
        QVERIFY(run.contains(UPDATING));
        // Looks at the second run alone. The lines of the first attempt mention the missing mirror
        // by design and would make a search of the whole log fail.
        for (const QString& line : run)
            QVERIFY2(!line.contains(QLatin1String("No DatabaseMirror or PrivateMirror")), qPrintable(line));
        // 9 is the exit code the fake updater gives with its message about missing mirrors. Any
        // other failure is acceptable here, as the test has no network.
        QVERIFY2(!run.last().endsWith(QLatin1String("(kod: 9)")), qPrintable(run.last()));
        QVERIFY(f.log_has(QStringLiteral("[ts] ERROR: *HTTP GET failed*")) || f.log_has(QStringLiteral("*connect*")));
        // A failure to connect is not something the repair dialogs can help with, so none is
        // offered.
        QVERIFY(!f.app->repair_dialog());
    }

    void switching_the_updaters_file_data()
    {
        QTest::addColumn<bool>("with_runner");
        QTest::newRow("with an updater runner") << true;
        QTest::newRow("without one") << false;
    }
    void switching_the_updaters_file()
    {
        QFETCH(bool, with_runner);
        FakeUpdater fake;
        AppFixture f(fake.path());
        if (!with_runner)
            f.app->set_freshclam_runner(nullptr);
        // No file is created under this name, so the switch is seen to work on the path alone. The
        // markup in it has to reach the log unchanged.
        const QString target = f.work(QStringLiteral("new <i>freshclam<b>.conf"));
        f.app->thread_handler()->get_queue()->put(
            QueueMessage::internal(MessageKind::UpdateFreshclamConfig, {{QStringLiteral("new_config_path"), target}}));
        if (with_runner) {
            QVERIFY(f.wait_for_log("freshclam kommer nu att använda: " + target));
            QCOMPARE(f.app->freshclam_runner()->config_file.load(), std::optional<QString>(target));
            QCOMPARE(f.log_lines(), QStringList{"freshclam kommer nu att använda: " + target});
        } else {
            // An empty queue means that the message has been taken, not that its handling has left
            // no trace. The extra 300 ms let a line that should not be there appear.
            QVERIFY(wait_until([&] { return f.app->thread_handler()->get_queue()->empty(); }));
            wait_until([] { return false; }, 300);
            QCOMPARE(f.log_lines(), QStringList{});
        }
        // Not saved: the settings still name their own file.
        QVERIFY(f.app->settings().get_freshclam_config_path() != target);
    }

    // The real updater, offline, through the window.
    void the_real_updater_offline_in_the_window()
    {
        AppFixture f(QStringLiteral("/usr/bin/freshclam"));
        open_for_the_updater_user(f.env.home());
        append_file(f.app->settings().get_freshclam_config_path(), LOOPBACK_ONLY);
        QVERIFY(f.app->freshclam_runner());
        f.update_button()->click();
        // The updater's lines show while it runs.
        QVERIFY(f.wait_for_log(QStringLiteral("[ts] *"), 60'000));
        // The first lines are visible while the process is still running, so the output is passed
        // on as it comes and not collected until the end.
        QVERIFY(f.app->freshclam_runner()->is_active());
        QVERIFY(f.wait_for_log(QStringLiteral("Uppdatering misslyckades (kod: *)"), 300'000));
        QVERIFY(wait_until([&] { return f.at_rest(); }));
        QCOMPARE(f.colour_of(QStringLiteral("[ts] ERROR: *")), QStringLiteral("#ef5350"));
        QCOMPARE(f.colour_of(QStringLiteral("[ts] WARNING: *")), QStringLiteral("#ffa726"));
        QCOMPARE(f.colour_of(QStringLiteral("Uppdatering misslyckades (kod: *)")), QStringLiteral("#ef5350"));
        QVERIFY(!f.log_has(QStringLiteral("Uppdatering misslyckades (kod: 0)")));
        // Waits for the status text separately, because the log line and the idle state don't
        // guarantee that the status line has been set yet.
        QVERIFY(wait_until([&] { return f.status_line()->text() == QStringLiteral("Status: Uppdatering misslyckades"); }));
    }

    // Signatures fetched by the program's update are the ones its scans use,
    // in the folder the configuration names.
    void a_real_update_then_a_scan_finds_the_new_signature_data()
    {
        QTest::addColumn<bool>("other_folder");
        QTest::newRow("the per-user folder") << false;
        QTest::newRow("another DatabaseDirectory") << true;
    }
    void a_real_update_then_a_scan_finds_the_new_signature()
    {
        QFETCH(bool, other_folder);
        QTemporaryDir served;
        // The signature file has to be in place before the update asks the server for it. The
        // folder is declared before the server and so is removed after it.
        write_signature_db(served.path());
        LoopbackServer server(served.path());
        QVERIFY2(server.port() > 0, "the loopback HTTP server did not start");
        AppFixture f(QStringLiteral("/usr/bin/freshclam"));
        const QString conf = f.app->settings().get_freshclam_config_path();
        // In the second row the folder lies outside the per-user one and has a space in its name,
        // so the path has to survive being written to the configuration and passed to the scanner.
        const QString database = other_folder ? f.work(QStringLiteral("fetched signatures")) : f.app->settings().get_database_dir();
        QDir().mkpath(database);
        write_file(conf, loopback_config(database, Settings::user_dir(), server.url(QStringLiteral("test.ndb"))).toUtf8());
        f.update_button()->click();
        QVERIFY(f.wait_for_log(QStringLiteral("Virusdefinitioner uppdaterade"), 120'000));
        QVERIFY(f.log_has(QStringLiteral("[ts] *test.ndb updated*")));
        QVERIFY(wait_until([&] { return f.at_rest(); }));

        const QString target = f.work(QStringLiteral("to scan"));
        QDir().mkpath(target);
        // The marker sits between other bytes, so the signature has to match inside the file and
        // not just a file that equals it.
        write_file(target + QStringLiteral("/sample.bin"), "x " + marker() + " y");
        f.app->set_current_target(target);
        f.app->start_scan();
        // The name of the fetched signature in this line ties the find to the update that was just
        // made, not to definitions installed on the machine.
        QVERIFY(f.wait_for_log("[ts] INFECTED: " + target + "/sample.bin - " + reported_signature(), 120'000));
        QVERIFY(QFileInfo::exists(database + QStringLiteral("/test.ndb")));
        // Works for both rows: with the per-user folder the file is expected there (true), with
        // another folder it must be missing there (false). In the second case the find can't have
        // come from the per-user folder.
        QCOMPARE(QFileInfo::exists(f.app->settings().get_database_dir() + QStringLiteral("/test.ndb")), !other_folder);
    }

    // A repair that put the configuration elsewhere: the scanner follows it.
    void the_scanner_follows_a_moved_configuration()
    {
        FakeUpdater fake;
        AppFixture f(fake.path());
        const QString elsewhere = f.work(QStringLiteral("elsewhere"));
        write_signature_db(elsewhere + QStringLiteral("/database"));
        const QString conf = elsewhere + QStringLiteral("/freshclam.conf");
        write_file(conf, "DatabaseDirectory " + (elsewhere + QStringLiteral("/database")).toUtf8() + "\nDatabaseMirror x\n");
        // An empty result stands for having no signature folder of its own to use. It is checked
        // first so that the later change can be put down to the message.
        QCOMPARE(f.app->clamav_runner()->_signature_dir(), QString()); // nothing in the per-user folder yet
        f.app->thread_handler()->get_queue()->put(
            QueueMessage::internal(MessageKind::UpdateFreshclamConfig, {{QStringLiteral("new_config_path"), conf}}));
        // The message is about the updater's file, yet the scanner's folder changes with it: it is
        // taken from the DatabaseDirectory line of the file now in use.
        QVERIFY(wait_until([&] { return f.app->clamav_runner()->_signature_dir() == elsewhere + QStringLiteral("/database"); }));
    }

    void closing_during_an_update_leaves_no_updater_running()
    {
        // Uses the program's own main function instead of the fixture, because what is tested is
        // how the program ends, including leaving its event loop. The temporary folders therefore
        // have to be set up here.
        TempEnvironment env;
        FakeUpdater fake;
        const QString pid_file = env.work() + QStringLiteral("/updater.pid");
        fake.set("FAKE_FRESHCLAM_PID_FILE", pid_file.toUtf8());
        fake.set("FAKE_FRESHCLAM_OUT", "ClamAV update process started\\n");
        // Far longer than the rest of the test takes, so an updater that is gone at the end was
        // stopped by the closing and did not finish by itself.
        fake.set("FAKE_FRESHCLAM_SLEEP", "120");
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{QStringLiteral("/usr/bin/clamscan"), fake.path()};
        options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR);
        // These are captured by reference in the callbacks below and read after the program's main
        // function has returned, so they live outside it.
        qint64 pid = 0;
        QElapsedTimer since_close;
        bool running_when_gone = false;
        const int status = talvik_main(*qApp, options, [&](ClamAVScannerApp& app) {
            app.update_database();
            // The window goes while the update and its updater still run.
            QObject::connect(app.root(), &QObject::destroyed, [&app, &pid, &running_when_gone] {
                // Sampled at the moment the window is destroyed. Had closing waited for the update
                // to end, the runner would be idle or the process gone by now, and this would stay
                // false.
                running_when_gone = app.freshclam_runner()->is_active() && pid_alive(pid);
            });
            // A child of the window, so it is destroyed with it and can't fire afterwards.
            auto* poll = new QTimer(app.root());
            QObject::connect(poll, &QTimer::timeout, app.root(), [&app, &pid, &since_close, pid_file] {
                pid = read_pid(pid_file);
                // The number shows that the process has really started, as it is the updater that
                // leaves the file. The elapsed timer is invalid until it is started, so close() is
                // called once although this repeats every 20 ms.
                if (pid > 0 && app.freshclam_runner()->is_active() && !since_close.isValid()) {
                    since_close.start();
                    app.root()->close();
                }
            });
            poll->start(20);
        });
        QCOMPARE(status, 0);
        QVERIFY(pid > 0);
        QVERIFY(since_close.isValid());
        // For information: the time is printed but not judged, as it varies with the machine.
        qInfo("the program ended %lld ms after the close", since_close.elapsed());
        QVERIFY2(running_when_gone, "closing waited for the update");
        // The process may still be on its way out when the program returns, so it is given up to
        // two seconds, a small part of the 120 it was told to wait.
        QVERIFY(wait_until([&] { return !pid_alive(pid); }, 2'000));
    }
};

// Supplies main() with a QApplication, which the closing test passes on through qApp, and runs the
// slots of the class. The include after it is needed because a class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_MAIN(TestUpdateRepair)
#include "test_update_repair.moc"
