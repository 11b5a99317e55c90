// Starts the program in one of a few prepared states, for the manual's
// screenshots (scripts/take_screenshots.sh). The windows are the program's
// own; the helper only presses the buttons a user would press.
//
//   talvik-screenshot-helper <scene>
//     main    the main window at rest
//     about   the About box over the main window
//     setup   first start: neither executable is known
//     scan    a folder scan that finds a test file (a signature made here)
//     quick   the quick scan's question
//     long    a target whose path is longer than the target line
//     filedialog  the file dialog of "📁 Välj fil"
//     update  a signature update
//     reconfigure     the setup dialog opened by "⚙ Konfigurera"
//     repair_create   the dialog offered when freshclam.conf is missing
//     repair_fix      the dialog offered when freshclam.conf names no mirror
//     detection_menu  the scan above, then the context menu of its red line
//     quarantine      the quarantine window holding two files
//     acted_on        a scan with four threats, each acted on another way, and
//                     the menu of the line whose file is in the quarantine
//     move_all        the same scan, then the question of "Flytta alla till karantän"
//     quarantine_long the quarantine window with a long name, then its delete question
//     history         the history window: a few earlier runs, then the scan above
//     history_export  the same window with its export dialog open
//     settings        the settings window, with a few values set
//     settings_exclusions  the same window at its exclusions
//     settings_unchecked   the settings window with its boxes unchecked
//     schedule        the schedule window with a scan and an update saved
//     schedule_unavailable  the schedule window where no user manager answers
//
// Run it with a temporary HOME and working directory: it writes there.
#include "gui/quarantine_dialog.h"
#include "gui/run_app.h"
#include "schedule/scheduler.h"
#include "schedule/schedule.h"
#include "platform/platform.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QRandomGenerator>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// A signature that matches the marker text of the demo file.
constexpr const char* DEMO_MARKER = "TALVIK-DEMO-TESTFIL-INTE-FARLIG";

void write_text(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text);
}

// A folder with a few ordinary files and one the demo signature matches, and
// the signature itself in the database folder of the per-user folder.
QString prepare_scan_folder()
{
    const QString home = QDir::homePath();
    const QString db = home + QStringLiteral("/TALVIK_Antivirus/database");
    QDir().mkpath(db);
    write_text(db + QStringLiteral("/talvik-demo.ndb"),
               QByteArray("Talvik.Demo.Testfil:0:*:") + QByteArray(DEMO_MARKER).toHex() + '\n');
    const QString folder = home + QStringLiteral("/Hämtade filer");
    QDir().mkpath(folder + QStringLiteral("/bilder"));
    write_text(folder + QStringLiteral("/faktura.txt"), "Faktura 2024-113\nAtt betala: 1 250 kr\n");
    write_text(folder + QStringLiteral("/bilder/semester.txt"), "Bilder från sommaren.\n");
    write_text(folder + QStringLiteral("/kampanj.txt"), QByteArray("Erbjudande! ") + DEMO_MARKER + '\n');
    return folder;
}

// Answers the folder dialog that opens next with the given folder.
void answer_folder_dialog(const QString& folder)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, [poll, folder] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->deleteLater();
        // In folder mode an empty name field accepts the folder shown.
        dialog->setDirectory(folder);
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, by way of the public slot
    });
    poll->start();
}

// Once the scan has shown its detection, opens the log view's context menu on
// that red line, as a right click there would.
void open_menu_on_detection(ClamAVScannerApp* app)
{
    auto* poll = new QTimer(qApp);
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, [poll, app] {
        QPlainTextEdit* view = app->root->log_view();
        if (!view->toPlainText().contains(QStringLiteral("Skanning av mapp klar")))
            return;
        for (QTextBlock b = view->document()->firstBlock(); b.isValid(); b = b.next()) {
            if (!b.text().contains(QStringLiteral("INFECTED: ")))
                continue;
            poll->deleteLater();
            const QRect line = view->cursorRect(QTextCursor(b));
            app->show_log_menu(QPoint(line.left() + 260, line.center().y()), false);
            return;
        }
    });
    poll->start();
}

