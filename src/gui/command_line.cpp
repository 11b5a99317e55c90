/*
 * Turns the program's arguments into a CommandLine: what to do, which paths to scan, or one line
 * that says why not. parse_command_line() lets Qt's parser split the arguments, checks which
 * options go together, and then sends each path through read_path() together with its original
 * bytes. A path whose bytes survive decoding is used as text; another is reached through a
 * symbolic link with a readable name. Errors are returned as a result, not printed here. The two
 * argv functions at the end supply the matching text and byte lists.
 */
#include "gui/command_line.h"
#include "build_config.h"
#include "platform/platform.h"
#include "schedule/scheduler.h"
#include "utils/counted.h"
#include "utils/text_safety.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <filesystem>
#include <system_error>

namespace {

const QString PROGRAM = QStringLiteral("talvik-antivirus");

// Fixed text, not generated by the parser: an option added in parse_command_line() must be
// described here too.
const QString HELP_TEXT = QStringLiteral(
    "Användning: talvik-antivirus [alternativ] [SÖKVÄG ...]\n"
    "TALVIK Antivirus skannar filer och mappar med ClamAV.\n"
    "\n"
    "Argument:\n"
    "  SÖKVÄG         fil eller mapp att skanna; väljs som mål som i \"Välj fil\" och \"Välj mapp\";\n"
    "                 flera skannas i en och samma körning\n"
    "\n"
    "Alternativ:\n"
    "  --scan         starta skanningen av SÖKVÄG direkt\n"
    "  --desktop      startad från menyn eller filhanteraren: arbeta i ~/TALVIK_Antivirus\n"
    "                 (utan det arbetar programmet i mappen det startas i)\n"
    "  --quarantine   öppna fönstret Karantän när programmet har startat\n"
    "  --history      öppna fönstret Historik när programmet har startat\n"
    "  --background   starta i bakgrunden: fönstret dolt, programmet i systemfältet\n"
    "                 (utan systemfält öppnas fönstret minimerat)\n"
    "  --headless     kör utan fönster och avsluta, med något av:\n"
    "                   --scan SÖKVÄG ...  skanna filerna och mapparna\n"
    "                   --quick-scan       snabbskanna de kritiska områdena\n"
    "                   --update           uppdatera virusdefinitionerna\n"
    "                 varje fynd och resultatet skrivs på standard ut; slutstatus 0: inga hot,\n"
    "                 1: hot hittades, 2: körningen misslyckades eller täckte inte allt\n"
    "  --scheduled    (med --headless) startad av schemaläggaren; så står körningen i historiken\n"
    "  -h, --help     visa den här hjälpen och avsluta\n"
    "  -v, --version  visa versionen och avsluta\n");

// In these messages %1 is the program's name and may occur twice. The values are passed in a
// single arg() call, which replaces them all in one pass, so a "%1" inside a user's path is not
// taken for a placeholder.
const QString UNKNOWN_OPTION = QStringLiteral("%1: okänt alternativ: %2 (se %1 --help)");
const QString BAD_OPTION = QStringLiteral("%1: felaktigt alternativ: %2 (se %1 --help)");
const QString SCAN_WITHOUT_PATH = QStringLiteral("%1: --scan behöver en fil eller mapp att skanna (se %1 --help)");
const QString NO_SUCH_PATH = QStringLiteral("%1: filen eller mappen finns inte: %2");
const QString NO_SUCH_PATHS = QStringLiteral("%1: %2 finns inte: %3");
const QString HEADLESS_WITHOUT_RUN = QStringLiteral(
    "%1: --headless behöver --scan SÖKVÄG ..., --quick-scan eller --update (se %1 --help)");
const QString HEADLESS_TWO_RUNS = QStringLiteral(
    "%1: --headless gör en sak i taget: --scan, --quick-scan eller --update (se %1 --help)");
const QString RUN_WITHOUT_HEADLESS = QStringLiteral("%1: %2 gäller bara med --headless (se %1 --help)");
const QString HEADLESS_WITH_WINDOW = QStringLiteral("%1: %2 öppnar ett fönster och går inte med --headless");
const QString BACKGROUND_WITH_HEADLESS = QStringLiteral(
    "%1: --background startar programmet med fönstret dolt och går inte med --headless");
const QString PATHS_WITHOUT_SCAN = QStringLiteral("%1: med --headless skannas SÖKVÄG bara med --scan (se %1 --help)");
const QString EMPTY_PATH = QStringLiteral("%1: en tom sökväg är ingen fil eller mapp");
const QString URL_WITHOUT_PATH = QStringLiteral("%1: adressen anger ingen fil eller mapp: %2");
const QString OTHER_HOST = QStringLiteral("%1: adressen pekar på en annan dator (%2): %3");
const QString NOT_FILE_OR_FOLDER = QStringLiteral(
    "%1: varken en fil eller en mapp (en enhet, en namngiven pipe eller en socket): %2");
const QString NO_NAME_LINK = QStringLiteral("%1: kan inte nå filen eller mappen under ett läsbart namn: %2");

// Options of Qt's GUI application, which reads them itself.
const char* const QT_VALUE_OPTIONS[] = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qmljsdebugger",
    "qwindowgeometry",
    "geometry",
    "qwindowicon",
    "icon",
    "qwindowtitle",
    "title",
    "style",
    "stylesheet",
    "session",
    "display",
    "name",
    "fn",
    "font",
    "bg",
    "fg",
    "foreground",
    "btn",
    "button",
    "visual",
    "ncols",
    "cmap",
    "inputstyle",
    "im",
};
// These take no value. An option in the wrong list would shift the parsing: a value option placed
// here would leave its value behind as a path to scan.
const char* const QT_FLAG_OPTIONS[] = {"reverse", "widgetcount", "sync", "nograb", "dograb", "noxim", "testability"};

