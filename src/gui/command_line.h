#pragma once
#include "headless/headless_run.h"
#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QTemporaryDir;

// What the program was asked to do on its command line. Read before any
// window exists, so --help and --version work without a display.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // The files and folders to scan, in the order given: absolute, resolved
    // against the working directory the program was started in. Several
    // (a file manager's selection) are scanned in one run.
    QStringList targets;
    bool scan = false; // --scan: start scanning the targets at once
    bool from_desktop = false; // --desktop: work in the per-user folder
    bool quarantine = false; // --quarantine: open the quarantine window at start
    bool history = false; // --history: open the history window at start
    bool background = false; // --background: the window hidden in the tray (minimised without one)
    // --headless with --scan PATH…, --quick-scan or --update: one run
    // without a window.
    std::optional<headless::Request> headless;
    // The help or version text; for an error its one line.
    QString text;
    // A target whose name is not valid UTF-8 is reached through a link of a
    // readable name in this private folder, which lives as long as the
    // command line does.
    std::shared_ptr<QTemporaryDir> name_links;
    // Each such link and the bytes of the name it stands for.
    QList<QPair<QByteArray, QByteArray>> name_aliases;

    // 0 after help or version, 2 after an error.
    int exit_status() const { return action == Action::Error ? 2 : 0; }
};

// Reads `arguments` (the program's name first). Qt's own window-system
// options (-platform, -style, ...) are accepted and left to Qt.
// `raw_arguments`, when given, are the same arguments as the bytes the
// system handed over: a name that is not valid UTF-8 is taken as those bytes.
CommandLine parse_command_line(const QStringList& arguments, const QString& working_dir,
                               const QByteArrayList& raw_arguments = {});

// argv as the text the parser reads, decoded as the system's file names are.
QStringList arguments_from_argv(int argc, char** argv);
// argv as it is.
QByteArrayList raw_arguments_from_argv(int argc, char** argv);
