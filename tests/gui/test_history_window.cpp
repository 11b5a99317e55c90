// The history from the main window: a real scan on record whatever its
// files are called, kept when the log view is cleared; a stopped scan and
// one cut short by closing; the window's list, filter, details, the
// quarantine's actions from a detection and the states they leave, export;
// Ctrl+H, the header menu and --history.
#include "gui/app.h"
#include "gui/history_dialog.h"
#include "gui/quarantine_dialog.h"
#include "gui/run_app.h"
#include "history/history_export.h"
#include "support/gui_support.h"
#include "support/scan_support.h"
#include "support/scanner_app.h"

#include <QCheckBox>
#include <QComboBox>
#include <QProcess>
#include <QRadioButton>
#include <QStandardPaths>
#include <QDir>
#include <QLineEdit>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using namespace scan_support;
using namespace history;
using file_ops::NativePath;

namespace {

const QString REAL_CLAMSCAN = QStringLiteral("/usr/bin/clamscan");
const QDateTime T0 = QDateTime(QDate(2026, 6, 1), QTime(10, 0), Qt::UTC);

bool exists(const NativePath& path)
{
    struct stat st{};
    return ::lstat(path.raw().constData(), &st) == 0;
}

// The application on temporary folders with the real scanner and the test
// signature, and a folder of files to scan.
struct AppFixture : ScannerApp {
    explicit AppFixture(const QString& clamscan = REAL_CLAMSCAN)
        : ScannerApp(R"({"scan_engine": "clamscan"})", clamscan)
    {
    }
    NativePath plant(const QByteArray& name, bool infected = true) const
    {
        write_raw_named_file(tree, name, infected ? "x" + marker() + "x" : QByteArray("clean"));
        return NativePath::from_qstring(tree).join(NativePath::from_raw(name));
    }
    QList<RunRecord> runs() const { return app->history_store()->read().runs; }
    // Scans the tree and waits for its record.
    bool scan()
    {
        const qsizetype before = runs().size();
        QTest::qWait(20); // the files' stamps lie before the run's start
        app->set_current_target(tree);
        app->start_scan();
        return wait_until([&] { return runs().size() == before + 1; }, 60'000)
               && wait_until([&] { return app->scan_thread() && app->scan_thread()->finished(); });
    }
    HistoryDialog* window() const { return qobject_cast<HistoryDialog*>(app->history_dialog()); }
    HistoryDialog* open()
    {
        app->open_history();
        return window();
    }
};

// Runs written straight to the store: a spread of kinds, outcomes and dates.
void write_runs(HistoryStore& store)
{
    const auto run = [&](const QString& id, int day, RunKind kind, Outcome outcome, QStringList targets,
                         QList<Detection> found = {}) {
        RunRecord r;
        r.id = id;
        r.started = T0.addDays(day);
        r.ended = r.started.addSecs(65);
        r.kind = kind;
        r.targets = std::move(targets);
        r.engine = QStringLiteral("clamd");
        r.outcome = outcome;
        r.status = QStringLiteral("status %1").arg(id);
        r.detections = std::move(found);
        QVERIFY(store.append(r));
    };
    run(QStringLiteral("000000000000000a"), 0, RunKind::FolderScan, Outcome::Done, {QStringLiteral("/home/anna/Dokument")});
    run(QStringLiteral("000000000000000b"), 1, RunKind::Update, Outcome::Failed, {});
    run(QStringLiteral("000000000000000c"), 3, RunKind::FileScan, Outcome::Done, {QStringLiteral("/home/anna/Hämtat/x.exe")},
        {{NativePath::from_raw("/home/anna/H\xc3\xa4mtat/x.exe"), QStringLiteral("Win.Trojan.Agent"), {}, {}}});
    run(QStringLiteral("000000000000000d"), 2, RunKind::QuickScan, Outcome::Stopped, {QStringLiteral("/tmp")});
    run(QStringLiteral("000000000000000e"), 4, RunKind::TargetsScan, Outcome::Done,
        {QStringLiteral("/srv/a"), QStringLiteral("/srv/b")},
        {{NativePath::from_raw("/srv/a/\xff\nbad"), QStringLiteral("Eicar-Signature"), {}, {}},
         {NativePath::from_raw("/srv/b/ok"), QStringLiteral("Eicar-Signature"), {}, {}}});
}

QStringList column(const QAbstractItemModel* model, int col)
{
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, col).data().toString();
    return out;
}

}

