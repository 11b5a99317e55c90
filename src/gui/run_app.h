#pragma once
#include "gui/app.h"
#include "gui/command_line.h"
#include "gui/single_instance.h"
#include <QApplication>
#include <functional>

// Exceptions that escape an event handler end only that handler.
class TalvikApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
};

// Start-up and the event loop. Returns the exit status: 0 once the main
// window is gone, 1 when start-up failed (after the "Startfel" box).
// `started` runs once the application is built, before the event loop.
int talvik_main(QApplication& app, ClamAVScannerApp::Options options = {},
                const std::function<void(ClamAVScannerApp&)>& started = {});

// What the command line asks of a running application: its paths become
// the target as a dialog's answer would (several: one run scans them all),
// and with --scan the scan starts once the event loop runs (unless the
// first-run setup dialog is open).
void apply_command_line(ClamAVScannerApp& app, const CommandLine& command_line);

// A command line handed over by a later start of the program, read as its
// own would be against the folder it was started in; the window is shown
// unless it asked for the background.
void take_handed_over(ClamAVScannerApp& app, const single_instance::Request& request);

// Moves a launch from the menu or a file manager into the per-user folder,
// which it creates; returns why that failed, empty on success.
QString enter_user_dir();

// The whole program, as main() runs it: the command line first (help,
// version and errors end here, status 0 or 2), the checks that need no window,
// the guard for the children, the application and its event loop. Returns
// the exit status; when a signal ended the program it ends as that signal
// would and does not return.
int talvik_program(int argc, char** argv, ClamAVScannerApp::Options options = {},
                   const std::function<void(ClamAVScannerApp&)>& started = {});
