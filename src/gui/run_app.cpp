#include "gui/run_app.h"
#include "gui/notifications.h"
#include "gui/qt_translation.h"
#include "gui/single_instance.h"
#include "platform/platform.h"
#include "utils/console.h"
#include "utils/text_safety.h"

#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

bool TalvikApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception in event handler: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Exception in event handler\n");
    }
    return false;
}

namespace {

constexpr int NOTIFY_WAIT_MS = 3000;
const QString START_TITLE = QStringLiteral("Startfel");
const QString START_FAILED = QStringLiteral("Kunde inte starta applikationen:\n");
const QString NO_USER_DIR = QStringLiteral("Startfel: kan inte arbeta i mappen %1");
const QString NO_HOME = QStringLiteral("Startfel: ingen hemmapp hittades (HOME saknas och användardatabasen "
                                       "anger ingen); programmets mapp skapas inte");

// Everything in the window (dialogs, timers, buttons) calls back into the
// application that failed to start: it goes before the box, whose event
// loop would run it against the freed application.
void clear_failed_window(QWidget* root)
{
    if (!root)
        return;
    QList<QPointer<QObject>> children;
    for (QObject* child : root->children())
        children << child;
    for (const QPointer<QObject>& child : children)
        delete child.data();
}

// The headless run, with its one notification sent on the session bus: the
// service's answer is awaited a short while, so that the call is out before
// the program ends.
int run_headless(int argc, char** argv, const headless::Request& request)
{
    headless::Hooks hooks;
    hooks.notify = [](const QString& summary, const QString& body) {
        if (!DesktopNotifier::available())
            return;
        DesktopNotifier notifier;
        QEventLoop loop;
        QTimer::singleShot(NOTIFY_WAIT_MS, &loop, &QEventLoop::quit);
        notifier.send(summary, body, true, 0, [&loop](uint) { loop.quit(); });
        loop.exec();
    };
    return headless::main(argc, argv, request, std::move(hooks));
}

void show_start_failure(QWidget* root, const QString& reason)
{
    clear_failed_window(root);
    QMessageBox::critical(root, START_TITLE, START_FAILED + reason);
}

}

void apply_command_line(ClamAVScannerApp& app, const CommandLine& command_line)
{
    if (command_line.quarantine) {
        // Once the event loop runs, over the main window.
        QPointer<MainWindow> window = app.root();
        ClamAVScannerApp* target_app = &app;
        QTimer::singleShot(0, app.root(), [window, target_app] {
            if (window)
                target_app->open_quarantine();
        });
    }
    if (command_line.history) {
        QPointer<MainWindow> window = app.root();
        ClamAVScannerApp* target_app = &app;
        QTimer::singleShot(0, app.root(), [window, target_app] {
            if (window)
                target_app->open_history();
        });
    }
    if (command_line.targets.isEmpty())
        return;
    if (app.clamav_runner())
        app.clamav_runner()->target_aliases = command_line.name_aliases;
    if (!app.select_targets(command_line.targets) || !command_line.scan)
        return;
    // Started from the event loop, so the window is up when a box answers;
    // a first-run setup dialog is answered first, then the user starts.
    QPointer<MainWindow> window = app.root();
    ClamAVScannerApp* target_app = &app;
    QTimer::singleShot(0, app.root(), [window, target_app] {
        if (!window)
            return;
        if (target_app->setup_dialog() && target_app->setup_dialog()->isVisible())
            return;
        target_app->set_next_run_origin(history::Origin::CommandLine);
        target_app->start_scan();
        target_app->set_next_run_origin(history::Origin::Window); // also when the scan was refused
    });
}

void take_handed_over(ClamAVScannerApp& app, const single_instance::Request& request)
{
    QStringList arguments;
    for (const QByteArray& argument : request.arguments)
        arguments << QFile::decodeName(argument);
    const CommandLine command_line = parse_command_line(arguments, QFile::decodeName(request.working_dir),
                                                        request.arguments);
    // The start that handed it over has told the user of any fault already.
    if (command_line.action != CommandLine::Action::Run || command_line.headless)
        return;
    // Links to names that are not valid UTF-8 live as long as the program.
    static QList<std::shared_ptr<QTemporaryDir>> links;
    if (command_line.name_links)
        links << command_line.name_links;
    if (!command_line.background)
        app.show_window();
    apply_command_line(app, command_line);
}

namespace {
// The application while its event loop runs, for an end by exit().
ClamAVScannerApp* ending_app = nullptr;
}

QString enter_user_dir()
{
    const QString dir = Settings::user_dir();
    if (!QDir().mkpath(dir) || !QDir::setCurrent(dir))
        return NO_USER_DIR.arg(text_safety::escape_controls(dir));
    return QString();
}

