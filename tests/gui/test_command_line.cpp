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
#include <sys/stat.h>
#include <memory>

using namespace scan_support;

namespace {

// A working folder holding a file and a folder to name on the command line.
struct CallFolder {
    // The folder and its contents are deleted with this object, so paths taken from a CallFolder
    // are good only while it lives.
    QTemporaryDir dir;
    CallFolder()
    {
        write_file(path(QStringLiteral("fil.txt")), "x");
        // The leading dash makes this name read as an option unless "--" comes before it.
        write_file(path(QStringLiteral("-streck.txt")), "x");
        write_file(path(QStringLiteral("andra.txt")), "x");
        // The space and the non-ASCII letters matter: the file URI row spells this same name as
        // mapp%20%C3%A5%C3%A4%C3%B6.
        QDir().mkpath(path(QStringLiteral("mapp åäö")));
    }
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    // "{dir}" in an argument stands for this folder.
    QStringList expand(const QStringList& arguments) const
    {
        // The parser is handed the whole list with the program's name first, as in argv, so the
        // first real argument is at index 1.
        QStringList out{QStringLiteral("talvik-antivirus")};
        // Taken by value because replace() changes the string in place; the row's own list stays
        // as it was.
        for (QString a : arguments)
            out << a.replace(QLatin1String("{dir}"), dir.path());
        return out;
    }
};

// The application on temporary folders with the fake scanner.
struct AppFixture {
    // Declared first, so it is destroyed last, after the destructor's body has taken down the
    // application and the window.
    TempEnvironment env;
    // Owned by the fixture through a plain pointer and deleted by hand, so that it goes after the
    // application that was given it.
    MainWindow* root = nullptr;
    std::unique_ptr<ClamAVScannerApp> app;

    // The clamscan path given here takes the place of the installed scanner, so the tests that use
    // this fixture decide what runs.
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
        // stop() does not mean the run is over by the time it returns, so the runner is given up
        // to 30 seconds to become inactive before the objects it belongs to are destroyed.
        if (app->clamav_runner()) {
            app->clamav_runner()->stop();
            wait_until([this] { return !app->clamav_runner()->is_active(); }, 30'000);
        }
        if (app->setup_dialog())
            app->setup_dialog()->close();
        // The application was built on root, so it must go first; deleting the window before it
        // would leave it holding a dangling pointer.
        app.reset();
        delete root;
    }
    QString log_view() const { return main_window::log_text(root)->toPlainText(); }
    QString target_line() const { return main_window::target_label(root)->text(); }
};

}