// Two files moved in, as the context menu would, then the window.
void show_quarantine(ClamAVScannerApp* app)
{
    const QString folder = prepare_scan_folder();
    write_text(folder + QStringLiteral("/bilder/skärmsläckare.scr"), QByteArray("MZ ") + DEMO_MARKER + '\n');
    for (const QString& name : {QStringLiteral("kampanj.txt"), QStringLiteral("bilder/skärmsläckare.scr")}) {
        app->quarantine_store->move_in({file_ops::NativePath::from_qstring(folder + QLatin1Char('/') + name),
                                        QStringLiteral("Talvik.Demo.Testfil.UNOFFICIAL"), std::nullopt, {}});
    }
    app->open_quarantine();
}

// Four threats found; once the scan has ended, `then` is given the app.
void scan_four_threats(ClamAVScannerApp* app, std::function<void(ClamAVScannerApp*)> then)
{
    const QString folder = prepare_scan_folder();
    write_text(folder + QStringLiteral("/bilder/skärmsläckare.scr"), QByteArray("MZ ") + DEMO_MARKER + '\n');
    write_text(folder + QStringLiteral("/uppdatering.js"), QByteArray("// ") + DEMO_MARKER + '\n');
    write_text(folder + QStringLiteral("/faktura-kopia.pdf.exe"), QByteArray("MZ ") + DEMO_MARKER + '\n');
    answer_folder_dialog(folder);
    app->select_folder();
    app->start_scan();
    auto* poll = new QTimer(qApp);
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, [poll, app, then] {
        if (app->thread_handler->run_open() || !app->root->log_view()->toPlainText().contains(QStringLiteral("klar")))
            return;
        poll->deleteLater();
        then(app);
    });
    poll->start();
}

// The detection lines of the log view, in order.
QList<QTextBlock> detection_lines(ClamAVScannerApp* app)
{
    QList<QTextBlock> out;
    for (QTextBlock b = app->root->log_view()->document()->firstBlock(); b.isValid(); b = b.next())
        if (ThreadHandler::detection_at(b))
            out << b;
    return out;
}