int talvik_main(QApplication& app, ClamAVScannerApp::Options options,
                const std::function<void(ClamAVScannerApp&)>& started)
{
    // Qt's own dialogs and buttons speak Swedish, the start-up failure box too.
    qt_translation::install(app);
    QPointer<MainWindow> root = new MainWindow;
    QObject::connect(root.data(), &QObject::destroyed, &app, [] { QCoreApplication::quit(); });
    std::unique_ptr<ClamAVScannerApp> scanner_app;
    int status = 0;
    try {
        const bool background = options.background.value_or(false);
        scanner_app = std::make_unique<ClamAVScannerApp>(root.data(), std::move(options));
        ClamAVScannerApp* handler_target = scanner_app.get();
        QObject::connect(root.data(), &MainWindow::close_requested, root.data(),
                         [handler_target] { handler_target->on_closing(); });
        QObject::connect(
            scanner_app->instance_server(), &InstanceServer::received, root.data(),
            [handler_target](const single_instance::Request& request) { take_handed_over(*handler_target, request); });
        scanner_app->update_ui_state();
        if (background)
            scanner_app->show_in_background();
        else
            root->show();
        if (started)
            started(*scanner_app);
        // A lost display ends the program from inside Qt, by exit(): the run
        // going on is still told and recorded.
        ending_app = scanner_app.get();
        static const bool registered = [] {
            std::atexit([] {
                if (ClamAVScannerApp* app_left = std::exchange(ending_app, nullptr))
                    app_left->on_program_ended(true);
            });
            return true;
        }();
        (void)registered;
        app.exec();
        ending_app = nullptr;
        if (platform::termination_signal())
            scanner_app->on_program_ended();
    } catch (const std::exception& e) {
        scanner_app.reset();
        show_start_failure(root.data(), QString::fromUtf8(e.what()));
        status = 1;
    } catch (...) {
        scanner_app.reset();
        show_start_failure(root.data(), QStringLiteral("okänt fel"));
        status = 1;
    }
    // Nobody is left with an orphaned scanner or updater.
    platform::terminate_registered_children();
    scanner_app.reset();
    delete root.data();
    return status;
}

int talvik_program(int argc, char** argv, ClamAVScannerApp::Options options,
                   const std::function<void(ClamAVScannerApp&)>& started)
{
    const QString start_dir = QDir::currentPath();
    const CommandLine command_line = parse_command_line(arguments_from_argv(argc, argv), start_dir,
                                                        raw_arguments_from_argv(argc, argv));
    if (command_line.action != CommandLine::Action::Run) {
        const QByteArray text = command_line.text.toLocal8Bit();
        if (command_line.action == CommandLine::Action::Error)
            std::fprintf(stderr, "%s\n", text.constData());
        else
            std::fputs(text.constData(), stdout);
        std::fflush(stdout);
        return command_line.exit_status();
    }
    // A run without a window needs no display: it ends here.
    if (command_line.headless)
        return run_headless(argc, argv, *command_line.headless);
    // Qt aborts when it finds no display: say so and end plainly instead.
    if (const QString problem = platform::display_problem(argc, argv); !problem.isEmpty()) {
        console::print(QStringLiteral("Startfel: ") + problem);
        return 1;
    }
    if (platform::home_dir().isEmpty()) {
        console::print(NO_HOME);
        return 1;
    }
    // A terminal launch keeps its working directory; the desktop entry and
    // the file-manager actions say --desktop.
    if (command_line.from_desktop) {
        if (const QString problem = enter_user_dir(); !problem.isEmpty()) {
            console::print(problem);
            return 1;
        }
    }
    // Before the first thread: the guard forks a copy of this process.
    platform::start_child_guard();
    // exit() from inside Qt (a lost display connection) still ends the children.
    std::atexit([] { platform::end_all_children(); });

    TalvikApplication app(argc, argv);
    // An instance living in the tray takes the command line over and shows
    // its window; this start then ends.
    if (single_instance::hand_over(single_instance::socket_name(),
                                   {QFile::encodeName(start_dir), raw_arguments_from_argv(argc, argv)}))
        return 0;
    if (command_line.background)
        options.background = true;
    // The desktop finds its entry and icon by the application ID.
    QGuiApplication::setDesktopFileName(QStringLiteral("se.talvik.Antivirus"));
    platform::install_termination_handlers([](int sig) { QCoreApplication::exit(128 + sig); });
    const int status = talvik_main(app, std::move(options), [&](ClamAVScannerApp& scanner_app) {
        apply_command_line(scanner_app, command_line);
        if (started)
            started(scanner_app);
    });
    platform::end_all_children();
    std::fflush(stdout);
    std::fflush(stderr);
    if (const int sig = platform::termination_signal())
        platform::die_of_signal(sig);
    return status;
}
