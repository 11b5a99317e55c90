#pragma once
// The application on temporary folders with a scanner (the real one unless
// another is named) and the test signature, and a folder of files to scan:
// what the tests of the header menu's windows start from.
#include "gui/app.h"
#include "gui/command_line.h"
#include "gui/run_app.h"
#include "gui/main_window.h"
#include "support/scan_support.h"

#include <QDir>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

struct ScannerApp {
    TempEnvironment env;
    QPointer<MainWindow> root; // closing the window deletes it
    std::unique_ptr<ClamAVScannerApp> app;
    QString tree;

    explicit ScannerApp(const QByteArray& config = R"({"scan_engine": "clamscan"})",
                        const QString& clamscan = QStringLiteral("/usr/bin/clamscan"),
                        const QString& resource_base = QStringLiteral(TALVIK_FIXTURES_DIR))
    {
        write_file(env.work() + QStringLiteral("/config.json"), config);
        scan_support::write_signature_db(Settings::default_database_dir());
        tree = env.work() + QStringLiteral("/tree");
        QDir().mkpath(tree);
        root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{clamscan, QStringLiteral("/usr/bin/freshclam")};
        options.resource_base = resource_base;
        app = std::make_unique<ClamAVScannerApp>(root, options);
        app->update_ui_state();
        root->show();
        app->thread_handler()->poll_queue();
    }
    ~ScannerApp()
    {
        if (app->clamav_runner()) {
            app->clamav_runner()->stop();
            wait_until([this] { return !app->clamav_runner()->is_active(); }, 30'000);
        }
        app.reset();
        delete root.data();
    }
    // Waits until the moves, restores, deletions and history writes asked
    // for have ended (and the boxes they opened were answered), and the
    // lines they told are shown.
    bool settle() const
    {
        return wait_until([this] { return !app->file_work_pending() && app->thread_handler()->get_queue()->empty(); },
                          120'000);
    }
    ScannerApp(const ScannerApp&) = delete;
    ScannerApp& operator=(const ScannerApp&) = delete;
};

// Runs the program with `parsed` applied as its command line and closes it
// once the window `dialog` gives is visible; whether that window had `title`.
inline bool opens_at_start(const CommandLine& parsed, const std::function<QDialog*(ClamAVScannerApp&)>& dialog,
                           const QString& title)
{
    TempEnvironment env;
    ClamAVScannerApp::Options options;
    options.standard_paths = Settings::StandardPaths{QStringLiteral("/usr/bin/clamscan"), QStringLiteral("/usr/bin/freshclam")};
    options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR);
    bool opened = false;
    const int status = talvik_main(*qApp, options, [&](ClamAVScannerApp& app) {
        apply_command_line(app, parsed);
        auto* poll = new QTimer(app.root());
        QObject::connect(poll, &QTimer::timeout, app.root(), [&app, &opened, &dialog, title] {
            QDialog* shown = dialog(app);
            if (shown && shown->isVisible()) {
                opened = shown->windowTitle() == title;
                app.root()->close();
            }
        });
        poll->start(20);
    });
    return status == 0 && opened;
}