// A schedule saved as the window saves it, with a stand-in systemctl that
// reports the next runs by their rules (no user manager runs under Xvfb).
void prepare_schedule(ClamAVScannerApp* app)
{
    Schedule s;
    s.scan.enabled = true;
    s.scan.target = Schedule::ScanTarget::Folders;
    s.scan.folders = {QDir::homePath() + QStringLiteral("/Dokument"), QDir::homePath() + QStringLiteral("/Hämtningar")};
    for (const QString& folder : s.scan.folders)
        QDir().mkpath(folder);
    s.scan.repeat = Schedule::ScanRepeat::Weekly;
    s.scan.weekday = 5;
    s.scan.time = QTime(19, 30);
    s.update.enabled = true;
    s.update.hours = 4;
    const QDateTime now = QDateTime::currentDateTime();
    const QString bin = QDir::homePath() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    write_text(bin + QStringLiteral("/systemctl"),
               QStringLiteral("#!/bin/sh\ncase \"$2 $3\" in\n"
                              "  \"show talvik-antivirus-scan.timer\") echo @%1;;\n"
                              "  \"show talvik-antivirus-update.timer\") echo @%2;;\n"
                              "esac\nexit 0\n")
                   .arg(schedule::next_run_after(s, schedule::Job::Scan, now)->toSecsSinceEpoch())
                   .arg(schedule::next_run_after(s, schedule::Job::Update, now)->toSecsSinceEpoch())
                   .toUtf8());
    QFile::setPermissions(bin + QStringLiteral("/systemctl"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                  | QFileDevice::ExeOwner);
    qputenv("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
    scheduler::apply(s, QStringLiteral("/usr/bin/talvik-antivirus"), QDir::homePath(), app->settings->folder());
    s.save_to(*app->settings);
}

// Earlier runs as a few weeks of use would leave them, then a real scan of
// the scan folder; once it is on record, the history window.
void show_history(ClamAVScannerApp* app, const QString& folder)
{
    using namespace history;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto past = [&](int days_ago, int minutes, RunKind kind, Outcome outcome, QStringList targets, qint64 files,
                          QString status) {
        RunRecord r;
        r.id = new_run_id();
        r.started = now.addDays(-days_ago).addSecs(-3600 * (days_ago % 5));
        r.ended = r.started.addSecs(minutes * 60 + 17);
        r.kind = kind;
        r.targets = std::move(targets);
        r.engine = kind == RunKind::Update ? QStringLiteral("freshclam") : QStringLiteral("clamd");
        r.signature_versions = {QStringLiteral("bytecode 335"), QStringLiteral("daily 27480"), QStringLiteral("main 62")};
        r.files_scanned = files;
        r.bytes_scanned = files * 180'000;
        r.outcome = outcome;
        r.status = std::move(status);
        app->history_store->append(r);
    };
    const QString home = QDir::homePath();
    past(21, 0, RunKind::Update, Outcome::Done, {}, 0, QStringLiteral("Uppdatering klar"));
    past(14, 6, RunKind::QuickScan, Outcome::Done, {}, 5210, QStringLiteral("Snabbskanning klar: 4 områden skannade"));
    past(9, 2, RunKind::FolderScan, Outcome::Stopped, {home + QStringLiteral("/Dokument")}, 830,
         QStringLiteral("Skanning avbruten"));
    past(7, 0, RunKind::Update, Outcome::Failed, {}, 0, QStringLiteral("Uppdatering misslyckades"));
    past(3, 0, RunKind::FileScan, Outcome::Done, {home + QStringLiteral("/Hämtningar/faktura.pdf")}, 1,
         QStringLiteral("Skanning klar"));
    answer_folder_dialog(folder);
    app->select_folder();
    app->start_scan();
    auto* poll = new QTimer(qApp);
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, [poll, app] {
        if (app->scan_recorder->active() || !app->scan_thread || !app->scan_thread->finished())
            return;
        poll->deleteLater();
        app->open_history();
    });
    poll->start();
}

}

