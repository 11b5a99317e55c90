// The Windows behaviour of the core, run under Wine: the files written with
// CR LF, the standard ClamAV folder, the start failures by their Windows
// error codes, children without a console window, the ANSI code page of the
// probes, the quick-scan folders, a scan through the fake scanner, and the
// Run key's value that starts the program at login.
#include "windows_support.h"

#include "config/settings.h"
#include "platform/autostart.h"
#include "platform/platform.h"
#include "scanner/clamav_runner.h"
#include "scanner/freshclam_runner.h"
#include "scanner/help_texts.h"
#include "scanner/tool_process.h"
#include "utils/logger.h"
#include "utils/quick_scan.h"
#include "utils/worker.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QtTest>
#include <windows.h>
#include <shellapi.h>

using namespace windows_support;

namespace {

const QString STANDARD_FOLDER = QStringLiteral("C:\\Program Files\\ClamAV");

// Puts copies of the fake tools into the standard folder for the life of the
// object; takes away only what it made.
class StandardFolder {
public:
    explicit StandardFolder(const QStringList& exe_names)
    {
        made_ = !QFileInfo::exists(STANDARD_FOLDER) && QDir().mkpath(STANDARD_FOLDER);
        for (const QString& name : exe_names)
            QFile::copy(fake_tool(name), STANDARD_FOLDER + QLatin1Char('\\') + name);
    }
    ~StandardFolder()
    {
        if (made_)
            QDir(STANDARD_FOLDER).removeRecursively();
    }
    bool made() const { return made_; }

private:
    bool made_ = false;
};

// A copy of a program with its PE header's machine type set to ARM64.
QByteArray for_another_machine(QByteArray program)
{
    const qsizetype pe = qFromLittleEndian<quint32>(program.constData() + 0x3c);
    if (pe <= 0 || pe + 6 > program.size() || program.mid(pe, 4) != QByteArray("PE\0\0", 4))
        return {};
    program[pe + 4] = char(0x64);
    program[pe + 5] = char(0xaa);
    return program;
}

// The text in the ANSI code page, written as hexadecimal digits.
QByteArray ansi_hex(const QString& text)
{
    const std::wstring wide = text.toStdWString();
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    QByteArray bytes(size, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), bytes.data(), size, nullptr, nullptr);
    return bytes.toHex();
}

// Sets an environment variable for the life of the object.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const QByteArray& value)
        : name_(name)
    {
        qputenv(name_, value);
    }
    ~EnvironmentValue() { qunsetenv(name_); }

private:
    const char* name_;
};

}