// Two kinds of test live here. The parsing tests call parse_command_line on its own and look at
// the CommandLine it returns, with no window involved. The others build an application on
// temporary folders and change its target through apply_command_line or select_target, filling in
// any CommandLine by hand, so a fault in the parser cannot show up there.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before parsing() and then calls parsing() once for each row. A row must
    // stream one value per column, in the order the columns are added and with matching types; a
    // plain string literal is stored as a QString.
    void parsing_data()
    {
        QTest::addColumn<QStringList>("arguments"); // after the program's name; {dir}: the working folder
        // The enum travels as an int, so a mismatch is reported as two numbers, to be looked up in
        // CommandLine::Action.
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("targets"); // relative to the working folder
        QTest::addColumn<bool>("scan");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<QString>("text"); // the error line, or a part of the help or version text
        const int run = int(CommandLine::Action::Run);
        const int help = int(CommandLine::Action::Help);
        const int version = int(CommandLine::Action::Version);
        const int error = int(CommandLine::Action::Error);
        // The version text is compared whole, the closing newline included.
        const QString ver = QStringLiteral("TALVIK Antivirus ") + QLatin1String(TALVIK_VERSION) + QLatin1Char('\n');
        const QStringList none;
        const QStringList file{"fil.txt"};

        QTest::newRow("nothing") << none << run << none << false << false << "";
        QTest::newRow("relative file") << file << run << file << false << false << "";
        // The closing slash is dropped: "{dir}/mapp åäö/" must come out as "{dir}/mapp åäö".
        QTest::newRow("absolute folder") << QStringList{"{dir}/mapp åäö/"} << run << QStringList{"mapp åäö"} << false
                                         << false << "";
        // Dots are resolved in the text of the path: "./mapp åäö/../fil.txt" becomes
        // "{dir}/fil.txt".
        QTest::newRow("dotted path") << QStringList{"./mapp åäö/../fil.txt"} << run << file << false << false << "";
        // The percent codes are UTF-8 bytes: %20 is the space and %C3%A5 is "å". The result must
        // be the plain path, with no trace of the URI.
        QTest::newRow("file URI") << QStringList{"file://{dir}/mapp%20%C3%A5%C3%A4%C3%B6"} << run
                                  << QStringList{"mapp åäö"} << false << false << "";
        QTest::newRow("file URI, scheme in capitals") << QStringList{"FILE://{dir}/fil.txt"} << run << file << false
                                                      << false << "";
        // The host localhost means this machine, in whatever case it is written; another host name
        // is refused in a row further down.
        QTest::newRow("file URI naming localhost") << QStringList{"file://LocalHost{dir}/fil.txt"} << run << file
                                                   << false << false << "";
        QTest::newRow("--scan before") << QStringList{"--scan", "fil.txt"} << run << file << true << false << "";
        QTest::newRow("--scan after") << QStringList{"fil.txt", "--scan"} << run << file << true << false << "";
        // The targets keep the order they were given in, as the comparison in parsing() is of
        // ordered lists.
        QTest::newRow("from the desktop, several files")
            << QStringList{"--desktop", "--scan", "fil.txt", "andra.txt", "mapp åäö"} << run
            << QStringList{"fil.txt", "andra.txt", "mapp åäö"} << true << true << "";
        // With --desktop, a --scan that has no path is no error: the call runs with scan turned
        // off. Without --desktop the same call is refused, as the row "--scan without a path"
        // shows.
        QTest::newRow("the desktop's scan action with nothing selected")
            << QStringList{"--desktop", "--scan"} << run << none << false << true << "";
        // The values of Qt's options must go with them; otherwise "offscreen" and "Fusion" would
        // be taken for paths and refused as missing.
        QTest::newRow("Qt's own options are Qt's")
            << QStringList{"-platform", "offscreen", "-style", "Fusion", "-reverse", "fil.txt"} << run << file << false
            << false << "";
        QTest::newRow("a name like an option, after --") << QStringList{"--", "-streck.txt"} << run
                                                         << QStringList{"-streck.txt"} << false << false << "";
        // There is no column for the background flag; parsing() works out the expected value from
        // the arguments themselves.
        QTest::newRow("--background") << QStringList{"--background"} << run << none << false << false << "";
        QTest::newRow("--background from the desktop with a file")
            << QStringList{"--desktop", "--background", "fil.txt"} << run << file << false << true << "";
        QTest::newRow("--help") << QStringList{"--help"} << help << none << false << false << "--scan";
        // Help drops the path already given: the expected target list is empty although fil.txt
        // exists.
        QTest::newRow("-h wins over a path") << QStringList{"fil.txt", "-h"} << help << none << false << false
                                             << "--version";
        QTest::newRow("--version") << QStringList{"--version"} << version << none << false << false << ver;
        QTest::newRow("-v") << QStringList{"-v"} << version << none << false << false << ver;

        // Refusals: one line each.
        QTest::newRow("--background without a window")
            << QStringList{"--headless", "--update", "--background"} << error << none << false << false
            << "talvik-antivirus: --background startar programmet med fönstret dolt och går inte med --headless";
        QTest::newRow("unknown long option")
            << QStringList{"--bogus", "fil.txt"} << error << none << false << false
            << "talvik-antivirus: okänt alternativ: --bogus (se talvik-antivirus --help)";
        QTest::newRow("unknown short option") << QStringList{"-x"} << error << none << false << false
                                              << "talvik-antivirus: okänt alternativ: -x (se talvik-antivirus --help)";
        // The option is named whole as "-bogus", not split into one-letter options starting with
        // -b.
        QTest::newRow("unknown option with one dash, as typed")
            << QStringList{"-bogus"} << error << none << false << false
            << "talvik-antivirus: okänt alternativ: -bogus (se talvik-antivirus --help)";
        // Option names are case-sensitive, so --Scan is unknown. The message names the option
        // without its value: "--Scan", not "--Scan=ja".
        QTest::newRow("unknown option with a value, as typed")
            << QStringList{"--Scan=ja"} << error << none << false << false
            << "talvik-antivirus: okänt alternativ: --Scan (se talvik-antivirus --help)";
        // The line break is shown as a backslash and an n, which keeps the refusal on a single
        // line.
        QTest::newRow("unknown option holding a line break")
            << QStringList{"--a\nb"} << error << none << false << false
            << "talvik-antivirus: okänt alternativ: --a\\nb (se talvik-antivirus --help)";
        // An unknown option outranks --help, whichever order a reader might expect; the call ends
        // with status 2 and prints no help.
        QTest::newRow("unknown beside --help") << QStringList{"--help", "--bogus"} << error << none << false << false
                                               << "talvik-antivirus: okänt alternativ: --bogus (se talvik-antivirus --help)";
        // The English part in the middle is Qt's own parser message, so this row also depends on
        // Qt's wording.
        QTest::newRow("a value for a flag")
            << QStringList{"--scan=ja", "fil.txt"} << error << none << false << false
            << "talvik-antivirus: felaktigt alternativ: Unexpected value after '--scan'. (se talvik-antivirus --help)";
        QTest::newRow("--scan without a path")
            << QStringList{"--scan"} << error << none << false << false
            << "talvik-antivirus: --scan behöver en fil eller mapp att skanna (se talvik-antivirus --help)";
        // A relative name is reported as the absolute path it was resolved to, which shows the
        // folder it was looked for in.
        QTest::newRow("path that does not exist")
            << QStringList{"saknas.txt"} << error << none << false << false
            << "talvik-antivirus: filen eller mappen finns inte: {dir}/saknas.txt";
        QTest::newRow("--scan of a path that does not exist")
            << QStringList{"--scan", "{dir}/saknas"} << error << none << false << false
            << "talvik-antivirus: filen eller mappen finns inte: {dir}/saknas";
        // Five of the six paths are missing, a to e. The first three are named and the remaining 5
        // - 3 = 2 are counted as "och 2 till"; fil.txt exists and is not part of the count.
        QTest::newRow("many paths that do not exist")
            << QStringList{"fil.txt", "a", "b", "c", "d", "e"} << error << none << false << false
            << "talvik-antivirus: 5 filer eller mappar finns inte: {dir}/a, {dir}/b, {dir}/c och 2 till";
        // One empty argument refuses the whole call, even beside a file that exists.
        QTest::newRow("an empty path") << QStringList{"fil.txt", ""} << error << none << false << false
                                       << "talvik-antivirus: en tom sökväg är ingen fil eller mapp";
        QTest::newRow("file: without a path") << QStringList{"file:"} << error << none << false << false
                                              << "talvik-antivirus: adressen anger ingen fil eller mapp: file:";
        QTest::newRow("file:// without a path") << QStringList{"file://"} << error << none << false << false
                                                << "talvik-antivirus: adressen anger ingen fil eller mapp: file://";
        QTest::newRow("localhost without a path")
            << QStringList{"file://localhost"} << error << none << false << false
            << "talvik-antivirus: adressen anger ingen fil eller mapp: file://localhost";
        // The host is named in the brackets, and the address is repeated as it was typed rather
        // than turned into a local path.
        QTest::newRow("another machine's file")
            << QStringList{"file://server{dir}/fil.txt"} << error << none << false << false
            << "talvik-antivirus: adressen pekar på en annan dator (server): file://server{dir}/fil.txt";
        QTest::newRow("a device") << QStringList{"/dev/null"} << error << none << false << false
                                  << "talvik-antivirus: varken en fil eller en mapp (en enhet, en namngiven pipe eller en "
                                     "socket): /dev/null";
        // This pipe is not part of CallFolder; parsing() makes it before the parser is called.
        QTest::newRow("a named pipe") << QStringList{"rör"} << error << none << false << false
                                      << "talvik-antivirus: varken en fil eller en mapp (en enhet, en namngiven pipe "
                                         "eller en socket): {dir}/rör";
    }
    void parsing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QStringList, targets);
        QFETCH(bool, scan);
        QFETCH(bool, desktop);
        QFETCH(QString, text);
        // A new folder for each row, so the rows cannot affect one another.
        CallFolder folder;
        // mkfifo takes the name as bytes, hence encodeName for the "ö". Without the pipe, the
        // named pipe row would get the message for a missing path instead.
        QVERIFY(::mkfifo(QFile::encodeName(folder.path(QStringLiteral("rör"))).constData(), 0600) == 0);
        // Relative paths are read against the folder given, not the process's own.
        const CommandLine result = parse_command_line(folder.expand(arguments), folder.dir.path());
        QCOMPARE(int(result.action), action);
        // Refusals end with status 2; run, help and version all give 0.
        QCOMPARE(result.exit_status(), action == int(CommandLine::Action::Error) ? 2 : 0);
        // Targets must come back absolute, so the row's relative names are joined to the folder
        // before the comparison.
        QStringList expected_targets;
        for (const QString& name : targets)
            expected_targets << folder.path(name);
        QCOMPARE(result.targets, expected_targets);
        QCOMPARE(result.scan, scan);
        QCOMPARE(result.from_desktop, desktop);
        // A refused call does not carry the flag: "--headless --update --background" holds the
        // argument, but its action is Error, so background must be false.
        QCOMPARE(result.background, action == int(CommandLine::Action::Run) && arguments.contains("--background"));
        text.replace(QLatin1String("{dir}"), folder.dir.path());
        if (action == int(CommandLine::Action::Error)) {
            QCOMPARE(result.text, text);
            // The text has no newline at all, not even at its end; whoever prints it has to add
            // one.
            QVERIFY(!result.text.contains(QLatin1Char('\n')));
        } else if (action == int(CommandLine::Action::Version)) {
            QCOMPARE(result.text, text);
        } else if (action == int(CommandLine::Action::Help)) {
            // The help text is checked by a part and by its first words, so it can be reworded
            // without touching the rows.
            QVERIFY2(result.text.contains(text), qPrintable(result.text));
            QVERIFY(result.text.startsWith(QStringLiteral("Användning: talvik-antivirus")));
        } else {
            QVERIFY(result.text.isEmpty());
        }
    }

    // A name that is not valid UTF-8 is the bytes it is: it exists, it is
    // taken, and it is shown escaped; one that does not exist is named so.
    void names_that_are_not_utf8()
    {
        CallFolder folder;
        // The hex escape ends by itself at the "r", which is not a hex digit. A letter from a to f
        // in that place would be swallowed into the escape.
        const QByteArray name("fakt\xfcra.txt"); // Latin-1, as an old archive holds it
        QVERIFY(write_raw_named_file(folder.dir.path(), name, "x" + marker()));
        // raw holds the arguments as bytes and text holds the same ones decoded. The two lists
        // must stay in step, index by index, because the bytes cannot be relied on to survive
        // decoding.
        const QByteArrayList raw{"talvik-antivirus", "--scan", name, "saknad\xff"};
        QStringList text;
        for (const QByteArray& r : raw)
            text << QFile::decodeName(r);
        CommandLine result = parse_command_line(text, folder.dir.path(), raw);
        QCOMPARE(int(result.action), int(CommandLine::Action::Error));
        // The first file exists, yet the missing one refuses the call, and its odd byte 0xFF is
        // written as the four characters \xff.
        QCOMPARE(result.text, QStringLiteral("talvik-antivirus: filen eller mappen finns inte: ") + folder.dir.path()
                                  + QStringLiteral("/saknad\\xff"));

        // Both lists are cut to the same three entries: the program's name, --scan and the file
        // that exists.
        result = parse_command_line(text.mid(0, 3), folder.dir.path(), raw.mid(0, 3));
        QCOMPARE(int(result.action), int(CommandLine::Action::Run));
        QCOMPARE(result.targets.size(), 1);
        const QString taken = result.targets.first();
        // Reached under a name that shows the bytes escaped; it is the file.
        QVERIFY2(taken.endsWith(QStringLiteral("/fakt\\xfcra.txt")), qPrintable(taken));
        // Reading through the escaped name gives the content written above, so that name really
        // leads to the file and is not just a text for display.
        QCOMPARE(read_file(taken), "x" + marker());
        // Removed by its bytes, before the folder's own clean-up at the end of the scope.
        remove_raw_named_file(folder.dir.path(), name);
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
        // The fake scanner's calls are read back from this file, one call to a line.
        fake.set("FAKE_CLAMSCAN_LOG", calls.toUtf8());
        // Declared after the fake scanner, so it is destroyed first: the runner is stopped while
        // the program it calls is still there.
        AppFixture f(fake.path());
        // The target has to exist before apply_command_line is called; vanished_path() shows what
        // a missing one leads to.
        const QString path = f.env.work() + QLatin1Char('/') + name;
        if (folder)
            QDir().mkpath(path);
        else
            write_file(path, "x");

        CommandLine command_line;
        command_line.targets = {path};
        command_line.scan = scan;
        apply_command_line(*f.app, command_line);
        QCOMPARE(f.app->current_target(), std::optional<QString>(path));
        // The icon tells a folder from a file, so the line also proves that the kind of target was
        // recognised.
        QCOMPARE(f.target_line(), (folder ? QStringLiteral("  📂 ") : QStringLiteral("  📄 ")) + path);

        // The scanner's call for the target: the folder's is recursive.
        const auto scan_call = [&] {
            for (const QString& call : QString::fromUtf8(read_file(calls)).split(QLatin1Char('\n')))
                if (call.endsWith(QLatin1Char(' ') + path))
                    return call;
            return QString();
        };
        // A scan starts from the event loop, through the start command.
        QVERIFY(!f.app->scan_thread());
        // apply_command_line returns before the scan has begun; this one pass of the event loop
        // starts it. Without the pass no scan thread would exist in any row.
        QCoreApplication::processEvents();
        // The rows without --scan go through the same pass, and there it must start nothing.
        QCOMPARE(static_cast<bool>(f.app->scan_thread()), scan);
        if (scan) {
            QVERIFY2(wait_until([&] { return !scan_call().isEmpty(); }, 30'000), read_file(calls).constData());
            QCOMPARE(scan_call().contains(QStringLiteral("--recursive")), folder);
            // Waits for the run to end by itself, so the row covers a whole scan and not one cut
            // short by the fixture's destructor.
            QVERIFY(wait_until([&] { return !f.app->clamav_runner()->is_active(); }, 30'000));
        }
    }

    // Three targets in one run: each is scanned and told "[i/3] Skannar: ...",
    // a detection in any is shown, and the run ends once.
    void three_targets_in_one_run()
    {
        // This test runs the real scanner, as the detections have to come from actual scanning;
        // where it is not installed the test is skipped, not failed.
        if (!QFileInfo(QStringLiteral("/usr/bin/clamscan")).isExecutable())
            QSKIP("clamscan is not installed");
        TempEnvironment env;
        // The signatures that match marker() are put in place before the application is created.
        write_signature_db(Settings::default_database_dir());
        MainWindow* root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{QStringLiteral("/usr/bin/clamscan"), QStringLiteral("/usr/bin/freshclam")};
        options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR);
        auto app = std::make_unique<ClamAVScannerApp>(root, options);
        app->clamav_runner()->scan_engine = ScanEngine::Clamscan; // the daemon's own tests are elsewhere
        app->update_ui_state();

        const QString a = env.work() + QStringLiteral("/a.txt");
        const QString b = env.work() + QStringLiteral("/mapp b");
        const QString c = env.work() + QStringLiteral("/c.txt");
        // One target of each sort: a clean file, a folder with a hit inside it, and a file that is
        // itself a hit.
        write_file(a, "clean");
        QDir().mkpath(b);
        write_file(b + QStringLiteral("/hit.txt"), "x" + marker());
        write_file(c, "y" + marker());
        CommandLine command_line;
        command_line.targets = {a, b, c};
        command_line.scan = true;
        apply_command_line(*app, command_line);
        // Several targets get an icon of their own, the count and all the paths, in the order
        // given.
        QCOMPARE(main_window::target_label(root)->text(), QStringLiteral("  🗂 3 mål: %1, %2, %3").arg(a, b, c));
        const QString done = QStringLiteral("Skanning klar: 3 mål skannade");
        const auto log = [&] { return main_window::log_text(root)->toPlainText(); };
        QVERIFY2(wait_until([&] { return log().contains(done); }, 60'000), qPrintable(log()));
        // The closing line may reach the log before the runner is done, so its end is waited for
        // separately.
        QVERIFY(wait_until([&] { return !app->clamav_runner()->is_active(); }));
        const QStringList lines = log().split(QLatin1Char('\n'));
        QStringList progress;
        // Keeps the progress lines and cuts off whatever stands before the first bracket, so "...
        // [1/3] Skannar: /a.txt" is compared from "[1/3]" on.
        for (const QString& line : lines)
            if (line.contains(QStringLiteral("] Skannar: ")))
                progress << line.mid(line.indexOf(QLatin1Char('[')));
        QCOMPARE(progress, (QStringList{QStringLiteral("[1/3] Skannar: ") + a, QStringLiteral("[2/3] Skannar: ") + b,
                                        QStringLiteral("[3/3] Skannar: ") + c}));
        // The hit in the folder is reported under the path of the file inside it, not under the
        // folder given as the target.
        QVERIFY2(log().contains(b + QStringLiteral("/hit.txt - ") + reported_signature()), qPrintable(log()));
        QVERIFY2(log().contains(c + QStringLiteral(" - ") + reported_signature()), qPrintable(log()));
        // Three targets give one closing line, not one for each target.
        QCOMPARE(log().count(done), 1);
        // Choosing one target again makes a single scan of it.
        QVERIFY(app->select_target(a));
        // The list for several targets is emptied when a single one is chosen; left filled, it
        // would keep b and c in the next scan.
        QVERIFY(app->current_targets().isEmpty());
        // The same order as in AppFixture, which is not used here: the application first, then its
        // window.
        app.reset();
        delete root;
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
        // This file is never created. Its name holds an escape character, which the log must show
        // as the four characters \x1b and not pass on raw.
        const QString gone = f.env.work() + QStringLiteral("/gone\x1b.txt");
        QVERIFY(!f.app->select_target(gone));
        QCOMPARE(f.app->current_target(), std::optional<QString>(kept));
        QCOMPARE(f.target_line(), line_before);
        const QString line = QStringLiteral("Ogiltig mål: ") + f.env.work() + QStringLiteral("/gone\\x1b.txt");
        // The message is waited for, as it need not be in the log view by the time select_target
        // returns.
        QVERIFY2(wait_until([&] { return f.log_view().contains(line); }), qPrintable(f.log_view()));
    }

    // A relative path is read against the working directory of the moment.
    void relative_target()
    {
        FakeScanner fake;
        AppFixture f(fake.path());
        // The test holds because env.work() is also the process's current directory; the bare name
        // below is resolved against that.
        write_file(f.env.work() + QStringLiteral("/rel.txt"), "x");
        QVERIFY(f.app->select_target(QStringLiteral("rel.txt")));
        QCOMPARE(f.app->current_target(), std::optional<QString>(f.env.work() + QStringLiteral("/rel.txt")));
    }
};

// This main creates the application object that the widgets in the tests need.
QTEST_MAIN(TestCommandLine)
#include "test_command_line.moc"
