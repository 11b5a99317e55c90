#include "gui/command_line.h"
#include "build_config.h"
#include "platform/platform.h"
#include "utils/text_safety.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

const QString PROGRAM = QStringLiteral("talvik-antivirus");

const QString HELP_TEXT = QStringLiteral(
    "Användning: talvik-antivirus [alternativ] [SÖKVÄG]\n"
    "TALVIK Antivirus skannar filer och mappar med ClamAV.\n"
    "\n"
    "Argument:\n"
    "  SÖKVÄG         fil eller mapp att skanna; väljs som mål som i \"Välj fil\" och \"Välj mapp\"\n"
    "\n"
    "Alternativ:\n"
    "  --scan         starta skanningen av SÖKVÄG direkt\n"
    "  --desktop      startad från menyn eller filhanteraren: arbeta i ~/TALVIK_Antivirus\n"
    "                 (utan det arbetar programmet i mappen det startas i)\n"
    "  --quarantine   öppna fönstret Karantän när programmet har startat\n"
    "  -h, --help     visa den här hjälpen och avsluta\n"
    "  -v, --version  visa versionen och avsluta\n");

const QString UNKNOWN_OPTION = QStringLiteral("%1: okänt alternativ: %2 (se %1 --help)");
const QString BAD_OPTION = QStringLiteral("%1: felaktigt alternativ: %2 (se %1 --help)");
const QString SCAN_WITHOUT_PATH = QStringLiteral("%1: --scan behöver en fil eller mapp att skanna (se %1 --help)");
const QString NO_SUCH_PATH = QStringLiteral("%1: filen eller mappen finns inte: %2");

// Options of Qt's GUI application, which reads them itself.
const char* const QT_VALUE_OPTIONS[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "qwindowgeometry",
    "geometry", "qwindowicon", "icon", "qwindowtitle", "title", "style", "stylesheet", "session",
    "display", "name", "fn", "font", "bg", "background", "fg", "foreground", "btn", "button",
    "visual", "ncols", "cmap", "inputstyle", "im",
};
const char* const QT_FLAG_OPTIONS[] = {"reverse", "widgetcount", "sync", "nograb", "dograb", "noxim", "testability"};

CommandLine failure(const QString& line)
{
    CommandLine result;
    result.action = CommandLine::Action::Error;
    result.text = line;
    return result;
}

// A path as a file manager or a shell hands it over, made absolute.
QString absolute_path(const QString& argument, const QString& working_dir)
{
    QString path = argument;
    if (path.startsWith(QLatin1String("file:"))) {
        const QUrl url(path);
        if (url.isLocalFile())
            path = url.toLocalFile();
    }
    return platform::native(QDir::cleanPath(QDir(working_dir).absoluteFilePath(path)));
}

}

CommandLine parse_command_line(const QStringList& arguments, const QString& working_dir)
{
    QCommandLineParser parser;
    // "-platform offscreen" is one option, as Qt reads it, not six letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption scan(QStringLiteral("scan"));
    const QCommandLineOption desktop(QStringLiteral("desktop"));
    const QCommandLineOption quarantine(QStringLiteral("quarantine"));
    parser.addOptions({help, version, scan, desktop, quarantine});
    for (const char* name : QT_VALUE_OPTIONS)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    for (const char* name : QT_FLAG_OPTIONS)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));

    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString& name = unknown.first();
            const QString dashes = name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--");
            return failure(UNKNOWN_OPTION.arg(PROGRAM, dashes + name));
        }
        return failure(BAD_OPTION.arg(PROGRAM, parser.errorText()));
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
    QStringList paths = parser.positionalArguments();
    if (paths.isEmpty()) {
        if (result.scan)
            return failure(SCAN_WITHOUT_PATH.arg(PROGRAM));
        return result;
    }
    const QString target = absolute_path(paths.takeFirst(), working_dir);
    if (!QFileInfo::exists(target))
        return failure(NO_SUCH_PATH.arg(PROGRAM, text_safety::escape_controls(target)));
    result.target = target;
    for (const QString& path : paths)
        result.ignored_paths << absolute_path(path, working_dir);
    return result;
}

QStringList arguments_from_argv(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
    return arguments;
}