class TestHistoryWindow : public QObject {
    Q_OBJECT

private slots:
    // A scan from the window: its record holds the real paths of the files
    // found, whatever their names; clearing the log view leaves it; the
    // window shows it, and a move to the quarantine from the window, then a
    // restore from the quarantine window, are folded into its state.
    void a_scan_on_record_and_acted_on()
    {
        AppFixture f;
        const NativePath hostile = f.plant("bad\nname \"q\",;=cmd \xff.com");
        const NativePath plain = f.plant("plain.com");
        f.plant("clean.txt", false);
        QVERIFY(f.scan());
        f.app->clear_log();
        const QList<RunRecord> runs = f.runs();
        QCOMPARE(runs.size(), 1);
        const RunRecord& r = runs.first();
        QCOMPARE(r.kind, RunKind::FolderScan);
        QCOMPARE(r.origin, Origin::Window);
        QCOMPARE(r.outcome, Outcome::Done);
        QCOMPARE(r.status, QStringLiteral("Skanning av mapp klar: ") + f.tree + QStringLiteral(" — 2 hot hittades"));
        QCOMPARE(r.targets, QStringList{f.tree});
        QCOMPARE(r.engine, QStringLiteral("clamscan"));
        QCOMPARE(r.files_scanned, qint64(3));
        QList<QByteArray> found;
        for (const Detection& d : r.detections) {
            found << d.path.raw();
            QCOMPARE(d.signature, reported_signature());
        }
        std::sort(found.begin(), found.end());
        QList<QByteArray> planted{hostile.raw(), plain.raw()};
        std::sort(planted.begin(), planted.end());
        QCOMPARE(found, planted);
        QCOMPARE(f.app->history_store()->last_scan()->id, r.id);

        HistoryDialog* window = f.open();
        QVERIFY(window);
        QCOMPARE(window->model()->rowCount(), 1);
        QCOMPARE(window->model()->index(0, HistoryModel::Threats).data().toInt(), 2);
        QVERIFY(window->shown_run());
        QCOMPARE(window->detections()->rowCount(), 2);
        int row = 0;
        while (window->detections()->item(row, 0)->text() != text_safety::escape_path(hostile))
            ++row;
        window->detections()->selectRow(row);
        QCOMPARE(window->detections()->item(row, 2)->text(), QStringLiteral("kvar på sin plats"));
        auto* move = window->findChild<QPushButton*>(QStringLiteral("history_quarantine"));
        QVERIFY(move->isEnabled());
        QTest::mouseClick(move, Qt::LeftButton);
        QVERIFY(f.settle());
        QVERIFY(!exists(hostile));
        QVERIFY(window->detections()->item(row, 2)->text().startsWith(QStringLiteral("i karantän ")));
        QVERIFY(!move->isEnabled()); // already moved
        QCOMPARE(f.app->history_store()->read().actions.size(), 1);

        // Restored from the quarantine window (its question answered): the history knows.
        f.app->open_quarantine();
        auto* quarantine = qobject_cast<QuarantineDialog*>(f.app->quarantine_dialog());
        QVERIFY(quarantine);
        quarantine->table()->selectRow(0);
        BoxAnswerer restore_anyway; // its first button restores
        QTest::mouseClick(quarantine->findChild<QPushButton*>(QStringLiteral("quarantine_restore")), Qt::LeftButton);
        QVERIFY(f.settle());
        QCOMPARE(restore_anyway.seen.size(), 1);
        QVERIFY(exists(hostile));
        quarantine->close();
        QVERIFY(window->detections()->item(row, 2)->text().startsWith(QStringLiteral("återställd ")));
        QVERIFY(move->isEnabled()); // back in place: it may go again
        const auto contents = f.app->history_store()->read();
        QCOMPARE(contents.actions.size(), 2);
        QCOMPARE(contents.actions.last().action, ActionKind::Restored);
    }

