#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// What the program was asked to do on its command line. Read before any
// window exists, so --help and --version work without a display.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // The file or folder to make the target: absolute, resolved against the
    // working directory the program was started in.
    std::optional<QString> target;
    // Further paths (a file manager may hand over several): not taken.
    QStringList ignored_paths;
    bool scan = false;         // --scan: start scanning the target at once
    bool from_desktop = false; // --desktop: work in the per-user folder
    bool quarantine = false;   // --quarantine: open the quarantine window at start
    // The help or version text; for an error its one line.
    QString text;

    // 0 after help or version, 2 after an error.
    int exit_status() const { return action == Action::Error ? 2 : 0; }
};

// Reads `arguments` (the program's name first). Qt's own window-system
// options (-platform, -style, ...) are accepted and left to Qt.
CommandLine parse_command_line(const QStringList& arguments, const QString& working_dir);

// argv as the text the parser reads, decoded as the system's file names are.
QStringList arguments_from_argv(int argc, char** argv);
