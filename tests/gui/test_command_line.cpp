// The command line: what the parser makes of each kind of call, and what a
// path and --scan do to a running application.
#include "build_config.h"
#include "gui/app.h"
#include "gui/command_line.h"
#include "gui/run_app.h"
#include "support/gui_support.h"
#include "support/scan_support.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QtTest>
#include <memory>

using namespace scan_support;

namespace {

// A working folder holding a file and a folder to name on the command line.
struct CallFolder {
    QTemporaryDir dir;
    CallFolder()
    {
        write_file(path(QStringLiteral("fil.txt")), "x");
        write_file(path(QStringLiteral("-streck.txt")), "x");
        write_file(path(QStringLiteral("andra.txt")), "x");
        QDir().mkpath(path(QStringLiteral("mapp åäö")));
    }
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    // "{dir}" in an argument stands for this folder.
    QStringList expand(const QStringList& arguments) const
    {
        QStringList out{QStringLiteral("talvik-antivirus")};
        for (QString a : arguments)
            out << a.replace(QLatin1String("{dir}"), dir.path());
        return out;
    }
};

// The application on temporary folders with the fake scanner.
struct AppFixture {
    TempEnvironment env;
    MainWindow* root = nullptr;
    std::unique_ptr<ClamAVScannerApp> app;

