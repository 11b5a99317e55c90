// The schedule window over a stand-in systemctl, and over this machine's
// real one where no user manager answers; the line at start that tells the
// last scan and the next scheduled runs.
#include "gui/app.h"
#include "gui/schedule_dialog.h"
#include "gui/settings_dialog.h"
#include "history/history_store.h"
#include "schedule/scheduler.h"
#include "support/gui_support.h"
#include "support/scan_support.h"
#include "support/unit_words.h"
#include "support/update_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

using namespace scan_support;

namespace {

// The same string goes to the schedule window, to the unit and task definitions and to the
// processes started here, so a command read back from a unit can be compared with it word for
// word.
const QString PROGRAM = QStringLiteral(TALVIK_PROGRAM);

// Looks a child up by type and object name, at any depth below the dialog. A missing part ends the
// whole test program through qFatal, so callers use the result without a null check; a test that
// wants an ordinary failure instead calls findChild itself.
template <class W>
W* part(QWidget* dialog, const char* name)
{
    auto* w = dialog->findChild<W*>(QString::fromLatin1(name));
    if (!w)
        qFatal("no %s in the dialog", name);
    return w;
}

// Asks the systemctl found on PATH, so the answer is only about the real machine while
// fake_systemctl() has not been called. A missing tool, one that cannot be started and one that
// exits with another code than 0 all count as no manager.
bool user_manager_answers()
{
    if (QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty())
        return false;
    return QProcess::execute(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("show-environment")}) == 0;
}

}