// Starts from a fresh CommandLine, so targets gathered before the error are not carried along.
CommandLine failure(const QString& line)
{
    CommandLine result;
    result.action = CommandLine::Action::Error;
    result.text = line;
    return result;
}

// An option as the user typed it, without a value after '='.
QString option_as_typed(const QString& name, const QStringList& arguments)
{
    // Skips the program's name and compares names without dashes or value: for "-foo=1" typed is
    // "-foo" and bare is "foo", so the message shows the single dash the user wrote.
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            break;
        QString typed = argument.section(QLatin1Char('='), 0, 0);
        QString bare = typed;
        while (bare.startsWith(QLatin1Char('-')))
            bare.remove(0, 1);
        if (typed.startsWith(QLatin1Char('-')) && bare == name)
            return typed;
    }
    // Not found among the arguments: one letter gets one dash, a longer name two.
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Hands over the bytes with their length and without passing through QString, which could not
// carry an undecodable name unchanged.
std::filesystem::path fs_path(const QByteArray& bytes)
{
    return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// One path argument, refused or taken.
struct PathArgument {
    // A Refused path ends the parsing at once, while Missing ones are collected so that one
    // message can name them all.
    enum class Verdict { Taken, Missing, Refused } verdict = Verdict::Taken;
    QString path; // taken: the path to use; missing: as shown
    QString line; // refused: the one line that says why
};

// A name the system's decoding cannot carry: reached through a link in the
// private folder, named as the name is shown.
QString link_for(const QByteArray& absolute, const QString& shown, CommandLine& result)
{
    // The folder is created for the first name that needs it and shared by later ones.
    // QTemporaryDir removes it when the last copy of the shared pointer goes, so the links work
    // only while a copy is held.
    if (!result.name_links) {
        result.name_links = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/talvik-namn-XXXXXX"));
        if (!result.name_links->isValid())
            return QString();
    }
    // A path that ends in a slash has an empty last part and gets a fixed name instead.
    const QString base = shown.section(QLatin1Char('/'), -1);
    QString link = result.name_links->filePath(base.isEmpty() ? QStringLiteral("mål") : base);
    // Different byte names can look the same when shown. The second "x" becomes "x (2)", the third
    // "x (3)".
    for (int n = 2; QFileInfo(link).isSymLink(); ++n)
        link = result.name_links->filePath(QStringLiteral("%1 (%2)").arg(base).arg(n));
    // With the error code a failure does not throw; the empty string returned makes read_path()
    // refuse the path.
    std::error_code error;
    std::filesystem::create_symlink(fs_path(absolute), fs_path(QFile::encodeName(link)), error);
    if (error)
        return QString();
    // The link comes first, the real name second. A headless request gets a copy of this list.
    result.name_aliases.append({QFile::encodeName(link), absolute});
    return link;
}

// Checks one argument and gives the path to use. raw is taken by value because a file: address
// replaces it with the bytes of its own path; from there both kinds go the same way.
PathArgument read_path(const QString& text, QByteArray raw, const QString& working_dir, CommandLine& result)
{
    PathArgument out;
    // file: addresses, the scheme in any case: this machine's, with a path.
    if (text.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(text);
        const QString host = url.host();
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0) {
            out.verdict = PathArgument::Verdict::Refused;
            out.line = OTHER_HOST.arg(PROGRAM, text_safety::escape_controls(host), text_safety::escape_controls(text));
            return out;
        }
        // Percent codes are decoded to bytes, not text: "a%FF" keeps the byte FF and can still be
        // opened under its real name. The fully encoded path is plain ASCII, so toLatin1() loses
        // nothing.
        raw = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (raw.isEmpty()) {
            out.verdict = PathArgument::Verdict::Refused;
            out.line = URL_WITHOUT_PATH.arg(PROGRAM, text_safety::escape_controls(text));
            return out;
        }
    } else if (raw.isEmpty()) {
        out.verdict = PathArgument::Verdict::Refused;
        out.line = EMPTY_PATH.arg(PROGRAM);
        return out;
    }

    const QString decoded = QFile::decodeName(raw);
    // Decoding and encoding again must give the same bytes. If not, the text would name another
    // file, and the byte branch below takes over.
    if (QFile::encodeName(decoded) == raw) {
        // A relative path is joined to working_dir and then tidied: "../b" from "/home/a" becomes
        // "/home/b". An absolute one ignores working_dir.
        const QString path = platform::native(QDir::cleanPath(QDir(working_dir).absoluteFilePath(decoded)));
        const QFileInfo info(path);
        // Existence is tested first, since a missing path is neither file nor folder and would
        // otherwise get the wrong message. A link whose target is gone counts as missing.
        if (!info.exists()) {
            out.verdict = PathArgument::Verdict::Missing;
            out.path = path;
        } else if (!info.isFile() && !info.isDir()) {
            out.verdict = PathArgument::Verdict::Refused;
            out.line = NOT_FILE_OR_FOLDER.arg(PROGRAM, text_safety::escape_controls(path));
        } else {
            out.path = path;
        }
        return out;
    }

    // Not valid in the system's encoding: the bytes as they are.
    const QByteArray absolute = raw.startsWith('/') ? raw : QFile::encodeName(working_dir) + '/' + raw;
    const QString shown = text_safety::escape_bytes(absolute);
    std::error_code error;
    // status() follows links. An error, such as a folder on the way that may not be entered, is
    // reported as missing too.
    const auto status = std::filesystem::status(fs_path(absolute), error);
    if (error || !std::filesystem::exists(status)) {
        out.verdict = PathArgument::Verdict::Missing;
        out.path = shown;
    } else if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status)) {
        out.verdict = PathArgument::Verdict::Refused;
        out.line = NOT_FILE_OR_FOLDER.arg(PROGRAM, shown);
    } else if (const QString link = link_for(absolute, shown, result); !link.isEmpty()) {
        out.path = link;
    } else {
        out.verdict = PathArgument::Verdict::Refused;
        out.line = NO_NAME_LINK.arg(PROGRAM, shown);
    }
    return out;
}