class TestWindowsPlatform : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(fake_tool(QStringLiteral("clamscan.exe"))),
                 "TALVIK_FAKE_TOOLS must name the folder of the fake tools");
    }

    // config.json, the default freshclam.conf and the log file end every
    // line with CR LF, also the lines inside one message.
    void written_files_end_lines_with_cr_lf_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("config.json") << QStringLiteral("config.json");
        QTest::newRow("freshclam.conf") << QStringLiteral("freshclam.conf");
        QTest::newRow("log file") << QStringLiteral("log");
    }
    void written_files_end_lines_with_cr_lf()
    {
        QFETCH(QString, file);
        TempProfile env;
        QString path;
        if (file == QLatin1String("log")) {
            Logger logger;
            logger.log_message(QStringLiteral("info"), QStringLiteral("rad ett\nrad två"));
            logger.log_message(QStringLiteral("infected"), QStringLiteral("C:\\Users\\a\\b.exe - Demo"));
            path = logger.get_log_file_path();
        } else {
            Settings settings(Settings::StandardPaths{QStringLiteral("C:\\nowhere\\clamscan.exe"),
                                                      QStringLiteral("C:\\nowhere\\freshclam.exe")});
            settings.get_database_dir();
            QVERIFY(settings.save_config());
            path = file == QLatin1String("config.json") ? env.work() + QStringLiteral("\\config.json")
                                                        : Settings::default_config_path();
        }
        const QByteArray bytes = read_bytes(path);
        QVERIFY2(!bytes.isEmpty(), qPrintable(path));
        const LineEnds ends = line_ends(bytes);
        QVERIFY2(ends.crlf >= 2, bytes.constData());
        QCOMPARE(ends.bare_lf, 0);
        QVERIFY(!bytes.startsWith("\xef\xbb\xbf"));
        if (file == QLatin1String("log"))
            QVERIFY(bytes.contains("rad ett\r\nrad tv\xc3\xa5\r\n"));
    }

    // The per-user folder lies in the user profile and is named with
    // backslashes; config.json writes each backslash twice.
    void per_user_folder_is_in_the_profile()
    {
        TempProfile env;
        QCOMPARE(platform::home_dir(), env.profile());
        QCOMPARE(Settings::user_dir(), env.profile() + QStringLiteral("\\TALVIK_Antivirus"));
        Settings settings(Settings::StandardPaths{QStringLiteral("C:\\nowhere\\clamscan.exe"),
                                                  QStringLiteral("C:\\nowhere\\freshclam.exe")});
        QCOMPARE(settings.get_database_dir(), env.profile() + QStringLiteral("\\TALVIK_Antivirus\\database"));
        QVERIFY(settings.save_config());
        QString doubled = env.profile();
        doubled.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        QVERIFY(read_bytes(QStringLiteral("config.json")).contains(doubled.toUtf8()));
    }

    // Both executables in C:\Program Files\ClamAV\ are found there and
    // recorded; one alone leaves the program unconfigured.
    void standard_folder_discovery_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<bool>("configured");
        QTest::newRow("both") << QStringList{QStringLiteral("clamscan.exe"), QStringLiteral("freshclam.exe")} << true;
        QTest::newRow("scanner only") << QStringList{QStringLiteral("clamscan.exe")} << false;
        QTest::newRow("updater only") << QStringList{QStringLiteral("freshclam.exe")} << false;
        QTest::newRow("none") << QStringList{} << false;
    }
    void standard_folder_discovery()
    {
        QFETCH(QStringList, present);
        QFETCH(bool, configured);
        TempProfile env;
        StandardFolder folder(present);
        if (!folder.made())
            QSKIP("C:\\Program Files\\ClamAV exists already: a real installation is not touched");
        Settings settings;
        QCOMPARE(settings.is_configured(), configured);
        QCOMPARE(settings.get_clamscan_path().has_value(), present.contains(QStringLiteral("clamscan.exe")));
        if (!configured)
            return;
        QCOMPARE(*settings.get_clamscan_path(), STANDARD_FOLDER + QStringLiteral("\\clamscan.exe"));
        QCOMPARE(*settings.get_freshclam_path(), STANDARD_FOLDER + QStringLiteral("\\freshclam.exe"));
        QVERIFY(read_bytes(QStringLiteral("config.json"))
                    .contains(R"("C:\\Program Files\\ClamAV\\clamscan.exe")"));
    }

    // Start failures told apart by the Windows error code, each provoked by
    // a real path: nothing there, a file that is no program, a program for
    // another machine.
    void start_failures_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<tool_process::StartError>("expected");
        QTest::newRow("missing file") << QStringLiteral("missing") << tool_process::StartError::NotFound;
        QTest::newRow("missing folder") << QStringLiteral("missing folder") << tool_process::StartError::NotFound;
        QTest::newRow("no executable format") << QStringLiteral("text") << tool_process::StartError::BadFormat;
        QTest::newRow("another machine type") << QStringLiteral("arm64") << tool_process::StartError::BadFormat;
        QTest::newRow("a working program") << QStringLiteral("fake") << tool_process::StartError::None;
    }
    void start_failures()
    {
        QFETCH(QString, fixture);
        QFETCH(tool_process::StartError, expected);
        TempProfile env;
        QString program = env.profile() + QStringLiteral("\\clamscan.exe");
        if (fixture == QLatin1String("missing")) {
            // nothing written
        } else if (fixture == QLatin1String("missing folder")) {
            program = env.profile() + QStringLiteral("\\ClamAV\\clamscan.exe");
        } else if (fixture == QLatin1String("text")) {
            QVERIFY(write_bytes(program, "Detta är ingen programfil.\r\n"));
        } else if (fixture == QLatin1String("arm64")) {
            const QByteArray other = for_another_machine(read_bytes(fake_tool(QStringLiteral("clamscan.exe"))));
            QVERIFY(!other.isEmpty());
            QVERIFY(write_bytes(program, other));
        } else {
            QVERIFY(QFile::copy(fake_tool(QStringLiteral("clamscan.exe")), program));
        }
        const auto run = tool_process::run_to_end(program, {QStringLiteral("--version")}, 30000,
                                                  tool_process::Decoding::System);
        QVERIFY2(run.start_error == expected, qPrintable(run.error_text));
        if (expected == tool_process::StartError::None)
            QVERIFY(run.stdout_text.startsWith(QLatin1String("ClamAV ")));
    }

    // The codes behind the texts Qt makes of them, also those no file here
    // provokes: access denied, and error 216, which Wine reports as 193.
    void start_failure_codes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<platform::StartFailure>("expected");
        QTest::newRow("2 file not found") << 2 << platform::StartFailure::NotFound;
        QTest::newRow("3 path not found") << 3 << platform::StartFailure::NotFound;
        QTest::newRow("5 access denied") << 5 << platform::StartFailure::AccessDenied;
        QTest::newRow("216 machine type") << 216 << platform::StartFailure::BadFormat;
        QTest::newRow("193 not a program") << 193 << platform::StartFailure::BadFormat;
        QTest::newRow("32 sharing violation") << 32 << platform::StartFailure::Other;
    }
    void start_failure_codes()
    {
        QFETCH(int, code);
        QFETCH(platform::StartFailure, expected);
        const QString text = QStringLiteral("Process failed to start: ") + qt_error_string(code);
        QCOMPARE(platform::classify_start_failure(text), expected);
    }

    // A scanner that cannot run here is explained by the compatibility help
    // text, naming clamscan.exe.
    void a_scanner_that_cannot_run_gets_the_compatibility_help()
    {
        TempProfile env;
        const QString program = env.profile() + QStringLiteral("\\clamscan.exe");
        QVERIFY(write_bytes(program, "MZ but nothing more"));
        QVERIFY(write_bytes(QStringLiteral("target.txt"), "x"));
        auto queue = std::make_shared<MessageQueue>();
        ClamAVRunner runner(program, queue);
        runner.scan_file(env.work() + QStringLiteral("\\target.txt"));
        const QStringList messages = drain(*queue);
        QVERIFY2(messages.contains(QStringLiteral("error|") + help_texts::COMPATIBILITY_HELP_TEXT(QStringLiteral("clamscan.exe"))),
                 qPrintable(messages.join(QLatin1Char('\n'))));
    }

    // A console program started by the program gets no console window. The
    // test process takes a console first: then a child started the plain
    // way shares its window, which shows the fake tool can tell.
    void tools_run_without_a_console_window()
    {
        if (!GetConsoleWindow()) {
            FreeConsole(); // a console without a window, if any
            if (!AllocConsole())
                QSKIP("no console can be made here");
        }
        if (!GetConsoleWindow())
            QSKIP("this system gives consoles no window (no display)");
        TempProfile env;
        EnvironmentValue report("TALVIK_FAKE_REPORT_CONSOLE", "1");
        const QString fake = fake_tool(QStringLiteral("clamscan.exe"));
        const QStringList args{QStringLiteral("--infected"), env.work()};

        QProcess plain;
        plain.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
            a->flags &= ~DWORD(CREATE_NO_WINDOW);
        });
        plain.start(fake, args);
        QVERIFY(plain.waitForFinished(30000));
        QVERIFY2(plain.readAllStandardOutput().startsWith("console window: yes"),
                 "a child started without the flag should share the console window");

        const auto run = tool_process::run_to_end(fake, args, 30000, tool_process::Decoding::Utf8);
        QVERIFY(run.started());
        QVERIFY2(run.stdout_text.startsWith(QLatin1String("console window: no")), qPrintable(run.stdout_text));
    }

    // The version probe reads the ANSI code page, not UTF-8.
    void the_probe_reads_the_ansi_code_page()
    {
        if (GetACP() == CP_UTF8)
            QSKIP("the ANSI code page is UTF-8 here: nothing tells the two apart");
        TempProfile env;
        const QString version = QStringLiteral("ClamAV 1.4.1 Åäö é");
        EnvironmentValue hex("TALVIK_FAKE_VERSION_HEX", ansi_hex(version));
        QVERIFY(write_bytes(QStringLiteral("target.txt"), "x"));
        auto queue = std::make_shared<MessageQueue>();
        ClamAVRunner runner(fake_tool(QStringLiteral("clamscan.exe")), queue);
        runner.scan_file(env.work() + QStringLiteral("\\target.txt"));
        const QStringList messages = drain(*queue);
        QVERIFY2(messages.contains(QStringLiteral("info|ClamAV version: ") + version),
                 qPrintable(messages.join(QLatin1Char('\n'))));
    }

    // The six candidate folders, drive C: and the profile's own folders, and
    // the summary's last line naming drive C:.
    void quick_scan_folders_are_the_windows_ones()
    {
        TempProfile env;
        const QString p = env.profile();
        QCOMPARE(QuickScanLocations::candidates(),
                 (QStringList{QStringLiteral("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"),
                              QStringLiteral("C:\\Windows\\Temp"), p + QStringLiteral("\\Downloads"),
                              p + QStringLiteral("\\Desktop"), p + QStringLiteral("\\AppData\\Roaming"),
                              p + QStringLiteral("\\AppData\\Local")}));
        QDir().mkpath(p + QStringLiteral("\\Downloads"));
        QVERIFY(QuickScanLocations::get_critical_locations().contains(p + QStringLiteral("\\Downloads")));
        const QStringList lines = QuickScanLocations::get_quick_scan_summary().trimmed().split(QLatin1Char('\n'));
        QCOMPARE(lines.last(),
                 QStringLiteral("För fullständig skanning, välj en specifik mapp eller hela C:\\ enheten."));
        // The areas as the question names them on Windows.
        QCOMPARE(lines.mid(4, 6),
                 (QStringList{QStringLiteral("✓ Autostart-mappar (malware som startar automatiskt)"),
                              QStringLiteral("✓ Temporära filer (nedladdningar och temporära filer)"),
                              QStringLiteral("✓ Nedladdningsmapp (nyligen nedladdade filer)"),
                              QStringLiteral("✓ AppData (applikationsdata där malware ofta gömmer sig)"),
                              QStringLiteral("✓ Skrivbord (användarnedladdningar)"),
                              QStringLiteral("✓ Senast använda filer")}));
    }

    // A folder scan through the fake clamscan.exe: the detection with its
    // Windows path, the clean file unmentioned, and the log file's lines.
    void a_fake_scanner_reports_its_detection()
    {
        TempProfile env;
        const QString folder = env.work() + QStringLiteral("\\Hämtningar");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(write_bytes(folder + QStringLiteral("\\setup.exe"), "MZ..TALVIK-TEST-MARKER.."));
        QVERIFY(write_bytes(folder + QStringLiteral("\\readme.txt"), "harmless"));
        auto queue = std::make_shared<MessageQueue>();
        auto runner = std::make_shared<ClamAVRunner>(fake_tool(QStringLiteral("clamscan.exe")), queue);
        // On a worker thread of its own, as the program runs a scan.
        const auto worker = Worker::start([runner, folder] { runner->scan_directory(folder); });
        QDeadlineTimer deadline(60000);
        while (!worker->finished() && !deadline.hasExpired())
            QThread::msleep(20);
        QVERIFY2(worker->finished(), "the scan did not end");
        const QStringList messages = drain(*queue);
        const QString joined = messages.join(QLatin1Char('\n'));
        const QStringList infected = messages.filter(QRegularExpression(QStringLiteral("^infected\\|")));
        QVERIFY2(infected.size() == 1, qPrintable(joined));
        QVERIFY2(infected.first().endsWith(QStringLiteral("] INFECTED: ") + folder + QStringLiteral("\\setup.exe - Talvik.Test.Marker")),
                 qPrintable(joined));
        QVERIFY(!joined.contains(QLatin1String("readme.txt")));
        QVERIFY2(messages.contains(QStringLiteral("status|Skanning av mapp klar: ") + folder + QStringLiteral(" — 1 hot hittades")),
                 qPrintable(joined));

        Logger logger;
        for (const QString& m : messages)
            logger.log_message(m.section(QLatin1Char('|'), 0, 0), m.section(QLatin1Char('|'), 1));
        const QByteArray log = read_bytes(logger.get_log_file_path());
        QVERIFY(QFileInfo(logger.get_log_file_path()).fileName().startsWith(QLatin1String("clamav_scanner_")));
        QCOMPARE(line_ends(log).bare_lf, 0);
        QVERIFY(log.contains((QStringLiteral("] [INFECTED] [") ).toUtf8()));
        QVERIFY(log.contains((folder + QStringLiteral("\\setup.exe - Talvik.Test.Marker\r\n")).toUtf8()));
    }

    // The updater's configuration is looked for beside freshclam.exe; when
    // it is missing the repair is offered for that folder.
    void the_updater_configuration_is_beside_the_updater()
    {
        TempProfile env;
        const QString folder = env.profile() + QStringLiteral("\\ClamAV");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(fake_tool(QStringLiteral("freshclam.exe")), folder + QStringLiteral("\\freshclam.exe")));
        auto queue = std::make_shared<MessageQueue>();
        FreshclamRunner runner(folder + QStringLiteral("\\freshclam.exe"), queue);
        runner.update_database();
        std::optional<QueueMessage> request;
        QStringList shown;
        while (auto m = queue->get_nowait()) {
            if (m->type_or_default() == MessageKind::CreateConfigNeeded)
                request = *m;
            else
                shown << m->message_or_default();
        }
        QVERIFY2(request.has_value(), qPrintable(shown.join(QLatin1Char('\n'))));
        QCOMPARE(request->field(QStringLiteral("freshclam_dir")).value_or(QString()), folder);
        QCOMPARE(request->field(QStringLiteral("freshclam_conf")).value_or(QString()),
                 folder + QStringLiteral("\\freshclam.conf"));
        QVERIFY(help_texts::MISSING_CONFIG_HELP_TEXT(folder, folder + QStringLiteral("\\freshclam.conf"))
                    .contains(folder + QStringLiteral("\\database")));
    }

    // Start at login: the value under the user's Run key, read back with
    // the system's own calls, runs the program with --background as the
    // system splits a command line; removing it leaves no value.
    void the_run_key_value_is_written_and_removed()
    {
        const QString program = QStringLiteral("C:\\Program Files\\TALVIK 100% & co\\talvik-antivirus.exe");
        const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
        const wchar_t* name = L"TALVIK Antivirus";
        const auto read_value = [&](DWORD* status) {
            wchar_t buffer[2048];
            DWORD size = sizeof buffer;
            *status = DWORD(RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &size));
            return *status == ERROR_SUCCESS ? QString::fromWCharArray(buffer) : QString();
        };
        QVERIFY(platform::autostart::disable().isEmpty());
        DWORD status = 0;
        read_value(&status);
        QCOMPARE(status, DWORD(ERROR_FILE_NOT_FOUND));

        const QString problem = platform::autostart::enable(program, {QStringLiteral("--background")}, QString());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(platform::autostart::enabled());
        const QString value = read_value(&status);
        QCOMPARE(status, DWORD(ERROR_SUCCESS));
        QCOMPARE(value, QLatin1Char('"') + program + QStringLiteral("\" --background"));
        int count = 0;
        LPWSTR* words = CommandLineToArgvW(reinterpret_cast<LPCWSTR>(value.utf16()), &count);
        QVERIFY(words);
        QStringList split;
        for (int i = 0; i < count; ++i)
            split << QString::fromWCharArray(words[i]);
        LocalFree(words);
        QCOMPARE(split, (QStringList{program, QStringLiteral("--background")}));

        QVERIFY(platform::autostart::disable().isEmpty());
        read_value(&status);
        QCOMPARE(status, DWORD(ERROR_FILE_NOT_FOUND));
        QVERIFY(!platform::autostart::enabled());
    }
};

QTEST_GUILESS_MAIN(TestWindowsPlatform)
#include "test_windows_platform.moc"