    // A restore to another folder puts on record where the file went: the
    // window's state names the place, the record and the export keep it; a
    // later restore in place says nothing of a place.
    void a_restore_elsewhere_says_where()
    {
        AppFixture f;
        const NativePath found = f.plant("elsewhere.com");
        QVERIFY(f.scan());
        HistoryDialog* window = f.open();
        window->detections()->selectRow(0);
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("history_quarantine")), Qt::LeftButton);
        QVERIFY(f.settle());
        QVERIFY(!exists(found));

        const QString place = f.env.work() + QStringLiteral("/Återställt hit");
        QDir().mkpath(place);
        f.app->open_quarantine();
        auto* quarantine = qobject_cast<QuarantineDialog*>(f.app->quarantine_dialog());
        QVERIFY(quarantine);
        quarantine->choose_folder = [&](const QString&) { return std::optional<QString>(place); };
        quarantine->table()->selectRow(0);
        BoxAnswerer restore_anyway; // a known threat: its question's first button restores
        QTest::mouseClick(quarantine->findChild<QPushButton*>(QStringLiteral("quarantine_restore_to")), Qt::LeftButton);
        QVERIFY(f.settle());
        QCOMPARE(restore_anyway.seen.size(), 1);
        const NativePath restored = NativePath::from_qstring(place).join(found.file_name());
        QVERIFY(exists(restored));
        QVERIFY(!exists(found));
        quarantine->close();

        const auto contents = f.app->history_store()->read();
        QCOMPARE(contents.actions.last().action, ActionKind::Restored);
        QCOMPARE(contents.actions.last().restored_to, restored);
        QCOMPARE(contents.runs.last().detections.first().restored_to, restored);
        QVERIFY2(window->detections()->item(0, 2)->text().startsWith(QStringLiteral("återställd till ") + text_safety::escape_path(restored)),
                 qPrintable(window->detections()->item(0, 2)->text()));
        const QByteArray csv = to_csv(contents.runs);
        const QString state_and_place = QStringLiteral("\"återställd\",\"%1\"").arg(text_safety::escape_path(restored));
        QVERIFY2(csv.contains(state_and_place.toUtf8()), csv.constData());
    }

    // "Visa i mapp" and "Öppna loggmappen" with no file manager to open the
    // folder: a box says so and names the folder.
    void folders_without_file_manager_data()
    {
        QTest::addColumn<bool>("log_folder");
        QTest::newRow("Visa i mapp") << false;
        QTest::newRow("Öppna loggmappen") << true;
    }
    void folders_without_file_manager()
    {
        QFETCH(bool, log_folder);
        AppFixture f;
        QTemporaryDir empty;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", empty.path().toUtf8()); // no xdg-open, no file manager
        BoxAnswerer answerer;
        QString folder;
        if (log_folder) {
            f.app->open_log_folder();
            folder = QFileInfo(f.env.work() + QStringLiteral("/logs")).absoluteFilePath();
        } else {
            f.app->show_in_folder({NativePath::from_qstring(f.tree + QStringLiteral("/x.com")), QStringLiteral("Eicar"),
                                   std::nullopt, {}});
            folder = f.tree;
        }
        qputenv("PATH", path);
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].title, log_folder ? QStringLiteral("Öppna loggmappen") : QStringLiteral("Visa i mapp"));
        QCOMPARE(answerer.seen[0].text, QStringLiteral("Ingen filhanterare kunde öppna mappen. Öppna den själv:\n") + folder);
        QCOMPARE(answerer.seen[0].icon, QMessageBox::Warning);
    }

    // A run's record is appended on the I/O thread: while its sync waits,
    // the window's event loop runs on, and the record is there once it ends.
    void a_runs_record_is_written_off_the_window_thread()
    {
        AppFixture f;
        f.plant("eicar.txt");
        std::atomic<bool> syncing{false};
        std::atomic<bool> released{false};
        std::atomic<bool> on_gui_thread{false};
        QThread* gui = QThread::currentThread();
        f.app->history_store()->fault_hook = [&](HistoryStore::Step step) {
            if (step == HistoryStore::Step::AppendSync) {
                on_gui_thread = on_gui_thread || QThread::currentThread() == gui;
                syncing = true;
                for (int i = 0; i < 12000 && !released; ++i)
                    QThread::msleep(10);
            }
            return true;
        };
        f.app->set_current_target(f.tree);
        f.app->start_scan();
        QVERIFY(wait_until([&] { return syncing.load(); }, 60'000));
        main_window::Ticker ticker;
        QVERIFY(wait_until([&] { return ticker.fired() >= 3; }, 60'000));
        QVERIFY(f.app->file_work_pending());
        released = true;
        QVERIFY(wait_until([&] { return !f.app->file_work_pending(); }, 60'000));
        f.app->history_store()->fault_hook = {};
        QVERIFY(!on_gui_thread);
        const QList<RunRecord> runs = f.runs();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().outcome, Outcome::Done);
        QCOMPARE(runs.first().detections.size(), 1);
    }

    // A scan stopped from the window, and one the window's close cuts short:
    // both on record as stopped, with their last status.
    void stopped_and_closed_runs()
    {
        FakeScanner fake;
        fake.set("FAKE_CLAMSCAN_SLEEP", "30");
        {
            AppFixture f(fake.path());
            f.app->set_current_target(f.tree);
            f.app->start_scan();
            QVERIFY(wait_until([&] { return f.app->clamav_runner()->is_active(); }));
            f.app->stop_scan();
            QVERIFY(wait_until([&] { return f.runs().size() == 1; }, 30'000));
            QCOMPARE(f.runs().first().outcome, Outcome::Stopped);
            QCOMPARE(f.runs().first().status, QStringLiteral("Skanning avbruten"));

            f.app->start_scan();
            QVERIFY(wait_until([&] { return f.app->clamav_runner()->is_active(); }));
            f.app->on_closing();
            const QList<RunRecord> runs = f.app->history_store()->read().runs;
            QCOMPARE(runs.size(), 2);
            QCOMPARE(runs.last().outcome, Outcome::Stopped);
            QCOMPARE(runs.last().status, QStringLiteral("Skanning avbruten: programmet stängdes"));
        }
    }

    // The list newest first with its columns; the text filter and "Bara med
    // hot", alone and together; the count; the details of the selected run.
    void list_filter_and_details()
    {
        AppFixture f;
        write_runs(*f.app->history_store());
        HistoryDialog* window = f.open();
        const auto* model = window->model();
        QCOMPARE(column(model, HistoryModel::Kind),
                 (QStringList{"Skanning av flera mål", "Filskanning", "Snabbskanning", "Uppdatering", "Mappskanning"}));
        QCOMPARE(column(model, HistoryModel::Outcome), (QStringList{"klar", "klar", "avbruten", "misslyckades", "klar"}));
        QCOMPARE(column(model, HistoryModel::Target),
                 (QStringList{"/srv/a och 1 till", "/home/anna/Hämtat/x.exe", "Kritiska områden", "Virusdefinitioner",
                              "/home/anna/Dokument"}));
        QCOMPARE(column(model, HistoryModel::Threats), (QStringList{"2", "1", "0", "0", "0"}));
        QCOMPARE(column(model, HistoryModel::Duration).first(), QStringLiteral("1 min 05 s"));
        QCOMPARE(column(model, HistoryModel::Date).first(), shown_time(T0.addDays(4)));
        auto* count = window->findChild<QLabel*>(QStringLiteral("history_count"));
        QCOMPARE(count->text(), QStringLiteral("5 av 5 körningar"));
        // The newest is selected and shown.
        QCOMPARE(window->shown_run()->id, QStringLiteral("000000000000000e"));
        QVERIFY(window->details()->text().contains(QStringLiteral("Mål: /srv/a, /srv/b")));
        QCOMPARE(window->detections()->item(0, 0)->text(), QStringLiteral("/srv/a/\\xff\\nbad"));

        window->table()->selectRow(3);
        QCOMPARE(window->shown_run()->id, QStringLiteral("000000000000000b"));
        QVERIFY(window->details()->text().contains(QStringLiteral("Utfall: misslyckades – status 000000000000000b")));
        QCOMPARE(window->detections()->rowCount(), 0);

        window->only_threats_box()->setChecked(true);
        QCOMPARE(column(model, HistoryModel::Kind), (QStringList{"Skanning av flera mål", "Filskanning"}));
        QCOMPARE(count->text(), QStringLiteral("2 av 5 körningar"));
        window->filter_field()->setText(QStringLiteral("trojan"));
        QCOMPARE(column(model, HistoryModel::Kind), QStringList{"Filskanning"});
        QCOMPARE(window->shown_run()->id, QStringLiteral("000000000000000c"));
        window->only_threats_box()->setChecked(false);
        // Kept selected while still listed.
        window->filter_field()->setText(QStringLiteral("HÄMTAT"));
        QCOMPARE(column(model, HistoryModel::Kind), QStringList{"Filskanning"});
        window->filter_field()->setText(QStringLiteral("uppdatering"));
        QCOMPARE(column(model, HistoryModel::Kind), QStringList{"Uppdatering"});
        QCOMPARE(window->shown_run()->id, QStringLiteral("000000000000000b"));
        window->filter_field()->setText(QStringLiteral("no such thing"));
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(!window->shown_run());
        QCOMPARE(count->text(), QStringLiteral("0 av 5 körningar"));
        window->filter_field()->clear();
        QCOMPARE(model->rowCount(), 5);

        // A run recorded while the window is open comes in at the top.
        f.app->set_current_target(f.tree);
        f.plant("new.com");
        QTest::qWait(20);
        f.app->start_scan();
        QVERIFY(wait_until([&] { return model->rowCount() == 6; }, 60'000));
        QCOMPARE(model->index(0, HistoryModel::Kind).data().toString(), QStringLiteral("Mappskanning"));
        QCOMPARE(model->index(0, HistoryModel::Threats).data().toInt(), 1);
    }

    // Exportera… asks first: every run the filter shows, or the marked
    // runs when several are marked; CSV for the locale's spreadsheets or
    // JSON. The CSV of a filtered list, read back by Python's csv module
    // with ';', holds exactly the runs listed, newest first, decimals with
    // a comma; a place that cannot be written is said.
    void export_filtered_or_marked_runs()
    {
        AppFixture f;
        write_runs(*f.app->history_store());
        HistoryDialog* window = f.open();
        window->export_locale = QLocale(QLocale::Swedish, QLocale::Sweden);
        auto* button = window->findChild<QPushButton*>(QStringLiteral("history_export"));
        QString target = f.env.work() + QStringLiteral("/ut.csv");
        QStringList suggested;
        window->choose_export_file = [&](const QString&, const QString& name) {
            suggested << name;
            return std::optional<QString>(target);
        };
        const auto export_dialog = [&] {
            QTest::mouseClick(button, Qt::LeftButton);
            return window->findChild<HistoryExportDialog*>();
        };
        const auto confirm = [](HistoryExportDialog* dialog) {
            QPointer<HistoryExportDialog> gone = dialog;
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("export_confirm")), Qt::LeftButton);
            QVERIFY(wait_until([&] { return !gone; }));
        };

        // Filtered to the runs with threats; the one row marked is only where
        // the user looks: the whole filtered list is offered first.
        window->only_threats_box()->setChecked(true);
        QCOMPARE(window->model()->rowCount(), 2);
        window->filter_field()->setText(QStringLiteral("/srv"));
        QCOMPARE(window->model()->rowCount(), 1);
        window->filter_field()->clear();
        HistoryExportDialog* dialog = export_dialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Exportera historik"));
        QVERIFY(dialog->all_button()->isChecked());
        QCOMPARE(dialog->all_button()->text(), QStringLiteral("Alla körningar som filtret visar (2)"));
        QCOMPARE(dialog->selected_button()->text(), QStringLiteral("Bara den markerade körningen"));
        QVERIFY(dialog->csv_button()->isChecked());
        QCOMPARE(dialog->csv_format_box()->currentText(),
                 QStringLiteral("Semikolon och decimalkomma (svenska kalkylprogram)"));
        QCOMPARE(dialog->summary()->text(),
                 QStringLiteral("2 körningar exporteras som CSV med semikolon och decimalkomma."));
        confirm(dialog);
        QCOMPARE(suggested.last(), QStringLiteral("historik.csv"));
        QCOMPARE(window->message()->text(), QStringLiteral("2 körningar exporterade till ") + target);

        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("python3 is not installed");
        QProcess reader;
        reader.start(python, {QStringLiteral("-c"),
                              QStringLiteral("import csv, json, sys\n"
                                             "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                                             "    rows = list(csv.reader(f, delimiter=';'))\n"
                                             "sys.stdout.write(json.dumps(rows))\n"),
                              target});
        QVERIFY(reader.waitForFinished(60'000));
        QCOMPARE(reader.exitCode(), 0);
        const auto rows = nlohmann::json::parse(reader.readAllStandardOutput().toStdString());
        const auto field = [&](size_t r, const QString& name) {
            const qsizetype c = csv_header().indexOf(name);
            return QString::fromStdString(rows.at(r).at(size_t(c)).get<std::string>());
        };
        // The header, the run with two detections, newest first, then the other.
        QCOMPARE(rows.size(), size_t(4));
        for (size_t r = 0; r < rows.size(); ++r)
            QCOMPARE(rows.at(r).size(), size_t(csv_header().size()));
        QCOMPARE(field(1, QStringLiteral("Körningens id")), QStringLiteral("000000000000000e"));
        QCOMPARE(field(2, QStringLiteral("Körningens id")), QStringLiteral("000000000000000e"));
        QCOMPARE(field(3, QStringLiteral("Körningens id")), QStringLiteral("000000000000000c"));
        QCOMPARE(field(1, QStringLiteral("Fil med hot")), QStringLiteral("/srv/a/\\xff\\nbad"));
        QCOMPARE(field(1, QStringLiteral("Mål")), QStringLiteral("/srv/a; /srv/b"));
        QCOMPARE(field(3, QStringLiteral("Tid (s)")), QStringLiteral("65,0"));

        // Several runs marked: those are offered first; JSON instead.
        window->only_threats_box()->setChecked(false);
        window->table()->selectionModel()->clearSelection();
        for (const int row : {0, 1, 4})
            window->table()->selectionModel()->select(window->model()->index(row, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
        dialog = export_dialog();
        QVERIFY(dialog->selected_button()->isChecked());
        QCOMPARE(dialog->selected_button()->text(), QStringLiteral("Bara de markerade körningarna (3)"));
        QCOMPARE(dialog->all_button()->text(), QStringLiteral("Alla körningar som listan visar (5)"));
        dialog->json_button()->setChecked(true);
        QVERIFY(!dialog->csv_format_box()->isEnabled());
        target = f.env.work() + QStringLiteral("/ut.json");
        confirm(dialog);
        QCOMPARE(suggested.last(), QStringLiteral("historik.json"));
        const auto doc = nlohmann::json::parse(read_file(target).toStdString());
        QCOMPARE(doc.size(), size_t(3));
        QCOMPARE(QString::fromStdString(doc.at(0).at("id").get<std::string>()), QStringLiteral("000000000000000e"));
        QCOMPARE(QString::fromStdString(doc.at(2).at("id").get<std::string>()), QStringLiteral("000000000000000a"));
        QCOMPARE(QByteArray::fromBase64(QByteArray::fromStdString(
                     doc.at(0).at("detections").at(0).at("path_raw_base64").get<std::string>())),
                 QByteArray("/srv/a/\xff\nbad"));

        // Everything listed after all, with commas for another locale's
        // spreadsheets, to a place that cannot be written: said, nothing made.
        window->export_locale = QLocale(QLocale::English, QLocale::UnitedStates);
        dialog = export_dialog();
        dialog->all_button()->setChecked(true);
        QCOMPARE(dialog->csv_format_box()->currentText(), QStringLiteral("Komma och decimalpunkt (engelska kalkylprogram)"));
        target = f.env.work() + QStringLiteral("/no/such/folder/ut.csv");
        confirm(dialog);
        QVERIFY2(window->message()->text().startsWith(QStringLiteral("Exporten misslyckades: ") + target),
                 qPrintable(window->message()->text()));

        // Cancelled in the dialog or in the file chooser: nothing written, nothing said.
        window->message()->clear();
        suggested.clear();
        dialog = export_dialog();
        QPointer<HistoryExportDialog> cancelled = dialog;
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("export_cancel")), Qt::LeftButton);
        QVERIFY(wait_until([&] { return !cancelled; }));
        QVERIFY(suggested.isEmpty());
        window->choose_export_file = [](const QString&, const QString&) { return std::optional<QString>(); };
        confirm(export_dialog());
        QCOMPARE(window->message()->text(), QString());
    }

    // Ctrl+H anywhere in the main window and the header menu's entry open
    // the window, once; --history opens it at start.
    void opened_by_key_menu_and_command_line()
    {
        {
            AppFixture f;
            QVERIFY(QTest::qWaitForWindowExposed(f.root));
            main_window::button(f.root, 4)->setFocus();
            QTest::keyClick(main_window::button(f.root, 4), Qt::Key_H, Qt::ControlModifier);
            QVERIFY(wait_until([&] { return f.window() && f.window()->isVisible(); }, 3000));
            QCOMPARE(f.window()->windowTitle(), QStringLiteral("Historik"));
            QPointer<HistoryDialog> first = f.window();
            for (QAction* a : f.root->header_actions())
                if (a->text() == QStringLiteral("Historik…"))
                    a->trigger();
            QCOMPARE(f.window(), first.data());
            QCOMPARE(f.root->findChildren<HistoryDialog*>().size(), 1);
            first->close();
            QVERIFY(wait_until([&] { return !first; }));
            for (QAction* a : f.root->header_actions())
                if (a->text() == QStringLiteral("Historik…"))
                    a->trigger();
            QVERIFY(f.window() && f.window()->isVisible());
        }

        const CommandLine parsed = parse_command_line({"talvik-antivirus", "--history"}, QDir::currentPath());
        QCOMPARE(int(parsed.action), int(CommandLine::Action::Run));
        QVERIFY(parsed.history);
        QVERIFY(!parse_command_line({"talvik-antivirus"}, QDir::currentPath()).history);
        QVERIFY(parse_command_line({"talvik-antivirus", "--help"}, QDir::currentPath()).text.contains("--history"));
        QVERIFY(opens_at_start(
            parsed, [](ClamAVScannerApp& app) { return app.history_dialog(); }, QStringLiteral("Historik")));
    }

    // A scan started by the command line is on record as such.
    void a_command_line_scan_is_on_record_as_such()
    {
        AppFixture f;
        f.plant("c.com");
        const CommandLine parsed = parse_command_line({"talvik-antivirus", "--scan", f.tree}, QDir::currentPath());
        apply_command_line(*f.app, parsed);
        QVERIFY(wait_until([&] { return f.runs().size() == 1; }, 60'000));
        QCOMPARE(f.runs().first().origin, Origin::CommandLine);
        QCOMPARE(f.app->next_run_origin(), Origin::Window);
        QVERIFY(wait_until([&] { return f.app->scan_thread() && f.app->scan_thread()->finished(); }));
    }
};

QTEST_MAIN(TestHistoryWindow)

#include "test_history_window.moc"
#include "utils/text_safety.h"