// The bytes of each positional argument: the raw argument it was decoded
// from, taken in order.
QByteArrayList raw_positionals(const QStringList& positional, const QByteArrayList& raw_arguments)
{
    // Gives exactly one entry per positional argument, in the same order, so the caller can pair
    // the lists by index.
    QByteArrayList out;
    QList<bool> used(raw_arguments.size(), false);
    for (const QString& text : positional) {
        QByteArray bytes = QFile::encodeName(text);
        for (qsizetype i = 1; i < raw_arguments.size(); ++i) {
            // Two different byte names may decode to the same text. Marking each raw argument as
            // used gives the first text the first of them and the second text the next.
            if (!used[i] && QFile::decodeName(raw_arguments[i]) == text) {
                used[i] = true;
                bytes = raw_arguments[i];
                break;
            }
        }
        // Without a match the encoded text stands in. That happens when no raw arguments were
        // given, or when a scheduled path was changed before this call.
        out << bytes;
    }
    return out;
}

}

// The checks run in a fixed order: parse errors, help, version, option combinations, and last the
// paths. An unknown option is therefore an error even beside --help, while --help wins over a bad
// combination or a missing file.
CommandLine parse_command_line(const QStringList& arguments, const QString& working_dir,
                               const QByteArrayList& raw_arguments)
{
    QCommandLineParser parser;
    // "-platform offscreen" is one option, as Qt reads it, not six letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption scan(QStringLiteral("scan"));
    const QCommandLineOption desktop(QStringLiteral("desktop"));
    const QCommandLineOption quarantine(QStringLiteral("quarantine"));
    const QCommandLineOption history(QStringLiteral("history"));
    const QCommandLineOption background(QStringLiteral("background"));
    const QCommandLineOption headless_run(QStringLiteral("headless"));
    const QCommandLineOption quick_scan(QStringLiteral("quick-scan"));
    const QCommandLineOption update(QStringLiteral("update"));
    const QCommandLineOption scheduled(QStringLiteral("scheduled"));
    parser.addOptions(
        {help, version, scan, desktop, quarantine, history, background, headless_run, quick_scan, update, scheduled});
    // The value name makes the parser take the next argument as the option's value; without it the
    // option would be a plain flag.
    for (const char* name : QT_VALUE_OPTIONS)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    for (const char* name : QT_FLAG_OPTIONS)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));

    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return failure(
                UNKNOWN_OPTION.arg(PROGRAM, text_safety::escape_controls(option_as_typed(unknown.first(), arguments))));
        // The parse failed without an unknown name, for example because a value is missing, so the
        // parser's own text is shown.
        return failure(BAD_OPTION.arg(PROGRAM, text_safety::escape_controls(parser.errorText())));
    }

    CommandLine result;
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::Help;
        result.text = HELP_TEXT;
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::Version;
        result.text = QStringLiteral("TALVIK Antivirus %1\n").arg(QLatin1String(TALVIK_VERSION));
        return result;
    }
    result.scan = parser.isSet(scan);
    result.from_desktop = parser.isSet(desktop);
    result.quarantine = parser.isSet(quarantine);
    result.history = parser.isSet(history);
    result.background = parser.isSet(background);
    QStringList paths = parser.positionalArguments();
    // The paths of a scheduled job are converted before anything below reads them. Without
    // --headless this is skipped, and --scheduled is refused just after.
    if (parser.isSet(headless_run) && parser.isSet(scheduled))
        for (QString& path : paths)
            path = scheduler::path_from_job(path);
    if (!parser.isSet(headless_run)) {
        // --scan is not in this list, because it also has a meaning with a window.
        for (const QCommandLineOption* option : {&quick_scan, &update, &scheduled})
            if (parser.isSet(*option))
                return failure(RUN_WITHOUT_HEADLESS.arg(PROGRAM, QStringLiteral("--") + option->names().first()));
    } else {
        // Counts the requested runs; exactly one must remain. "--scan --update" gives 2 and is
        // refused, no run at all gives 0.
        const int runs = int(result.scan) + int(parser.isSet(quick_scan)) + int(parser.isSet(update));
        if (result.quarantine || result.history)
            return failure(HEADLESS_WITH_WINDOW.arg(
                PROGRAM, result.quarantine ? QStringLiteral("--quarantine") : QStringLiteral("--history")));
        if (result.background)
            return failure(BACKGROUND_WITH_HEADLESS.arg(PROGRAM));
        if (runs == 0)
            return failure(HEADLESS_WITHOUT_RUN.arg(PROGRAM));
        if (runs > 1)
            return failure(HEADLESS_TWO_RUNS.arg(PROGRAM));
        headless::Request request;
        request.scheduled = parser.isSet(scheduled);
        request.from_desktop = result.from_desktop;
        if (parser.isSet(quick_scan) || parser.isSet(update)) {
            if (!paths.isEmpty())
                return failure(PATHS_WITHOUT_SCAN.arg(PROGRAM));
            request.kind = parser.isSet(update) ? headless::Request::Kind::Update : headless::Request::Kind::QuickScan;
            result.scan = false;
            result.headless = request;
            return result;
        }
        // Here --desktop is no excuse for a missing path, as there is no window to open instead.
        if (paths.isEmpty())
            return failure(SCAN_WITHOUT_PATH.arg(PROGRAM));
        result.headless = request; // its targets follow below
    }
    if (paths.isEmpty()) {
        // The desktop's scan action started without a selection opens the window.
        if (result.scan && !result.from_desktop)
            return failure(SCAN_WITHOUT_PATH.arg(PROGRAM));
        // For --scan --desktop without a path the request to scan is dropped, so no scan is asked
        // for without a target.
        result.scan = false;
        return result;
    }
    // Must follow the conversion above, since the texts in paths are what is matched against the
    // raw arguments.
    const QByteArrayList raw = raw_positionals(paths, raw_arguments);
    QStringList missing;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const PathArgument argument = read_path(paths[i], raw[i], working_dir, result);
        switch (argument.verdict) {
        case PathArgument::Verdict::Refused:
            // Returns even if earlier paths were missing, so a refusal is reported ahead of them.
            return failure(argument.line);
        case PathArgument::Verdict::Missing:
            missing << argument.path;
            break;
        case PathArgument::Verdict::Taken:
            result.targets << argument.path;
            break;
        }
    }
    if (missing.size() == 1)
        return failure(NO_SUCH_PATH.arg(PROGRAM, text_safety::escape_controls(missing.first())));
    // One missing path is enough to stop everything: the paths that were found are not scanned on
    // their own.
    if (!missing.isEmpty())
        return failure(
            NO_SUCH_PATHS.arg(PROGRAM, counted::files_or_folders(missing.size()), counted::name_paths(missing)));
    // Copied only now, when every path has been taken and the list of links is complete.
    if (result.headless) {
        result.headless->targets = result.targets;
        result.headless->aliases = result.name_aliases;
    }
    return result;
}

// Uses the same decoding as raw_positionals(), which finds an argument's bytes by comparing
// decoded texts.
QStringList arguments_from_argv(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    return arguments;
}

// Keeps the program's name at index 0, which raw_positionals() skips by starting at 1.
QByteArrayList raw_arguments_from_argv(int argc, char** argv)
{
    QByteArrayList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    return arguments;
}