// Each test drives the real dialogs by the object names of their parts, then checks what came out
// on the other side: unit files, config.json, the log widget, the history, or the output of a
// program that was started. QtTest calls init() and cleanup() around every test function and every
// data row, so no row sees the files of another. Tests that need a schedule to be possible call
// fake_systemctl() before they build a dialog or the main window.
class TestScheduleWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnvironment> env_;
    // Made after env_ and released before it, so the changed variables never outlive the temporary
    // folders they point into.
    std::unique_ptr<ScopedEnv> vars_;

    // Puts a shell script named systemctl first on PATH. It notes its arguments in calls.txt and
    // succeeds whatever it is asked. The command is the second argument, after --user: "--user
    // show x.timer" prints a time in epoch seconds, while "--user show-environment" does not match
    // the pattern "show" and prints nothing, yet still exits with 0.
    void fake_systemctl()
    {
        const QString dir = env_->home() + QStringLiteral("/bin");
        QDir().mkpath(dir);
        write_script(dir, QStringLiteral("systemctl"),
                     QStringLiteral("#!/bin/sh\n"
                                    "echo \"$*\" >> \"$HOME/calls.txt\"\n"
                                    "case \"$2\" in show) echo @1893456000;; esac\n"
                                    "exit 0\n"));
        // The old PATH stays behind the new folder, so the other tools the tests start, such as
        // systemd-analyze and those the script itself uses, are still found.
        vars_->set("PATH", (dir + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
    }

    // Each call builds a new object and loads the stored configuration into it. A second call
    // within a test therefore shows what was really saved, not what an earlier object still holds
    // in memory.
    std::unique_ptr<Settings> settings()
    {
        auto s = std::make_unique<Settings>(Settings::StandardPaths{QStringLiteral("/usr/bin/clamscan"),
                                                                    QStringLiteral("/usr/bin/freshclam")});
        s->load_config();
        return s;
    }

private slots:
    void init()
    {
        env_ = std::make_unique<TempEnvironment>();
        vars_ = std::make_unique<ScopedEnv>();
        // A value from the session running the tests would name a configuration folder outside the
        // temporary home; without it, programs that follow the XDG convention fall back to .config
        // under the home folder.
        vars_->unset("XDG_CONFIG_HOME");
    }
    // Runs also after a failed check, which only returns from the test function. The order is the
    // reverse of init().
    void cleanup()
    {
        vars_.reset();
        env_.reset();
    }

    // The choices of the form become units that systemd accepts, and
    // config.json keeps them for the next time the window opens.
    void saved_schedule_installed_and_kept()
    {
        fake_systemctl();
        // The space in the name matters: unless the path is quoted in the unit, systemd would
        // split it into two arguments.
        const QString folder = env_->home() + QStringLiteral("/Mina filer");
        QDir().mkpath(folder);
        auto s = settings();
        auto* dialog = new ScheduleDialog(*s, PROGRAM, env_->home(), {});
        // Answers in place of a folder picker, so the click on the add button below gets its
        // folder at once. The lambda holds a reference to a local, as does the one for warnings,
        // so the dialog must be gone before the function ends.
        dialog->choose_folder = [&](const QString&) { return std::optional<QString>(folder); };
        QStringList warnings;
        dialog->warn = [&](const QString& text) { warnings << text; };
        dialog->show();
        QVERIFY(dialog->unavailable().isEmpty());
        QVERIFY(part<QCheckBox>(dialog, "catch_up")->isChecked());
        QVERIFY(!part<QComboBox>(dialog, "scan_target")->isEnabled());

        part<QCheckBox>(dialog, "scan_enabled")->setChecked(true);
        part<QComboBox>(dialog, "scan_target")->setCurrentIndex(2); // chosen folders
        // No folder yet: refused, nothing written.
        part<QPushButton>(dialog, "schedule_save")->click();
        // The list must hold exactly this one text, and the units' folder must not exist yet: the
        // form is checked before anything is written.
        QCOMPARE(warnings, QStringList{QStringLiteral("Välj minst en mapp att skanna")});
        QVERIFY(!QFileInfo::exists(scheduler::job_location()));

        part<QPushButton>(dialog, "scan_add_folder")->click();
        QCOMPARE(part<QListWidget>(dialog, "scan_folders")->count(), 1);
        part<QComboBox>(dialog, "scan_repeat")->setCurrentIndex(1);
        QVERIFY(part<QComboBox>(dialog, "scan_weekday")->isEnabled());
        // The box counts from Monday at 0, while the stored weekday counts from 1: index 4 becomes
        // "Fri" in the timer and 5 in the form read back at the end.
        part<QComboBox>(dialog, "scan_weekday")->setCurrentIndex(4); // Friday
        part<QTimeEdit>(dialog, "scan_time")->setTime(QTime(3, 15));
        part<QCheckBox>(dialog, "update_enabled")->setChecked(true);
        QVERIFY(!part<QTimeEdit>(dialog, "update_time")->isEnabled()); // every few hours
        part<QComboBox>(dialog, "update_hours")->setCurrentIndex(5);   // every eighth hour
        part<QCheckBox>(dialog, "catch_up")->setChecked(false);
        part<QPushButton>(dialog, "schedule_save")->click();
        // Still the one warning from the refused attempt, so this second save went through without
        // a complaint.
        QCOMPARE(warnings.size(), 1);

        const QString units = scheduler::job_location();
        const QString timer = QString::fromUtf8(read_file(units + QStringLiteral("/talvik-antivirus-scan.timer")));
        // The line breaks on both sides make this match a whole line, so neither a longer value
        // nor a key that merely ends in the same words would pass.
        QVERIFY2(timer.contains(QStringLiteral("\nOnCalendar=Fri *-*-* 03:15:00\n")), qPrintable(timer));
        QVERIFY(timer.contains(QStringLiteral("\nPersistent=false\n")));
        const QString service = QString::fromUtf8(read_file(units + QStringLiteral("/talvik-antivirus-scan.service")));
        // The "--" ends the options, so a folder whose name begins with a dash is still read as a
        // folder. Each word has its own quotes, which keeps "Mina filer" together.
        QVERIFY2(service.contains(QStringLiteral("ExecStart=\"%1\" \"--headless\" \"--scheduled\" \"--scan\" \"--\" \"%2\"\n")
                                      .arg(PROGRAM, folder)),
                 qPrintable(service));
        // Index 5 of the hours box stands for 8: the value 00/8 starts at hour 0 and steps by 8,
        // which gives runs at 00:00, 08:00 and 16:00.
        QVERIFY(QString::fromUtf8(read_file(units + QStringLiteral("/talvik-antivirus-update.timer")))
                    .contains(QStringLiteral("\nOnCalendar=*-*-* 00/8:00:00\n")));
        // The window's files, as systemd's user manager would read them.
        QTemporaryDir runtime;
        QProcess verify;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Gives the check a runtime folder of its own, so it neither needs nor touches that of a
        // logged-in session.
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        verify.setProcessEnvironment(e);
        verify.setProcessChannelMode(QProcess::MergedChannels);
        // entryList() returns bare file names, and replacing the empty match at "^" puts the
        // folder in front of each. The member call binds tighter than the plus, so only the file
        // names get the prefix and "--user" and "verify" stay as they are.
        verify.start(QStringLiteral("systemd-analyze"), QStringList{QStringLiteral("--user"), QStringLiteral("verify")}
                                                           + QDir(units).entryList({QStringLiteral("*.timer"),
                                                                                    QStringLiteral("*.service")})
                                                                 .replaceInStrings(QRegularExpression(QStringLiteral("^")), units + QLatin1Char('/')));
        QVERIFY(verify.waitForFinished(120'000));
        QVERIFY2(verify.exitCode() == 0, verify.readAll().constData());
        // The time the manager reports is shown.
        const QString next = schedule::when_text(QDateTime::fromSecsSinceEpoch(1893456000), QDateTime::currentDateTime());
        QVERIFY2(part<QLabel>(dialog, "schedule_next_runs")->text().contains(QStringLiteral("Nästa skanning: ") + next),
                 qPrintable(part<QLabel>(dialog, "schedule_next_runs")->text()));
        delete dialog;

        // Opened again, the window shows what was saved.
        auto again = settings();
        // Works on settings loaded anew, so the values compared below have made the whole way from
        // the form through the stored file and back into a form.
        auto* reopened = new ScheduleDialog(*again, PROGRAM, env_->home(), {});
        QCOMPARE(reopened->form(), Schedule::stored(*again));
        QCOMPARE(reopened->form().scan.folders, QStringList{folder});
        QCOMPARE(reopened->form().scan.weekday, 5);
        QCOMPARE(reopened->form().update.hours, 8);
        QVERIFY(!reopened->form().catch_up);
        delete reopened;
    }

    // The time fields take a time as it is typed into them, whichever way
    // the field got the keyboard: what is typed is what is saved.
    void typed_times_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how"); // "tab": reached by Tab; "click": clicked into; "select": all selected first
        QTest::addColumn<QTime>("time");
        // Three ways of reaching the field times six spellings make 18 rows. QtTest stores a const
        // char* value as a QString, which is why the plain literals fit the QString columns.
        for (const char* how : {"tab", "click", "select"}) {
            QTest::addRow("03:30, %s", how) << "03:30" << how << QTime(3, 30);
            QTest::addRow("3:30, %s", how) << "3:30" << how << QTime(3, 30);
            QTest::addRow("0330, %s", how) << "0330" << how << QTime(3, 30);
            QTest::addRow("23:05, %s", how) << "23:05" << how << QTime(23, 5);
            QTest::addRow("00:00, %s", how) << "00:00" << how << QTime(0, 0);
            QTest::addRow("12:45, %s", how) << "12:45" << how << QTime(12, 45);
        }
    }
    void typed_times()
    {
        QFETCH(QString, typed);
        QFETCH(QString, how);
        QFETCH(QTime, time);
        fake_systemctl();
        auto s = settings();
        auto* dialog = new ScheduleDialog(*s, PROGRAM, env_->home(), {});
        dialog->show();
        // Focus and mouse events need a window that is really on screen, so typing has to wait for
        // this.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        part<QCheckBox>(dialog, "scan_enabled")->setChecked(true);
        auto* field = part<QTimeEdit>(dialog, "scan_time");
        // A start value that no row expects, so a field that ignored the keys could not pass. It
        // is set after the box above is ticked, since the field has to be enabled to take keys.
        field->setTime(QTime(11, 0));
        QVERIFY(field->isEnabled());
        if (how == QLatin1String("tab")) {
            // No Tab key is sent: the focus reason alone tells the field how it was reached, and
            // Qt's spin boxes treat arrival by Tab differently from a click.
            field->setFocus(Qt::TabFocusReason);
        } else {
            // Six pixels from the left edge and at half height lands on the hour digits, away from
            // the arrow buttons at the other end.
            QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(6, field->height() / 2));
            if (how == QLatin1String("select"))
                QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        }
        QTest::keyClicks(field, typed);
        // Checked once while the field still has the keyboard and again after it has lost it,
        // because an editor may interpret its text anew when focus leaves.
        QCOMPARE(field->time(), time);
        // Leaving the field keeps it.
        field->clearFocus();
        QCOMPARE(field->time(), time);
        delete dialog;
    }

    // Runs against the real systemctl, so it is skipped where a user manager answers. Elsewhere
    // the form must be disabled and must explain why.
    void no_user_manager_offers_nothing()
    {
        if (user_manager_answers())
            QSKIP("a systemd user instance answers here");
        auto s = settings();
        auto* dialog = new ScheduleDialog(*s, PROGRAM, env_->home(), {});
        QStringList warnings;
        dialog->warn = [&](const QString& text) { warnings << text; };
        dialog->show();
        // Looked up directly, not through part(), so a missing label fails this test alone instead
        // of ending the program.
        const auto* message = dialog->findChild<QLabel*>(QStringLiteral("schedule_unavailable"));
        QVERIFY(message);
        QVERIFY2(message->text().startsWith(QStringLiteral("Schemaläggning är inte möjlig här: ")), qPrintable(message->text()));
        QVERIFY(!part<QCheckBox>(dialog, "scan_enabled")->isEnabled());
        QVERIFY(!part<QPushButton>(dialog, "schedule_save")->isVisible());
        // The button is hidden, so save() is called directly: it must refuse by itself, warn with
        // the very text of the label, and leave both the units' folder and the stored schedule
        // untouched.
        QVERIFY(!dialog->save());
        QCOMPARE(warnings, QStringList{message->text()});
        QVERIFY(!QFileInfo::exists(scheduler::job_location()));
        QVERIFY(Schedule::stored(*s) == Schedule());
        delete dialog;
    }

    // The header menu opens the window; the start-up line tells the last
    // scan from the history and what is scheduled.
    void from_the_main_window()
    {
        fake_systemctl();
        write_file(env_->work() + QStringLiteral("/config.json"), R"({"scan_engine": "clamscan"})");
        // One finished folder scan with one detection, which the start-up line must tell as
        // "mappskanning", "klar" and "1 hot". It has to be in the history before the application
        // is built, as the line is told at start.
        history::RunRecord run;
        run.id = history::new_run_id();
        run.kind = history::RunKind::FolderScan;
        run.origin = history::Origin::Schedule;
        run.started = QDateTime::currentDateTimeUtc().addSecs(-60);
        run.ended = QDateTime::currentDateTimeUtc();
        run.outcome = history::Outcome::Done;
        run.detections = {history::Detection{file_ops::NativePath::from_qstring(QStringLiteral("/x/bad")),
                                             QStringLiteral("Sig"), {}, {}}};
        QDir().mkpath(Settings::user_dir());
        QVERIFY(history::HistoryStore(history::HistoryStore::default_folder()).append(run));

        auto* root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{QStringLiteral("/usr/bin/clamscan"), QStringLiteral("/usr/bin/freshclam")};
        options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR);
        auto app = std::make_unique<ClamAVScannerApp>(root, options);
        root->show();
        // Handles what is queued for the window now, so the log widget has the line when it is
        // read.
        app->thread_handler()->poll_queue();
        const QString expected = QStringLiteral("Senaste skanning: mappskanning %1, klar, 1 hot — nästa schemalagda: ingen")
                                     .arg(schedule::when_text(run.ended, QDateTime::currentDateTime()));
        QVERIFY2(main_window::log_text(root)->toPlainText().contains(expected),
                 qPrintable(main_window::log_text(root)->toPlainText()));

        QAction* entry = nullptr;
        for (QAction* a : root->header_actions())
            if (a->text() == QStringLiteral("Schemaläggning…"))
                entry = a;
        QVERIFY(entry);
        entry->trigger();
        QVERIFY(app->schedule_dialog());
        auto* dialog = qobject_cast<ScheduleDialog*>(app->schedule_dialog());
        QVERIFY(dialog);
        QCOMPARE(part<QLabel>(dialog, "schedule_glance")->text(), expected);

        // Saved, the line is told again with the next runs.
        part<QCheckBox>(dialog, "scan_enabled")->setChecked(true);
        QVERIFY(dialog->save());
        // The save queues a new line for the log; it has to be handled before the log is read.
        // Only the scan was switched on, so the text ends with the scan's time.
        app->thread_handler()->poll_queue();
        const QString next = schedule::when_text(QDateTime::fromSecsSinceEpoch(1893456000), QDateTime::currentDateTime());
        QVERIFY(part<QLabel>(dialog, "schedule_glance")->text().endsWith(QStringLiteral("nästa schemalagda: skanning ") + next));
        QVERIFY(main_window::log_text(root)->toPlainText().contains(QStringLiteral("nästa schemalagda: skanning ") + next));
        // The application was built on the main window's pointer, so it goes first and the window
        // after it.
        app.reset();
        delete root;
    }

    // A setting saved in the window holds for every run started for the
    // same folder: a run without a window from the same terminal folder,
    // the command of the systemd unit the schedule window writes (in its
    // WorkingDirectory=), and the Windows task's command in its start
    // folder, as the task's definition holds them.
    void saved_setting_holds_for_every_way_of_running_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("way");
        for (const char* setting : {"exclusion", "size limit"})
            for (const char* way : {"terminal", "systemd unit", "windows task"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(setting), QLatin1String(way))))
                    << QString::fromLatin1(setting) << QString::fromLatin1(way);
    }
    // Saves one setting in the settings window and a schedule in the schedule window, then takes
    // the command and start folder from the chosen way of running. The branches only fill in
    // command and folder; the run and its checks are the same for all three ways.
    void saved_setting_holds_for_every_way_of_running()
    {
        QFETCH(QString, setting);
        QFETCH(QString, way);
        fake_systemctl();
        write_signature_db(Settings::default_database_dir());
        // The window as a terminal starts it, in the folder it works in.
        write_file(env_->work() + QStringLiteral("/config.json"), R"({"scan_engine": "clamscan"})");
        const QString tree = env_->home() + QStringLiteral("/tree");
        QDir().mkpath(tree);
        const QString found = tree + QStringLiteral("/hit.txt");
        write_file(found, marker() + "\n");
        const bool exclusion = setting == QLatin1String("exclusion");
        const QString skipped = tree + (exclusion ? QStringLiteral("/image.iso") : QStringLiteral("/big.bin"));
        // Both files carry the marker, so only the saved setting can keep this one out of the
        // findings. For the size limit the marker comes first and 2 MiB of zeros follow, which
        // puts the file over the limit of 1 entered below.
        write_file(skipped, marker() + (exclusion ? QByteArray("\n") : QByteArray(2 * 1024 * 1024, '\0')));

        auto s = settings();
        {
            // Works on the same settings object as the schedule window further down and is closed
            // before that one is built, so the schedule is saved on top of the new setting.
            SettingsDialog window(*s, s->get_scan_settings(), FalseAlarms(env_->home() + QStringLiteral("/false_alarms.json")),
                                  env_->home() + QStringLiteral("/quarantine"), ScanEngine::Clamscan);
            if (exclusion) {
                part<QLineEdit>(&window, "settings_exclude_entry")->setText(QStringLiteral("*.iso"));
                QVERIFY(window.add_exclusion());
            } else {
                part<QLineEdit>(&window, "settings_max_file")->setText(QStringLiteral("1"));
            }
            QVERIFY(window.save());
        }
        // The same window's schedule: a scan of the tree.
        Schedule scheduled;
        {
            auto* dialog = new ScheduleDialog(*s, PROGRAM, env_->home(), {});
            dialog->choose_folder = [&](const QString&) { return std::optional<QString>(tree); };
            QStringList warnings;
            dialog->warn = [&](const QString& text) { warnings << text; };
            part<QCheckBox>(dialog, "scan_enabled")->setChecked(true);
            part<QComboBox>(dialog, "scan_target")->setCurrentIndex(2); // chosen folders
            part<QPushButton>(dialog, "scan_add_folder")->click();
            // The result and the form are copied out and the dialog deleted before the check, so a
            // refused save does not leave the dialog behind.
            const bool saved = dialog->save();
            scheduled = dialog->form();
            delete dialog;
            QVERIFY2(saved, qPrintable(warnings.join(QLatin1Char('\n'))));
        }

        QStringList command;
        QString folder;
        if (way == QLatin1String("terminal")) {
            command = QStringList{PROGRAM, QStringLiteral("--headless"), QStringLiteral("--scan"), tree};
            folder = env_->work();
        } else if (way == QLatin1String("systemd unit")) {
            const QString service =
                QString::fromUtf8(read_file(scheduler::job_location() + QStringLiteral("/talvik-antivirus-scan.service")));
            for (const QString& line : service.split(QLatin1Char('\n'))) {
                // 17 is the length of "WorkingDirectory=" and 10 that of "ExecStart=". systemd
                // reads "%" as the start of a specifier, so a literal one is doubled in the unit:
                // "/a/50%%" means the folder "/a/50%".
                if (line.startsWith(QLatin1String("WorkingDirectory=")))
                    folder = line.mid(17).replace(QStringLiteral("%%"), QStringLiteral("%"));
                if (line.startsWith(QLatin1String("ExecStart=")))
                    command = unit_words::systemd_words(line.mid(10));
            }
        } else {
            const QString xml = schedule::task_xml(scheduled, schedule::Job::Scan, PROGRAM, env_->home(), s->folder(),
                                                   QDate::currentDate());
            // Returns the text between the first opening tag of that name and its closing tag,
            // with the XML escapes undone. "&amp;" must come last: "&amp;lt;" then ends as "&lt;",
            // whereas undoing it first would go on to produce "<".
            const auto element = [&xml](const QString& name) {
                const QString open = QLatin1Char('<') + name + QLatin1Char('>');
                const qsizetype from = xml.indexOf(open) + open.size();
                return QString(xml.mid(from, xml.indexOf(QStringLiteral("</") + name) - from))
                    .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
                    .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                    .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                    .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
            };
            // The task's paths are Windows paths; here they map back by their separators.
            const auto here = [](QString path) { return path.replace(QLatin1Char('\\'), QLatin1Char('/')); };
            folder = here(element(QStringLiteral("WorkingDirectory")));
            command << here(element(QStringLiteral("Command")));
            // The order matters here: the argument line is split into words by the Windows rules,
            // each word is then decoded, and only after that are its backslashes turned, since
            // until then a backslash can be part of the quoting.
            for (const QString& word : unit_words::windows_words(element(QStringLiteral("Arguments"))))
                command << here(schedule::from_task_argument(word));
        }
        // The empty case is ruled out first because QDir takes an empty path as the current
        // folder. Canonical paths are compared so that a symbolic link on the way to the temporary
        // folder makes no difference.
        QVERIFY2(!folder.isEmpty() && QDir(folder).canonicalPath() == QDir(env_->work()).canonicalPath(), qPrintable(folder));
        QVERIFY2(command.size() > 1 && command.first() == PROGRAM, qPrintable(command.join(QLatin1Char(' '))));

        QProcess run;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Takes the desktop away from the child, as for a job started with nobody logged in to a
        // screen.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            e.remove(QString::fromLatin1(name));
        run.setProcessEnvironment(e);
        run.setWorkingDirectory(folder);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(command.first(), command.mid(1));
        QVERIFY(run.waitForFinished(300'000));
        const QString out = QString::fromUtf8(run.readAll());
        // The run must end with 1 and name hit.txt. Without that find, the missing line for the
        // other file would prove nothing, as a scan that read no file at all would also leave it
        // out.
        QVERIFY2(run.exitCode() == 1, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("INFECTED: ") + found), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("INFECTED: ") + skipped), qPrintable(out));
    }

    // A scan from the window and a headless update at once, in the same
    // per-user folder (two scans at once are refused, see the run lock's
    // test): each ends with its own verdict, every line of the shared log
    // file is whole, and each run has its record.
    void window_scan_and_headless_update_side_by_side()
    {
        const QString user_dir = Settings::user_dir();
        QDir().mkpath(user_dir);
        // A QProcess without a working directory of its own starts in that of its parent, so the
        // window and the headless run both work in the folder that holds this config.json.
        QDir::setCurrent(user_dir);
        write_signature_db(Settings::default_database_dir());
        update_support::FakeUpdater updater;
        QByteArray said;
        for (int i = 0; i < 300; ++i)
            said += "Uppdateringsrad " + QByteArray::number(i) + "\\n";
        updater.set("FAKE_FRESHCLAM_OUT", said);
        updater.set("FAKE_FRESHCLAM_EXIT", "0");
        write_file(user_dir + QStringLiteral("/config.json"),
                   R"({"scan_engine": "clamd", "freshclam_path": ")" + updater.path().toUtf8() + R"("})");
        const QString tree = env_->home() + QStringLiteral("/tree");
        // Spreads 200 clean files over ten folders to give the scan some work while the update
        // runs: file 27 lands in d7, filled with the letter b. Only bad.bin carries the marker.
        for (int i = 0; i < 200; ++i) {
            QDir().mkpath(tree + QStringLiteral("/d%1").arg(i % 10));
            write_file(tree + QStringLiteral("/d%1/f%2.txt").arg(i % 10).arg(i), QByteArray(4096, 'a' + char(i % 26)));
        }
        write_file(tree + QStringLiteral("/bad.bin"), marker() + "\n");

        auto* root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{QStringLiteral("/usr/bin/clamscan"), updater.path()};
        options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR);
        auto app = std::make_unique<ClamAVScannerApp>(root, options);
        app->update_ui_state();
        root->show();

        QProcess headless;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            e.remove(QString::fromLatin1(name));
        headless.setProcessEnvironment(e);
        headless.setProcessChannelMode(QProcess::MergedChannels);
        QVERIFY(app->select_target(tree));
        app->start_scan();
        // Started right after the scan and without waiting for it, so the two runs overlap and
        // write to the same log and history.
        headless.start(PROGRAM, {QStringLiteral("--headless"), QStringLiteral("--update")});
        QVERIFY(wait_until([&] { return !app->clamav_runner()->is_active(); }, 240'000));
        // The wait above turns the event loop, which may already have seen
        // the headless run end.
        QVERIFY(headless.state() == QProcess::NotRunning || headless.waitForFinished(240'000));
        const QString out = QString::fromUtf8(headless.readAll());
        QVERIFY2(headless.exitCode() == 0, qPrintable(out));
        // The runner can be done before the window has handled its last messages, so the log and
        // the history are read only after the run is closed here as well.
        QVERIFY(wait_until([&] { return !app->thread_handler()->run_open(); }, 30'000));
        app->thread_handler()->poll_queue();
        QVERIFY2(main_window::log_text(root)->toPlainText().contains(QStringLiteral("Skanning av mapp klar: ") + tree),
                 qPrintable(main_window::log_text(root)->toPlainText()));

        const QString log = QString::fromUtf8(read_file(app->thread_handler()->logger->get_log_file_path()));
        int infected = 0;
        int updates = 0;
        for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // A whole line begins with its time stamp in brackets. If two processes wrote into
            // each other's lines, a piece without that beginning would turn up here, or the counts
            // below would be off.
            QVERIFY2(line.startsWith(QLatin1String("[20")), qPrintable(line));
            infected += line.contains(QStringLiteral("INFECTED: %1/bad.bin").arg(tree)) ? 1 : 0;
            updates += line.contains(QLatin1String("Uppdateringsrad ")) ? 1 : 0;
        }
        QCOMPARE(infected, 1);
        QCOMPARE(updates, 300);
        const history::HistoryStore::Contents contents = history::HistoryStore(history::HistoryStore::default_folder()).read();
        QCOMPARE(contents.runs.size(), 2);
        QList<history::Origin> origins;
        for (const history::RunRecord& run : contents.runs) {
            origins << run.origin;
            QCOMPARE(run.outcome, history::Outcome::Done);
            QCOMPARE(run.detections.size(), run.kind == history::RunKind::Update ? 0 : 1);
        }
        // Which run ends first is open, and with it the order of the records. Sorting by the
        // enum's order makes the comparison independent of that.
        std::sort(origins.begin(), origins.end());
        QCOMPARE(origins, (QList<history::Origin>{history::Origin::Window, history::Origin::CommandLine}));
        app.reset();
        delete root;
    }
};

// Creates the application object the widgets need and runs the private slots above.
QTEST_MAIN(TestScheduleWindow)
#include "test_schedule_window.moc"