int main(int argc, char** argv)
{
    TalvikApplication app(argc, argv);
    const QString scene = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("main");

    ClamAVScannerApp::Options options;
    if (scene == QLatin1String("setup")) {
        const QString missing = QDir::homePath() + QStringLiteral("/inte-installerat");
        options.standard_paths = Settings::StandardPaths{missing + QStringLiteral("/clamscan"),
                                                         missing + QStringLiteral("/freshclam")};
    }
    const bool scanning = scene == QLatin1String("scan") || scene == QLatin1String("detection_menu")
                          || scene == QLatin1String("progress");
    const QString scan_folder = scanning ? prepare_scan_folder() : QString();
    if (scene == QLatin1String("progress")) {
        // Enough data that the picture comes while the scan is on its way.
        QByteArray block(256 * 1024, '\0');
        for (int i = 0; i < 2400; ++i) {
            for (qsizetype b = 0; b < block.size(); b += 4)
                *reinterpret_cast<quint32*>(block.data() + b) = QRandomGenerator::global()->generate();
            const QString sub = scan_folder + QStringLiteral("/arkiv/%1").arg(i / 100);
            QDir().mkpath(sub);
            write_text(sub + QStringLiteral("/del-%1.bin").arg(i), block);
        }
    }

    const bool settings_scene = scene.startsWith(QLatin1String("settings"));
    if (settings_scene) {
        const QString home = QDir::homePath();
        write_text(QStringLiteral("config.json"),
                   QStringLiteral("{\"detect_pua\": %2, \"scan_archives\": %2, \"max_file_mb\": 250,"
                                  " \"exclude\": [\"%1/Virtuella maskiner\", \"%1/.cache\", \"*.iso\", \"*.vdi\"],"
                                  " \"on_detection\": \"report\"}")
                       .arg(home, scene == QLatin1String("settings_unchecked") ? QStringLiteral("false")
                                                                               : QStringLiteral("true"))
                       .toUtf8());
    }

    const int status = talvik_main(app, options, [&](ClamAVScannerApp& scanner) {
        ClamAVScannerApp* target = &scanner;
        if (scene == QLatin1String("about")) {
            QTimer::singleShot(300, qApp, [target] { target->show_about(); });
        } else if (scanning) {
            const bool menu = scene == QLatin1String("detection_menu");
            QTimer::singleShot(300, qApp, [target, scan_folder, menu] {
                answer_folder_dialog(scan_folder);
                target->select_folder();
                target->start_scan();
                if (menu)
                    open_menu_on_detection(target);
            });
        } else if (settings_scene) {
            const bool exclusions = scene == QLatin1String("settings_exclusions");
            QTimer::singleShot(300, qApp, [target, exclusions] {
                target->open_settings();
                if (auto* tabs = target->settings_dialog->findChild<QTabWidget*>(QStringLiteral("settings_tabs")))
                    tabs->setCurrentIndex(exclusions ? 1 : 0);
            });
        } else if (scene == QLatin1String("acted_on")) {
            QTimer::singleShot(300, qApp, [target] {
                scan_four_threats(target, [](ClamAVScannerApp* a) {
                    const QList<QTextBlock> lines = detection_lines(a);
                    if (lines.size() < 4)
                        return;
                    a->move_to_quarantine(*ThreadHandler::detection_at(lines[0]));
                    a->mark_false_alarm(*ThreadHandler::detection_at(lines[1]));
                    const auto gone = *ThreadHandler::detection_at(lines[2]);
                    if (QuarantineStore::delete_file(gone).ok())
                        a->set_detection_state(gone.path, DetectionStates::State::Deleted);
                    if (qEnvironmentVariableIsSet("TALVIK_SCREENSHOT_NO_MENU"))
                        return;
                    QTimer::singleShot(600, qApp, [a] {
                        const QTextBlock first = detection_lines(a).value(0);
                        const QRect line = a->root->log_view()->cursorRect(QTextCursor(first));
                        a->show_log_menu(QPoint(line.left() + 260, line.center().y()), false);
                    });
                });
            });
        } else if (scene == QLatin1String("move_all")) {
            QTimer::singleShot(300, qApp, [target] {
                scan_four_threats(target, [](ClamAVScannerApp* a) {
                    const QList<QTextBlock> lines = detection_lines(a);
                    if (lines.isEmpty())
                        return;
                    const auto first = *ThreadHandler::detection_at(lines[0]);
                    a->move_to_quarantine(first);
                    QTimer::singleShot(300, qApp,
                                       [a, first] { a->move_run_detections_to_quarantine(*first.scanned_since_ns); });
                });
            });
        } else if (scene == QLatin1String("quarantine_long")) {
            QTimer::singleShot(300, qApp, [target] {
                show_quarantine(target);
                const QString folder = QDir::homePath() + QStringLiteral("/Hämtade filer/bilder");
                const QString name = QStringLiteral("Semesterbilder från Gotland sommaren 2024 – alla original i full "
                                                    "upplösning inklusive de som aldrig skickades (kopia 3).zip.exe");
                write_text(folder + QLatin1Char('/') + name, QByteArray("MZ ") + DEMO_MARKER + '\n');
                target->quarantine_store->move_in({file_ops::NativePath::from_qstring(folder + QLatin1Char('/') + name),
                                                   QStringLiteral("Talvik.Demo.Testfil.UNOFFICIAL"), std::nullopt, {}});
                auto* window = qobject_cast<QuarantineDialog*>(target->quarantine_dialog.data());
                if (!window)
                    return;
                window->reload();
                window->table()->selectRow(window->model()->rowCount() - 1);
                if (qEnvironmentVariableIsSet("TALVIK_SCREENSHOT_DELETE"))
                    QTimer::singleShot(500, window, [window] { window->delete_selected(); });
            });
        } else if (scene == QLatin1String("quarantine")) {
            QTimer::singleShot(300, qApp, [target] { show_quarantine(target); });
        } else if (scene == QLatin1String("history")) {
            QTimer::singleShot(300, qApp, [target] { show_history(target, prepare_scan_folder()); });
        } else if (scene == QLatin1String("history_export")) {
            QTimer::singleShot(300, qApp, [target] {
                show_history(target, prepare_scan_folder());
                // Once the window is open, its "Exportera…".
                auto* poll = new QTimer(qApp);
                poll->setInterval(100);
                QObject::connect(poll, &QTimer::timeout, [poll, target] {
                    if (!target->history_dialog)
                        return;
                    poll->deleteLater();
                    if (auto* b = target->history_dialog->findChild<QPushButton*>(QStringLiteral("history_export")))
                        b->click();
                });
                poll->start();
            });
        } else if (scene == QLatin1String("long")) {
            QTimer::singleShot(300, qApp, [target] {
                QString deep = QDir::homePath() + QStringLiteral("/Dokument/Arkiv");
                for (const char* part : {"2024", "Projekt Norrsken", "Leverantörer och avtal", "Underlag från revisionen",
                                         "Bilagor", "Skannade original"})
                    deep += QLatin1Char('/') + QString::fromUtf8(part);
                QDir().mkpath(deep);
                const QString file = deep + QStringLiteral("/faktura-2024-113-slutlig.pdf");
                write_text(file, "%PDF-1.4\n");
                target->select_target(file);
            });
        } else if (scene == QLatin1String("filedialog")) {
            QTimer::singleShot(300, qApp, [target] {
                QDir().mkpath(QDir::homePath() + QStringLiteral("/Hämtningar"));
                write_text(QDir::homePath() + QStringLiteral("/Hämtningar/faktura.pdf"), "%PDF-1.4\n");
                QDir::setCurrent(QDir::homePath());
                target->select_file();
            });
        } else if (scene == QLatin1String("schedule")) {
            QTimer::singleShot(300, qApp, [target] {
                prepare_schedule(target);
                target->open_schedule();
            });
        } else if (scene == QLatin1String("schedule_unavailable")) {
            QTimer::singleShot(300, qApp, [target] { target->open_schedule(); });
        } else if (scene == QLatin1String("quick")) {
            QTimer::singleShot(300, qApp, [target] { target->quick_scan(); });
        } else if (scene == QLatin1String("update")) {
            QTimer::singleShot(300, qApp, [target] { target->update_database(); });
        } else if (scene == QLatin1String("reconfigure")) {
            QTimer::singleShot(300, qApp, [target] { target->reconfigure_clamav(); });
        } else if (scene == QLatin1String("repair_create")) {
            // The requests the update's pre-flight check posts, through the dispatcher.
            const QString dir = platform::parent_dir(platform::standard_freshclam_path());
            target->thread_handler->get_queue()->put(QueueMessage::internal(
                MessageKind::CreateConfigNeeded,
                {{QStringLiteral("freshclam_dir"), dir},
                 {QStringLiteral("freshclam_conf"), platform::join_path(dir, QStringLiteral("freshclam.conf"))}}));
        } else if (scene == QLatin1String("repair_fix")) {
            target->thread_handler->get_queue()->put(QueueMessage::internal(
                MessageKind::FixConfigNeeded,
                {{QStringLiteral("config_file"), target->settings->get_freshclam_config_path()}}));
        }
    });
    std::fflush(stdout);
    std::_Exit(status);
}