    explicit AppFixture(const QString& clamscan)
    {
        root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{clamscan, QStringLiteral("/usr/bin/freshclam")};
        options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR);
        app = std::make_unique<ClamAVScannerApp>(root, options);
        app->update_ui_state();
    }
    ~AppFixture()
    {
        if (app->clamav_runner) {
            app->clamav_runner->stop();
            wait_until([this] { return !app->clamav_runner->is_active(); }, 30'000);
        }
        if (app->setup_dialog)
            app->setup_dialog->close();
        app.reset();
        delete root;
    }
    QString log_view() const { return main_window::log_text(root)->toPlainText(); }
    QString target_line() const { return main_window::target_label(root)->text(); }
};

}

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void parsing_data()
    {
        QTest::addColumn<QStringList>("arguments"); // after the program's name; {dir}: the working folder
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("target"); // relative to the working folder; empty: none
        QTest::addColumn<bool>("scan");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<QStringList>("ignored");
        QTest::addColumn<QString>("text"); // the error line, or a part of the help or version text
        const int run = int(CommandLine::Action::Run);
        const int help = int(CommandLine::Action::Help);
        const int version = int(CommandLine::Action::Version);
        const int error = int(CommandLine::Action::Error);
        const QString ver = QStringLiteral("TALVIK Antivirus ") + QLatin1String(TALVIK_VERSION) + QLatin1Char('\n');
        const QStringList none;

        QTest::newRow("nothing") << none << run << "" << false << false << none << "";
        QTest::newRow("relative file") << QStringList{"fil.txt"} << run << "fil.txt" << false << false << none << "";
        QTest::newRow("absolute folder") << QStringList{"{dir}/mapp åäö/"} << run << "mapp åäö" << false << false
                                         << none << "";
        QTest::newRow("dotted path") << QStringList{"./mapp åäö/../fil.txt"} << run << "fil.txt" << false << false
                                     << none << "";
        QTest::newRow("file URI") << QStringList{"file://{dir}/mapp%20%C3%A5%C3%A4%C3%B6"} << run << "mapp åäö"
                                  << false << false << none << "";
        QTest::newRow("--scan before") << QStringList{"--scan", "fil.txt"} << run << "fil.txt" << true << false
                                       << none << "";
        QTest::newRow("--scan after") << QStringList{"fil.txt", "--scan"} << run << "fil.txt" << true << false
                                      << none << "";
        QTest::newRow("from the desktop, several files")
            << QStringList{"--desktop", "--scan", "fil.txt", "andra.txt"} << run << "fil.txt" << true << true
            << QStringList{"andra.txt"} << "";
        QTest::newRow("Qt's own options are Qt's")
            << QStringList{"-platform", "offscreen", "-style", "Fusion", "-reverse", "fil.txt"} << run << "fil.txt"
            << false << false << none << "";
        QTest::newRow("a name like an option, after --") << QStringList{"--", "-streck.txt"} << run << "-streck.txt"
                                                         << false << false << none << "";
        QTest::newRow("--help") << QStringList{"--help"} << help << "" << false << false << none << "--scan";
        QTest::newRow("-h wins over a path") << QStringList{"fil.txt", "-h"} << help << "" << false << false << none
                                             << "--version";
        QTest::newRow("--version") << QStringList{"--version"} << version << "" << false << false << none << ver;
        QTest::newRow("-v") << QStringList{"-v"} << version << "" << false << false << none << ver;
        QTest::newRow("unknown long option")
            << QStringList{"--bogus", "fil.txt"} << error << "" << false << false << none
            << "talvik-antivirus: okänt alternativ: --bogus (se talvik-antivirus --help)";
        QTest::newRow("unknown short option") << QStringList{"-x"} << error << "" << false << false << none
                                              << "talvik-antivirus: okänt alternativ: -x (se talvik-antivirus --help)";
        QTest::newRow("unknown beside --help") << QStringList{"--help", "--bogus"} << error << "" << false << false
                                               << none
                                               << "talvik-antivirus: okänt alternativ: --bogus (se talvik-antivirus --help)";
        QTest::newRow("a value for a flag")
            << QStringList{"--scan=ja", "fil.txt"} << error << "" << false << false << none
            << "talvik-antivirus: felaktigt alternativ: Unexpected value after '--scan'. (se talvik-antivirus --help)";
        QTest::newRow("--scan without a path")
            << QStringList{"--scan"} << error << "" << false << false << none
            << "talvik-antivirus: --scan behöver en fil eller mapp att skanna (se talvik-antivirus --help)";
        QTest::newRow("path that does not exist")
            << QStringList{"saknas.txt"} << error << "" << false << false << none
            << "talvik-antivirus: filen eller mappen finns inte: {dir}/saknas.txt";
        QTest::newRow("--scan of a path that does not exist")
            << QStringList{"--scan", "{dir}/saknas"} << error << "" << false << false << none
            << "talvik-antivirus: filen eller mappen finns inte: {dir}/saknas";
    }
    void parsing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QString, target);
        QFETCH(bool, scan);
        QFETCH(bool, desktop);
        QFETCH(QStringList, ignored);
        QFETCH(QString, text);
        CallFolder folder;
        // Relative paths are read against the folder given, not the process's own.
        const CommandLine result = parse_command_line(folder.expand(arguments), folder.dir.path());
        QCOMPARE(int(result.action), action);
        QCOMPARE(result.exit_status(), action == int(CommandLine::Action::Error) ? 2 : 0);
        QCOMPARE(result.target, target.isEmpty() ? std::nullopt : std::optional<QString>(folder.path(target)));
        QCOMPARE(result.scan, scan);
        QCOMPARE(result.from_desktop, desktop);
        QStringList expected_ignored;
        for (const QString& name : ignored)
            expected_ignored << folder.path(name);
        QCOMPARE(result.ignored_paths, expected_ignored);
        text.replace(QLatin1String("{dir}"), folder.dir.path());
        if (action == int(CommandLine::Action::Error)) {
            QCOMPARE(result.text, text);
            QVERIFY(!result.text.contains(QLatin1Char('\n')));
        } else if (action == int(CommandLine::Action::Version)) {
            QCOMPARE(result.text, text);
        } else if (action == int(CommandLine::Action::Help)) {
            QVERIFY2(result.text.contains(text), qPrintable(result.text));
            QVERIFY(result.text.startsWith(QStringLiteral("Användning: talvik-antivirus")));
        } else {
            QVERIFY(result.text.isEmpty());
        }
    }

    // The path becomes the target as the dialogs make it one; --scan starts it.
    void applied_data()
    {
        QTest::addColumn<QString>("name"); // in the working folder
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("scan");
        QTest::newRow("file") << "fil.txt" << false << false;
        QTest::newRow("folder") << "mapp åäö" << true << false;
        QTest::newRow("file, scanned") << "fil.txt" << false << true;
        QTest::newRow("folder, scanned") << "mapp åäö" << true << true;
    }
    void applied()
    {
        QFETCH(QString, name);
        QFETCH(bool, folder);
        QFETCH(bool, scan);
        FakeScanner fake;
        const QString calls = fake.dir() + QStringLiteral("/calls.log");
        fake.set("FAKE_CLAMSCAN_LOG", calls.toUtf8());
        AppFixture f(fake.path());
        const QString path = f.env.work() + QLatin1Char('/') + name;
        if (folder)
            QDir().mkpath(path);
        else
            write_file(path, "x");

        CommandLine command_line;
        command_line.target = path;
        command_line.scan = scan;
        apply_command_line(*f.app, command_line);
        QCOMPARE(f.app->current_target, std::optional<QString>(path));
        QCOMPARE(f.target_line(), (folder ? QStringLiteral("  📂 ") : QStringLiteral("  📄 ")) + path);

        // The scanner's call for the target: the folder's is recursive.
        const auto scan_call = [&] {
            for (const QString& call : QString::fromUtf8(read_file(calls)).split(QLatin1Char('\n')))
                if (call.endsWith(QLatin1Char(' ') + path))
                    return call;
            return QString();
        };
        // A scan starts from the event loop, through the start command.
        QVERIFY(!f.app->scan_thread);
        QCoreApplication::processEvents();
        QCOMPARE(static_cast<bool>(f.app->scan_thread), scan);
        if (scan) {
            QVERIFY2(wait_until([&] { return !scan_call().isEmpty(); }, 30'000), read_file(calls).constData());
            QCOMPARE(scan_call().contains(QStringLiteral("--recursive")), folder);
            QVERIFY(wait_until([&] { return !f.app->clamav_runner->is_active(); }, 30'000));
        }
    }

    // Several paths: the first is the target, the others are named in the log.
    void several_paths()
    {
        FakeScanner fake;
        AppFixture f(fake.path());
        const QString first = f.env.work() + QStringLiteral("/a.txt");
        const QString second = f.env.work() + QStringLiteral("/b\nc.txt");
        write_file(first, "x");
        write_file(second, "x");
        CommandLine command_line;
        command_line.target = first;
        command_line.ignored_paths = {second};
        apply_command_line(*f.app, command_line);
        QCOMPARE(f.app->current_target, std::optional<QString>(first));
        const QString line = QStringLiteral("En fil eller mapp skannas åt gången; dessa valdes inte: ")
            + f.env.work() + QStringLiteral("/b\\nc.txt");
        QVERIFY2(wait_until([&] { return f.log_view().contains(line); }), qPrintable(f.log_view()));
    }

    // A path that is gone by then (a drop, a file removed meanwhile) leaves
    // the target as it was and says so.
    void vanished_path()
    {
        FakeScanner fake;
        AppFixture f(fake.path());
        const QString kept = f.env.work() + QStringLiteral("/kept.txt");
        write_file(kept, "x");
        QVERIFY(f.app->select_target(kept));
        const QString line_before = f.target_line();
        const QString gone = f.env.work() + QStringLiteral("/gone\x1b.txt");
        QVERIFY(!f.app->select_target(gone));
        QCOMPARE(f.app->current_target, std::optional<QString>(kept));
        QCOMPARE(f.target_line(), line_before);
        const QString line = QStringLiteral("Ogiltig mål: ") + f.env.work() + QStringLiteral("/gone\\x1b.txt");
        QVERIFY2(wait_until([&] { return f.log_view().contains(line); }), qPrintable(f.log_view()));
    }

    // A relative path is read against the working directory of the moment.
    void relative_target()
    {
        FakeScanner fake;
        AppFixture f(fake.path());
        write_file(f.env.work() + QStringLiteral("/rel.txt"), "x");
        QVERIFY(f.app->select_target(QStringLiteral("rel.txt")));
        QCOMPARE(f.app->current_target, std::optional<QString>(f.env.work() + QStringLiteral("/rel.txt")));
    }
};

QTEST_MAIN(TestCommandLine)
#include "test_command_line.moc"
